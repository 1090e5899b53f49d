// The Windows build's site reads: opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so that a link is opened as itself, and read only when the handle is a
// disk file without a reparse point.
#include <algorithm>
#include <string>

#include "framework/win32/win32_api.h"
#include "publish/site_file.h"

namespace publish {

namespace {

// The reparse bit is tested first, so a link to a folder counts as kLink rather than kFolder;
// attributes with none of the three bits count as a file.
SiteEntryKind KindOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return SiteEntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SiteEntryKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return SiteEntryKind::kDevice;
  return SiteEntryKind::kFile;
}

std::string Shown(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

[[noreturn]] void Refuse(SiteEntryKind kind, const std::filesystem::path& path, const std::string& why) {
  throw SiteFileError(kind, Shown(path) + " " + why);
}

}  // namespace

SiteEntryKind KindOfSiteEntry(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // Any failure here, not just a missing path, is reported as kMissing.
  if (attributes == INVALID_FILE_ATTRIBUTES) return SiteEntryKind::kMissing;
  return KindOfAttributes(attributes);
}

std::string ReadSiteFile(const std::filesystem::path& path, size_t limit) {
  win32::Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  if (!h) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      Refuse(SiteEntryKind::kMissing, path, "is missing");
    }
    // The kind is looked up again by path only so that the error can name what stands there.
    Refuse(KindOfSiteEntry(path), path, "cannot be opened: Windows error " + std::to_string(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // A handle that is not a disk file, such as a pipe or console, or whose information cannot be
  // read, is refused as a device.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info)) {
    Refuse(SiteEntryKind::kDevice, path, "is a device, not a regular file");
  }
  const SiteEntryKind kind = KindOfAttributes(info.dwFileAttributes);
  // The handle was opened on the link itself, so a link's own attributes carry the reparse bit and
  // it is refused here instead of being read through.
  if (kind != SiteEntryKind::kFile) Refuse(kind, path, "is " + SiteEntryKindWords(kind) + ", not a regular file");
  std::string out;
  char buffer[4096];
  while (out.size() <= limit) {
    // Asks for at most limit + 1 bytes in all: with limit 4096 and 4096 bytes read, want is 1; if
    // that byte comes, size 4097 ends the loop and the file is refused, while a file of exactly
    // 4096 bytes returns at the zero-length read.
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit + 1 - out.size()));
    DWORD got = 0;
    if (!::ReadFile(h.get(), buffer, want, &got, nullptr)) {
      Refuse(SiteEntryKind::kFile, path, "cannot be read: Windows error " + std::to_string(::GetLastError()));
    }
    if (got == 0) return out;
    out.append(buffer, got);
  }
  Refuse(SiteEntryKind::kFile, path, "is longer than " + std::to_string(limit) + " bytes");
}

}  // namespace publish
