#pragma once
// The network's auto-config script (a PAC file, named in the settings or
// found by WPAD), run by WinHTTP in a process apart from the update: a script
// that loops, or a host that accepts and never sends it, must not hold the
// update past the connect limit, and WinHTTP bounds neither. The updater
// starts itself once more for it, with kProxyScriptArgument as its only
// argument, hands it the question on standard input and reads the answer
// from standard output; a process that has not answered in time is ended,
// and the script counts as failed. Without a network proxy script (natively)
// there is nothing to run.
#include <string>

namespace http {

// The argument that makes update.exe run a proxy script for its parent.
inline constexpr wchar_t kProxyScriptArgument[] = L"/proxy-script";

enum class ScriptAnswer { kProxy, kDirect, kFailed };

struct ProxyScriptResult {
  ScriptAnswer answer = ScriptAnswer::kFailed;
  // For kProxy: the proxy list and bypass list as WinHTTP gives them.
  std::wstring proxyList;
  std::wstring bypassList;
};

// Runs the auto-config script (from autoConfigUrl, or found by WPAD when
// autoDetect) for locationUrl in a process of its own, which gets at most
// timeoutMs (negative: no limit) from start to answer. Never raises.
ProxyScriptResult RunProxyScriptApart(const std::wstring& autoConfigUrl, bool autoDetect,
                                      const std::wstring& locationUrl, int timeoutMs);

// True in update.exe, whose program block answers kProxyScriptArgument (the
// program lists proxy_script_answered_win32.cpp among its own sources);
// false in other programs that reach an update host, the tests', which run
// no proxy script at all rather than start themselves for it.
bool ProgramAnswersProxyScript();

// True when this process was started, with kProxyScriptArgument, to run a
// proxy script for its parent.
bool StartedForProxyScript();

// That process's whole work: reads the question, runs the script, writes
// the answer. Returns the process's exit code.
int AnswerProxyScript();

}  // namespace http
