#include "differential/installed_file.h"

#include <array>
#include <memory>
#include <optional>

#include "archive/archive_error.h"
#include "archive/file_ops.h"

namespace differential {

bool HoldsSameBytes(const String& path, uint64_t size, const archive::Sha256Digest& sha256) {
  try {
    const std::unique_ptr<archive::ArchiveFile> file = archive::ArchiveFile::Open(path);
    const std::optional<uint64_t> actual = file->Size();
    if (!actual || *actual != size) return false;
    archive::Sha256 hash;
    // One read straight into this buffer, hashed from there while it is in
    // the processor's cache: pieces from 16 KiB to 1 MiB hash equally fast,
    // larger ones no longer fit the cache.
    std::array<uint8_t, 64 * 1024> buffer;
    uint64_t at = 0;
    while (at < size) {
      const size_t got = file->ReadAt(at, buffer.data(), buffer.size());
      if (got == 0) return false;
      hash.Update(buffer.data(), got);
      at += got;
    }
    return at == size && hash.Finish() == sha256;
  } catch (const archive::ArchiveError&) {
    return false;
  } catch (const archive::FileError&) {
    return false;
  }
}

}  // namespace differential
