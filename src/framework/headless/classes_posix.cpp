#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "framework/classes.h"
#include "framework/posix/descriptor.h"
#include "framework/sysutils.h"

struct TFileStream::Impl {
  posix::Descriptor fd;
  String directory;  // the directory part of the name, "." for a bare name
};

std::optional<uint64_t> TFileStream::DiskFree() const { return DiskFreeBytes(impl_->directory); }

TFileStream::TFileStream(const String& fileName, uint16_t mode) : impl_(std::make_unique<Impl>()) {
  const bool create = (mode & 0xFF00) == fmCreate;
  const int flags = !create ? O_RDWR : (mode & fmExclusive) != 0 ? O_RDWR | O_CREAT | O_EXCL : O_RDWR | O_CREAT | O_TRUNC;
  impl_->fd.reset(::open(StringToUtf8(fileName).c_str(), flags | O_CLOEXEC, 0666));
  if (!impl_->fd) throw EStreamError(L"Datei " + fileName + L" kann nicht erstellt werden");
  const size_t slash = fileName.rfind(L'/');
  impl_->directory = slash == String::npos ? String(L".") : fileName.substr(0, slash + 1);
}

TFileStream::~TFileStream() = default;

void TFileStream::WriteBuffer(const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(impl_->fd.get(), p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EStreamError(L"Stream-Schreibfehler");
    p += n;
    count -= static_cast<size_t>(n);
  }
}

uint64_t TFileStream::Position() const {
  const off_t at = ::lseek(impl_->fd.get(), 0, SEEK_CUR);
  if (at < 0) throw EStreamError(L"Stream-Positionierungsfehler");
  return static_cast<uint64_t>(at);
}

void TFileStream::SetPosition(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      ::lseek(impl_->fd.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
    throw EStreamError(L"Stream-Positionierungsfehler");
  }
}

void TFileStream::SetSize(uint64_t size) {
  int result = -1;
  if (size <= static_cast<uint64_t>(INT64_MAX)) {
    do {
      result = ::ftruncate(impl_->fd.get(), static_cast<off_t>(size));
    } while (result < 0 && errno == EINTR);
  }
  if (result < 0) throw EStreamError(L"Stream-Schreibfehler");
}
