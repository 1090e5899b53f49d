#pragma once
// A tool's complaint, quoted for the vendor: its standard error (or output),
// trimmed, on one indented block.
#include <string>

#include "publish/tool_run.h"

namespace publish {

std::string ToolComplaint(const std::string& what, const ToolResult& result);

}  // namespace publish
