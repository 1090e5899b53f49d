// The auto-config script run by WinHTTP in a second update.exe. The parent
// waits for it with a time limit, as for any other wait of the update, and
// ends it when the time is up; the update's own thread never runs the
// script, and no thread of ours does.
#include "framework/win32/win32_api.h"

#include <winhttp.h>

#include <exception>
#include <string>
#include <vector>

#include "framework/sysutils.h"
#include "server/proxy_script.h"

namespace http {

namespace {

// Question and answer are a few lines; more is not read.
constexpr DWORD kMaxMessage = 64 * 1024;
// Each pipe holds a whole message, so that neither side waits for the
// other to read before it has written everything.
constexpr DWORD kPipeSize = kMaxMessage;

// A string WinHTTP hands over; given back with GlobalFree.
struct WinHttpTextTraits : win32::NullMeansNone<LPWSTR> {
  static bool Close(LPWSTR text) { return ::GlobalFree(text) == nullptr; }
};
using OwnedText = handles::ScopedHandle<WinHttpTextTraits>;

// A WinHTTP session.
struct SessionTraits : win32::NullMeansNone<HINTERNET> {
  static bool Close(HINTERNET handle) { return ::WinHttpCloseHandle(handle) != FALSE; }
};
using Session = handles::ScopedHandle<SessionTraits>;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One line of a message: a line break inside a text would shift the lines
// after it.
std::string Line(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return Utf8(text) + "\n";
}

std::vector<std::wstring> Lines(const std::string& message) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Wide(message.substr(start, end - start)));
  }
  return lines;
}

void WriteAll(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  if (!bytes.empty()) ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Everything the other side writes until it closes its end, up to kMaxMessage.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (bytes.size() < kMaxMessage && ::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// This program's own file, to start it once more.
std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

// A pipe whose one end the child inherits.
struct Pipe {
  win32::Handle read;
  win32::Handle write;
};

bool MakePipe(Pipe& pipe, bool childReads) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, kPipeSize)) return false;
  pipe.read.reset(read);
  pipe.write.reset(write);
  // Only the child's end is inherited.
  return ::SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

ProxyScriptResult ReadAnswer(const std::string& message) {
  ProxyScriptResult result;
  const std::vector<std::wstring> lines = Lines(message);
  if (lines.empty()) return result;
  if (lines[0] == L"direct") {
    result.answer = ScriptAnswer::kDirect;
  } else if (lines[0] == L"proxy" && lines.size() == 3) {
    result.answer = ScriptAnswer::kProxy;
    result.proxyList = lines[1];
    result.bypassList = lines[2];
  }
  return result;
}

// The script's answer as WinHTTP gives it, in the child.
std::string RunScript(const std::wstring& locationUrl, const std::wstring& autoConfigUrl, bool autoDetect,
                      int timeoutMs) {
  const Session session(::WinHttpOpen(L"Quorbix! Update", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return "failed\n";
  // Where WinHTTP honours its limits, the script's fetch ends by itself.
  const int limit = timeoutMs < 0 ? 0 : timeoutMs;
  ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = autoConfigUrl.c_str();
  }
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session.get(), locationUrl.c_str(), &options, &info)) return "failed\n";
  const OwnedText list(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return "direct\n";
  return "proxy\n" + Line(list ? list.get() : L"") + Line(bypass ? bypass.get() : L"");
}

}  // namespace

ProxyScriptResult RunProxyScriptApart(const std::wstring& autoConfigUrl, bool autoDetect,
                                      const std::wstring& locationUrl, int timeoutMs) {
  if (!ProgramAnswersProxyScript()) return {};
  const ULONGLONG start = ::GetTickCount64();
  Pipe question, answer;
  if (!MakePipe(question, true) || !MakePipe(answer, false)) return {};
  std::wstring path = OwnPath();
  if (path.empty()) return {};
  std::wstring commandLine = L"\"" + path + L"\" " + kProxyScriptArgument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = question.read.get();
  startup.hStdOutput = answer.write.get();
  startup.hStdError = nullptr;
  // The child ends with the updater, should the updater itself be ended
  // while the script runs.
  const win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION started{};
  // The updater's own handles are not inheritable; only the two pipe ends go
  // to the child.
  if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
    return {};
  }
  const win32::Handle process(started.hProcess), thread(started.hThread);
  // Where the updater's own job forbids another, the time limit below still holds.
  if (job) ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  question.read.reset();
  answer.write.reset();
  WriteAll(question.write.get(), Line(locationUrl) + Line(autoConfigUrl) + (autoDetect ? "1\n" : "0\n") +
                                     std::to_string(timeoutMs) + "\n");
  question.write.reset();

  DWORD wait = INFINITE;
  if (timeoutMs >= 0) {
    const ULONGLONG limit = static_cast<ULONGLONG>(timeoutMs);
    const ULONGLONG spent = ::GetTickCount64() - start;
    wait = spent >= limit ? 0 : static_cast<DWORD>(limit - spent);
  }
  if (::WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
    // The script still runs, or its host still keeps it: it has had its time.
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
    return {};
  }
  return ReadAnswer(ReadAll(answer.read.get()));
}

bool StartedForProxyScript() { return ParamStr(1) == kProxyScriptArgument && ParamStr(2).empty(); }

int AnswerProxyScript() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || out == nullptr || out == INVALID_HANDLE_VALUE) return 1;
  const std::vector<std::wstring> question = Lines(ReadAll(in));
  if (question.size() != 4) return 1;
  int timeoutMs = -1;
  try {
    timeoutMs = std::stoi(Utf8(question[3]));
  } catch (const std::exception&) {
    return 1;
  }
  WriteAll(out, RunScript(question[0], question[1], question[2] == L"1", timeoutMs));
  return 0;
}

}  // namespace http
