#include "publish/tool_run.h"

// The Windows build copies nothing itself: rsync has no native Windows port
// that Debian builds, and push's order and checks are tested with the tools
// as Linux runs them.
namespace publish {

void RequireTool(const Tool& tool) {
  throw ToolUnavailable("push runs " + tool.program + " and is part of the Linux build of update-publish only; run "
                        "update-publish push on Linux (or in WSL) with the site folder this build wrote");
}

ToolResult RunTool(const Tool& tool, const std::vector<std::string>&) {
  RequireTool(tool);
  return {};
}

}  // namespace publish
