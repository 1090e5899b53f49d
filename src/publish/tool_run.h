#pragma once
// The vendor's copying tools (rsync, rclone) run as child processes for push:
// their output is taken in, bounded, so that push can read their verdicts
// and quote their complaints.
#include <stdexcept>
#include <string>
#include <vector>

namespace publish {

// A program push needs, and the Debian package that brings it.
struct Tool {
  std::string program;
  std::string package;
};

// The tool is not on PATH, or this build cannot start tools at all; the
// message says what to install or where push runs.
class ToolUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ToolResult {
  int exitCode = 0;       // the tool's exit code; 128 + n when signal n ended it
  std::string output;     // standard output, at most kToolOutputLimit bytes
  std::string errors;     // standard error, the same
};

constexpr size_t kToolOutputLimit = 1 << 20;

// Runs `tool` with `args` (without the program's own name) and waits for it.
// Standard input stays the caller's, so that ssh may ask for a passphrase.
ToolResult RunTool(const Tool& tool, const std::vector<std::string>& args);

// Throws ToolUnavailable unless `tool` can be started here.
void RequireTool(const Tool& tool);

}  // namespace publish
