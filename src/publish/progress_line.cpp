/*
 * Draws a single progress line on err, rewritten in place. Advance adds bytes and redraws at most
 * every 200 ms, and only once a second has passed since construction. Finish, also run by the
 * destructor, draws the final figures and ends the line.
 */
#include "publish/progress_line.h"

#include "publish/thousands.h"

namespace publish {

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool shown, std::string what, uint64_t total)
    : err_(err), shown_(shown), what_(std::move(what)), total_(total), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Advance(uint64_t bytes) {
  done_ += bytes;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Silent for the first second. After that, the first call draws at once because written_ is
  // still false, and later calls wait at least 200 ms between draws.
  if (now - start_ < kQuietFor || (written_ && now - lastShown_ < kEvery)) return;
  lastShown_ = now;
  Show();
}

void ProgressLine::Show() {
  // A total of 0 shows 100% instead of dividing by zero, and done beyond the total is held at 100.
  // For example, 150 of 600 bytes gives 25.
  const uint64_t percent = total_ == 0 ? 100 : (done_ >= total_ ? 100 : done_ * 100 / total_);
  // The carriage return rewrites the line; the blanks cover a longer earlier one.
  err_ << "\r" << what_ << ": " << Thousands(done_) << " of " << Thousands(total_) << " bytes (" << percent << "%)   "
       << std::flush;
  written_ = true;
}

void ProgressLine::Finish() {
  // Clearing written_ makes a second Finish, such as the destructor's, do nothing. Clearing shown_
  // keeps a later Advance from starting a new line.
  if (!written_) return;
  Show();
  err_ << "\n" << std::flush;
  written_ = false;
  shown_ = false;
}

}  // namespace publish
