// update-publish.exe on Windows: wide arguments, UTF-8 on the console.
#include <windows.h>

#include <iostream>

#include "publish/publish_command.h"

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return publish::RunPublish(args, std::cout, std::cerr);
}
