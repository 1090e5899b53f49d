#pragma once
// Downloads onto a small disk of 80 MiB that holds the target update.zip:
// the cases, and the run of one case against the scripted test server. The
// posix and the win32 test programs each supply the disk.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace disk_floor {

struct Case {
  const char* name;
  std::string head;
  std::string body;  // sent `times` times after the head
  int times;
  bool fits;
  bool range = false;  // asked for with GetRange, bytes from 0 on
};

std::vector<Case> Cases();

// Downloads into update.zip on the empty disk `disk` and checks what it
// holds afterwards; removes the file again.
void Run(const Case& c, const std::filesystem::path& disk);

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace disk_floor
