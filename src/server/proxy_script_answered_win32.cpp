// Linked into update.exe only: its program block answers
// kProxyScriptArgument, so the proxy script can run in a second update.exe.
#include "server/proxy_script.h"

namespace http {

bool ProgramAnswersProxyScript() { return true; }

}  // namespace http
