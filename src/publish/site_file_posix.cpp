// The native build's site reads: O_NOFOLLOW, and O_NONBLOCK so that opening
// a FIFO returns at once; the kind is checked on the open descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/posix/descriptor.h"
#include "publish/site_file.h"

namespace publish {

namespace {

SiteEntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return SiteEntryKind::kFile;
  if (S_ISDIR(mode)) return SiteEntryKind::kFolder;
  if (S_ISLNK(mode)) return SiteEntryKind::kLink;
  if (S_ISFIFO(mode)) return SiteEntryKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return SiteEntryKind::kDevice;
  return SiteEntryKind::kOther;
}

[[noreturn]] void Refuse(SiteEntryKind kind, const std::filesystem::path& path, const std::string& why) {
  throw SiteFileError(kind, path.string() + " " + why);
}

}  // namespace

SiteEntryKind KindOfSiteEntry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SiteEntryKind::kMissing;
  return KindOfMode(st.st_mode);
}

std::string ReadSiteFile(const std::filesystem::path& path, size_t limit) {
  // Whatever is no regular file is not even opened (a device's open may act).
  const SiteEntryKind named = KindOfSiteEntry(path);
  if (named == SiteEntryKind::kMissing) Refuse(named, path, "is missing");
  if (named != SiteEntryKind::kFile) Refuse(named, path, "is " + SiteEntryKindWords(named) + ", not a regular file");
  // Checked again on the open descriptor, should the name change meanwhile.
  const posix::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) Refuse(SiteEntryKind::kMissing, path, "is missing");
    // O_NOFOLLOW refuses a link with ELOOP.
    if (errno == ELOOP) Refuse(SiteEntryKind::kLink, path, "is a symbolic link");
    Refuse(KindOfSiteEntry(path), path, std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    Refuse(SiteEntryKind::kOther, path, std::string("cannot be read: ") + std::strerror(errno));
  }
  const SiteEntryKind kind = KindOfMode(st.st_mode);
  if (kind != SiteEntryKind::kFile) Refuse(kind, path, "is " + SiteEntryKindWords(kind) + ", not a regular file");
  std::string out;
  char buffer[4096];
  while (out.size() <= limit) {
    const size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Refuse(SiteEntryKind::kFile, path, std::string("cannot be read: ") + std::strerror(errno));
    if (got == 0) return out;
    out.append(buffer, static_cast<size_t>(got));
  }
  Refuse(SiteEntryKind::kFile, path, "is longer than " + std::to_string(limit) + " bytes");
}

}  // namespace publish
