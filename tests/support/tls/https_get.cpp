// https_get URL...: fetches each address in turn with one HTTP client, as the
// updater does, and prints "body: TEXT" or "error: MESSAGE" for each. Lets
// the tests watch the platform's TLS on its own (Schannel under Wine).
#include <cstdio>
#include <string>

#include "framework/text.h"
#include "server/idhttp.h"

int main(int argc, char** argv) {
  TIdHTTP http;
  for (int i = 1; i < argc; ++i) {
    try {
      const String body = http.Get(Utf8ToString(argv[i]));
      std::printf("body: %s\n", StringToUtf8(body).c_str());
    } catch (const Exception& error) {
      std::printf("error: %s\n", StringToUtf8(error.Message()).c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
