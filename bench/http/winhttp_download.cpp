// qx_winhttp_download URL OUTPUT: downloads URL with Windows' own HTTP client
// (WinHTTP, over Schannel for https) into the file OUTPUT and prints the
// bytes and the seconds the transfer took, from the request to the last
// byte, as qx_http_bench does for the updater's client. The yardstick of the
// HTTPS benchmark under Wine; no part of update.exe. The certificate is
// checked as WinHTTP always does, against the machine's trusted roots.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr DWORD kBufferSize = 256 * 1024;  // as the updater's client reads

struct InternetClose {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "qx_winhttp_download: %s failed (%lu)\n", what, ::GetLastError());
  std::exit(1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qx_winhttp_download URL OUTPUT\n", stderr);
    return 2;
  }
  std::wstring url = argv[1];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256];
  wchar_t path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = ARRAYSIZE(host);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = ARRAYSIZE(path);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) Fail("WinHttpCrackUrl");

  HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW");

  Internet session(::WinHttpOpen(L"qx_winhttp_download", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) Fail("WinHttpOpen");
  const auto start = std::chrono::steady_clock::now();
  Internet connection(::WinHttpConnect(session.get(), host, parts.nPort, 0));
  if (!connection) Fail("WinHttpConnect");
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) Fail("WinHttpOpenRequest");
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    Fail("WinHttpSendRequest");
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) Fail("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != 200) {
    std::fprintf(stderr, "qx_winhttp_download: status %lu\n", status);
    return 1;
  }
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  unsigned long long bytes = 0;
  for (;;) {
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), buffer.get(), kBufferSize, &read)) Fail("WinHttpReadData");
    if (read == 0) break;
    DWORD written = 0;
    if (!::WriteFile(file, buffer.get(), read, &written, nullptr) || written != read) Fail("WriteFile");
    bytes += read;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ::CloseHandle(file);
  std::printf("%llu %.6f\n", bytes, took.count());
  return 0;
}
