#include "differential/sparse_file.h"

#include "framework/win32/win32_api.h"
// After the Windows headers, whose types it uses.
#include <winioctl.h>  // NOLINT(build/include_order)

namespace differential {

void MakeSparse(const String& path) {
  // A second handle beside the download's own, which lets others read and
  // write the file; the name cannot change meanwhile, as that handle keeps
  // it from being deleted or renamed.
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  DWORD returned = 0;
  ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

}  // namespace differential
