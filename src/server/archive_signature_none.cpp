#include "server/archive_signature.h"

// Built without a vendor key: the archive is taken as it came.
void CheckUpdateArchiveSignature(TIdHTTP&, const String&, const archive::ArchiveFile&) {}

DirectorySignature CheckUpdateDirectorySignature(const String&, const archive::ZipArchive&) {
  return DirectorySignature::kNotAsked;
}
