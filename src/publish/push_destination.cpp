/*
 * Chooses how push reaches the destination named by --to. A leading colon, or a name before the
 * first colon that rclone lists as a remote, goes to rclone. Text with no colon, or with a slash
 * before the first colon, is a local folder for rsync. Anything else is taken as a host for rsync
 * over ssh.
 */
#include "publish/push_destination.h"

#include <sstream>

namespace publish {

namespace {

// Whether `name` is a remote of the vendor's rclone configuration.
bool IsRcloneRemote(const std::string& name) {
  const Tool rclone{"rclone", "rclone"};
  try {
    // When rclone cannot be run, no name counts as a remote, so "host:path" falls back to rsync
    // over ssh.
    RequireTool(rclone);
  } catch (const ToolUnavailable&) {
    return false;
  }
  const ToolResult r = RunTool(rclone, {"listremotes"});
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Each line of listremotes is matched whole against the name followed by its colon.
    if (line == name + ":") return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Destination> OpenDestination(const std::string& to) {
  if (to.empty()) throw DestinationError("--to names no destination");
  // ":backend,option=value:path" is rclone's remote made on the spot.
  if (to[0] == ':') return RcloneDestination(to);
  const size_t colon = to.find(':');
  const size_t slash = to.find('/');
  // For example, "./a:b" has its slash at 1, before the colon at 3, so it is a local folder rather
  // than host "./a".
  if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) {
    return RsyncDestination(to, false);
  }
  const std::string name = to.substr(0, colon);
  // A name with '@' is a user at a host, so rclone is not asked about it.
  if (name.find('@') == std::string::npos && IsRcloneRemote(name)) return RcloneDestination(to);
  return RsyncDestination(to, true);
}

}  // namespace publish
