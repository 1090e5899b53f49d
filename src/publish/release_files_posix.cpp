// The native build's file operations of publishing: POSIX descriptors, fsync
// of the data and of the directory that holds a new name, rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/posix/descriptor.h"
#include "publish/release_files.h"

namespace publish {

namespace {

// Builds the text from errno, so it has to be called straight after the call that failed, before
// anything else can change errno.
std::string Describe(const std::filesystem::path& path, const char* what) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// O_CLOEXEC keeps the descriptor out of any child process; the mode 0644 only matters when the
// caller's flags include O_CREAT.
posix::Descriptor OpenOrThrow(const std::filesystem::path& path, int flags, const char* what) {
  posix::Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd) throw PublishFileError(Describe(path, what));
  return fd;
}

}  // namespace

// Gives the owner-write bit as the read-only flag and the modification time as DOS date and time
// in local time; when localtime_r fails, the stamp is returned with only readOnly set.
FileStamp ReadFileStamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw PublishFileError(Describe(path, "cannot read the properties of"));
  FileStamp stamp;
  // Windows keeps one read-only bit; a file its owner may not write has it.
  stamp.readOnly = (st.st_mode & S_IWUSR) == 0;
  struct tm local {};
  const time_t seconds = st.st_mtim.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return stamp;
  // DOS times run from 1980 to 2107, in steps of two seconds.
  int year = local.tm_year + 1900;
  // A time before 1980 becomes 1 January 1980, 00:00:00: tm{} zeroes month, hour, minute and
  // second, and the day is set to 1.
  if (year < 1980) {
    local = tm{};
    local.tm_mday = 1;
    year = 1980;
  } else if (year > 2107) {
    // A time after 2107 becomes 31 December 2107, 23:59:58, the last even second that DOS can
    // hold.
    local = tm{};
    local.tm_mon = 11, local.tm_mday = 31, local.tm_hour = 23, local.tm_min = 59, local.tm_sec = 58;
    year = 2107;
  }
  // Year offset in bits 9 to 15, month 1 to 12 in bits 5 to 8, day in bits 0 to 4; 15 March 2024
  // gives (44<<9)|(3<<5)|15 = 22528+96+15 = 22639.
  stamp.dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are halved, so odd seconds round down; 14:30:59 gives (14<<11)|(30<<5)|29 =
  // 28672+960+29 = 29661.
  stamp.dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return stamp;
}

// lstat looks at the link itself rather than at its target; a path that cannot be examined counts
// as no link.
bool IsLink(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct InputFile::Impl {
  posix::Descriptor fd;
  std::filesystem::path path;
};

InputFile::InputFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->fd = OpenOrThrow(path, O_RDONLY, "cannot open");
}

InputFile::~InputFile() = default;

// Retries only on EINTR; it may return fewer bytes than asked, and 0 means end of file.
size_t InputFile::Read(uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(impl_->fd.get(), buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw PublishFileError(Describe(impl_->path, "cannot read"));
  }
}

struct OutputFile::Impl {
  posix::Descriptor fd;
  std::filesystem::path path;
};

OutputFile::OutputFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_EXCL, "cannot create");
}

OutputFile::~OutputFile() = default;

// Loops because write may take only part of the data; a result of 0 while bytes remain is treated
// as an error, so the loop cannot spin forever.
void OutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(impl_->fd.get(), data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw PublishFileError(Describe(impl_->path, "cannot write"));
    data += put;
    size -= static_cast<size_t>(put);
  }
}

// pwrite leaves the descriptor's offset where it was, so a later Write still continues after the
// last sequential write.
void OutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::pwrite(impl_->fd.get(), data, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw PublishFileError(Describe(impl_->path, "cannot write"));
    data += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

// A second call returns at once once the descriptor is closed; fsync and close both run before
// either error is thrown, and a failed fsync is reported ahead of a failed close.
void OutputFile::SyncAndClose() {
  if (!impl_->fd) return;
  const bool synced = ::fsync(impl_->fd.get()) == 0;
  const bool closed = impl_->fd.close();
  if (!synced) throw PublishFileError(Describe(impl_->path, "cannot write through to the disk"));
  if (!closed) throw PublishFileError(Describe(impl_->path, "cannot close"));
}

void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces an existing `to` in one step on the same file system; the new name is durable
  // only after SyncDirectory on the folder that holds it.
  if (::rename(from.c_str(), to.c_str()) != 0) throw PublishFileError(Describe(to, "cannot move into place"));
}

void SyncDirectory(const std::filesystem::path& directory) {
  // A directory that cannot be opened is passed over without an error.
  const posix::Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  // Some file systems refuse fsync on a directory; the rename stands anyway.
  ::fsync(fd.get());
}

}  // namespace publish
