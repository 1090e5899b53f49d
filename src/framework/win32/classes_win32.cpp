#include "framework/classes.h"
#include "framework/sysutils.h"
#include "framework/win32/win32_api.h"

struct TFileStream::Impl {
  win32::Handle file;
  String directory;  // full path of the directory that holds the file
};

namespace {

String FullDirectoryOf(const String& fileName) {
  const DWORD n = ::GetFullPathNameW(fileName.c_str(), 0, nullptr, nullptr);
  if (n == 0) return String();
  String full(n, L'\0');
  wchar_t* namePart = nullptr;
  const DWORD written = ::GetFullPathNameW(fileName.c_str(), n, full.data(), &namePart);
  if (written == 0 || written >= n) return String();
  if (namePart != nullptr) full.resize(static_cast<size_t>(namePart - full.data()));
  else full.resize(written);
  return full;
}

}  // namespace

std::optional<uint64_t> TFileStream::DiskFree() const {
  if (impl_->directory.empty()) return std::nullopt;
  return DiskFreeBytes(impl_->directory);
}

TFileStream::TFileStream(const String& fileName, uint16_t mode) : impl_(std::make_unique<Impl>()) {
  const DWORD share = (mode & 0x00F0) == fmShareDenyNone ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  const bool create = (mode & 0xFF00) == fmCreate;
  const DWORD disposition = !create ? OPEN_EXISTING : (mode & fmExclusive) != 0 ? CREATE_NEW : CREATE_ALWAYS;
  impl_->file.reset(::CreateFileW(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl_->file) throw EStreamError(L"Datei " + fileName + L" kann nicht erstellt werden");
  impl_->directory = FullDirectoryOf(fileName);
}

TFileStream::~TFileStream() = default;

void TFileStream::WriteBuffer(const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(impl_->file.get(), p, chunk, &written, nullptr) || written == 0) {
      throw EStreamError(L"Stream-Schreibfehler");
    }
    p += written;
    count -= written;
  }
}

uint64_t TFileStream::Position() const {
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(impl_->file.get(), LARGE_INTEGER{}, &at, FILE_CURRENT)) {
    throw EStreamError(L"Stream-Positionierungsfehler");
  }
  return static_cast<uint64_t>(at.QuadPart);
}

void TFileStream::SetPosition(uint64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  if (position > static_cast<uint64_t>(INT64_MAX) || !::SetFilePointerEx(impl_->file.get(), to, nullptr, FILE_BEGIN)) {
    throw EStreamError(L"Stream-Positionierungsfehler");
  }
}

// SetEndOfFile cuts or lengthens at the file pointer: it goes to size and back.
void TFileStream::SetSize(uint64_t size) {
  const uint64_t position = Position();
  SetPosition(size);
  const bool cut = ::SetEndOfFile(impl_->file.get()) != 0;
  SetPosition(position);
  if (!cut) throw EStreamError(L"Stream-Schreibfehler");
}
