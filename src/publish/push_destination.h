#pragma once
// Where push copies a site to, reached only through the vendor's own tools:
// a local folder or [user@]host:/path through rsync (over ssh), any rclone
// remote (remote:bucket/path) through rclone. Each file is named by its path
// below the site, with "/" between its parts (qx/1.5/update.zip).
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "publish/tool_run.h"

namespace publish {

// A tool ran but did its job not: the message quotes what it said.
class DestinationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file of the site against the destination's file of the same name.
enum class Presence { kMissing, kSame, kDifferent };

class Destination {
 public:
  virtual ~Destination() = default;
  // "rsync to the folder /srv/site", for the vendor.
  virtual std::string Describe() const = 0;
  // The tools it runs, to name what is missing before anything is done.
  virtual std::vector<Tool> Tools() const = 0;
  // Whether the destination holds `file` whole, with the site's bytes (size,
  // and a checksum where the tool can take one there).
  virtual Presence Compare(const std::filesystem::path& site, const std::string& file) = 0;
  // Copies the site's `file` there, the objects of stores that keep it with
  // the given Cache-Control (and Content-Type, when not empty).
  virtual void Copy(const std::filesystem::path& site, const std::string& file, const std::string& cacheControl,
                    const std::string& contentType) = 0;
  // What kind of check Compare makes, for the vendor.
  virtual std::string CheckMade() const = 0;
  // The destination's `file`, at most `limit` bytes; nothing when it has none.
  virtual std::optional<std::string> Read(const std::string& file, size_t limit) = 0;
};

// rsync to a local folder, or over ssh to [user@]host:/path.
std::unique_ptr<Destination> RsyncDestination(const std::string& to, bool overSsh);
// rclone to a remote (remote:bucket/path).
std::unique_ptr<Destination> RcloneDestination(const std::string& remote);

// The destination `to` names: a local folder or [user@]host:/path for rsync,
// an rclone remote (":backend,...:" or a name that `rclone listremotes`
// knows) for rclone.
std::unique_ptr<Destination> OpenDestination(const std::string& to);

}  // namespace publish
