#pragma once
// The line that shows a long publish going on: bytes done, of how many, and
// the percentage, rewritten in place. Only on a terminal, and only once the
// work has taken a second: short publishes and logs stay as they were.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace publish {

// Whether the standard error stream is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

class ProgressLine {
 public:
  // `shown` false: the line is never written.
  ProgressLine(std::ostream& err, bool shown, std::string what, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Advance(uint64_t bytes);
  // Ends the line, if one was written, so that the next message starts on its own.
  void Finish();

 private:
  void Show();

  std::ostream& err_;
  bool shown_;
  std::string what_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_;
  bool written_ = false;
};

}  // namespace publish
