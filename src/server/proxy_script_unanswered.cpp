// Programs other than update.exe do not answer kProxyScriptArgument: they
// run no proxy script. update.exe's own definition
// (proxy_script_answered_win32.cpp) keeps this one out of it.
#include "server/proxy_script.h"

namespace http {

bool ProgramAnswersProxyScript() { return false; }

}  // namespace http
