/*
 * Reads the update.exe of a release folder or of an open zip archive and decodes it with
 * updater_image::ReadUpdaterImage into a ShippedUpdater, which holds either the target or the
 * reason it is not an updater. The size is checked against kUpdaterImageLimit before any bytes are
 * read or unpacked. Read errors, size refusals, failed unpacking and image errors all come back as
 * a reason in the result rather than as an exception.
 */
#include "publish/shipped_updater.h"

#include <fstream>
#include <system_error>

#include "archive/entry_names.h"
#include "archive/zip_archive.h"
#include "publish/entry_data_check.h"
#include "publish/name_rules.h"
#include "updater_image/image_error.h"

namespace publish {

namespace {

ShippedUpdater Read(const std::string& name, const std::string& bytes) {
  ShippedUpdater shipped;
  shipped.entryName = name;
  try {
    // An ImageError becomes the reason and target stays empty, so callers learn why the file was
    // passed over.
    shipped.target = updater_image::ReadUpdaterImage(bytes);
  } catch (const updater_image::ImageError& e) {
    shipped.why = e.what();
  }
  return shipped;
}

std::string TooLarge() {
  // The limit is shown in whole MiB; the shift rounds down a limit that is not a whole number of
  // MiB.
  return "it is larger than any updater (" + std::to_string(updater_image::kUpdaterImageLimit >> 20) + " MiB)";
}

}  // namespace

ShippedUpdater ReleaseUpdater(const std::filesystem::path& path, const std::string& name) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return ShippedUpdater{name, std::nullopt, "it cannot be read"};
  if (size > updater_image::kUpdaterImageLimit) return ShippedUpdater{name, std::nullopt, TooLarge()};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in || static_cast<size_t>(in.gcount()) != bytes.size()) return ShippedUpdater{name, std::nullopt, "it cannot be read"};
  return Read(name, bytes);
}

std::optional<ShippedUpdater> ArchiveUpdater(const archive::ZipArchive& unzipper, codecs::DecoderMemoryPool& memory) {
  const archive::ZipEntry* found = nullptr;
  for (int i = 0; i < unzipper.Count(); ++i) {
    const archive::ZipEntry& e = unzipper.Items(i);
    // There is no break, so the last matching entry wins: of two, the later.
    if (!archive::IsDirectoryEntry(e) && IsUpdaterFileName(e.name)) found = &e;
  }
  if (!found) return std::nullopt;
  const std::string name = StringToUtf8(found->name);
  // Refused before unpacking, so an oversized entry is never decoded into memory.
  if (found->uncompressedSize > updater_image::kUpdaterImageLimit) return ShippedUpdater{name, std::nullopt, TooLarge()};
  std::string bytes;
  const EntryDataCheck check = CheckEntryData(*unzipper.File(), *found, memory, &bytes);
  if (check.result != EntryData::kGood) {
    return ShippedUpdater{name, std::nullopt, check.why.empty() ? "it cannot be unpacked" : check.why};
  }
  return Read(name, bytes);
}

std::string TargetWords(const updater_image::UpdateTarget& target) {
  return target.location + ", " +
         (target.keyFingerprint == updater_image::kUnsigned ? std::string("unsigned")
                                                             : "key SHA-256 " + target.keyFingerprint);
}

}  // namespace publish
