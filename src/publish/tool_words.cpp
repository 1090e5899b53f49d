/*
 * Builds a failure message from a tool's result, taking standard error or, when that is empty,
 * standard output, trimmed of trailing line breaks and spaces and cut to its last 4000 characters.
 * Each line of that text follows the heading indented by four spaces.
 */
#include "publish/tool_words.h"

namespace publish {

std::string ToolComplaint(const std::string& what, const ToolResult& result) {
  std::string said = result.errors.empty() ? result.output : result.errors;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
  constexpr size_t kShown = 4000;  // the end says why; the start is rclone's notices
  // 5000 characters keep their last 4000 after "...".
  if (said.size() > kShown) said = "..." + said.substr(said.size() - kShown);
  std::string text = what + " failed (exit code " + std::to_string(result.exitCode) + ")";
  if (said.empty()) return text;
  text += ":";
  size_t start = 0;
  // The trailing break was trimmed, so no empty last line appears; empty inner lines stay as
  // indented empty lines.
  while (start <= said.size()) {
    const size_t end = said.find('\n', start);
    text += "\n    " + said.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

}  // namespace publish
