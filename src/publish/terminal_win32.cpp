// Whether the vendor watches: standard error on a console (not a pipe or file).
#include "framework/win32/win32_api.h"
#include "publish/progress_line.h"

namespace publish {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace publish
