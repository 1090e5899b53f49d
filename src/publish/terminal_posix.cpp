// Whether the vendor watches: standard error on a terminal.
#include <unistd.h>

#include "publish/progress_line.h"

namespace publish {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace publish
