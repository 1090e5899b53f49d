/*
 * Reads the host system from the high byte of versionMadeBy and interprets the external attributes
 * by it: DOS-family hosts give DOS bits in the low byte, Unix and OSX hosts give those bits plus a
 * file mode in the high 16 bits. IsDirectoryEntry and EntryAttributes share these helpers; for any
 * other host only a trailing-slash name says anything.
 */
#include "archive/zip_entry.h"

#include "archive/zip_records.h"

namespace archive {

namespace {

// Keeps the file-type field of a Unix mode; a directory mode such as 040755 has type 0040000.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixOwnerWrite = 0200;

uint8_t HostOf(const ZipEntry& entry) { return static_cast<uint8_t>(entry.versionMadeBy >> 8); }

bool IsDosHost(uint8_t host) {
  return host == zip::kHostMsDos || host == zip::kHostOs2Hpfs || host == zip::kHostNtfs ||
         host == zip::kHostNtfsInfoZip || host == zip::kHostVfat;
}

bool IsUnixHost(uint8_t host) { return host == zip::kHostUnix || host == zip::kHostOsx; }

// Attributes 0x81A40000 give mode 0x81A4, that is 0100644: a regular file with owner write.
uint32_t UnixMode(const ZipEntry& entry) { return entry.externalAttributes >> 16; }

FileAttributes FromDosBits(uint32_t bits) {
  FileAttributes a;
  a.readOnly = (bits & zip::kDosReadOnly) != 0;
  a.hidden = (bits & zip::kDosHidden) != 0;
  a.system = (bits & zip::kDosSystem) != 0;
  a.archive = (bits & zip::kDosArchive) != 0;
  return a;
}

}  // namespace

bool IsEncrypted(const ZipEntry& entry) { return (entry.flags & zip::kFlagEncrypted) != 0; }

bool IsDirectoryEntry(const ZipEntry& entry) {
  // A trailing separator marks a folder whatever the host.
  if (!entry.name.empty() && (entry.name.back() == L'/' || entry.name.back() == L'\\')) return true;
  const uint8_t host = HostOf(entry);
  if ((IsDosHost(host) || IsUnixHost(host)) && (entry.externalAttributes & zip::kDosDirectory) != 0) {
    return true;
  }
  return IsUnixHost(host) && (UnixMode(entry) & kUnixTypeMask) == kUnixDirectory;
}

FileAttributes EntryAttributes(const ZipEntry& entry) {
  const uint8_t host = HostOf(entry);
  if (IsDosHost(host)) return FromDosBits(entry.externalAttributes);
  // Every flag stays false for these hosts.
  if (!IsUnixHost(host)) return {};
  FileAttributes a = FromDosBits(entry.externalAttributes);
  const uint32_t mode = UnixMode(entry);
  // A mode of 0 means the writer left the mode out, not that nobody may write.
  if ((mode & kUnixTypeMask) != 0 && (mode & kUnixOwnerWrite) == 0) a.readOnly = true;
  return a;
}

}  // namespace archive
