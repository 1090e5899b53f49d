// update-publish on Linux: arguments arrive as UTF-8.
#include <iostream>

#include "publish/publish_command.h"

int main(int argc, char** argv) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8ToString(argv[i]));
  return publish::RunPublish(args, std::cout, std::cerr);
}
