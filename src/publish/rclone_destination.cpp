#include <sstream>

#include "publish/push_destination.h"
#include "publish/tool_words.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

const Tool kRclone{"rclone", "rclone"};

// rclone's exit codes for a directory and a file that are not there.
constexpr int kRcloneDirectoryNotFound = 3;
constexpr int kRcloneFileNotFound = 4;

std::string Parent(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

std::string Name(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

class Rclone : public Destination {
 public:
  explicit Rclone(std::string remote) : remote_(std::move(remote)) {}

  std::string Describe() const override { return "rclone to the remote " + remote_; }
  std::vector<Tool> Tools() const override { return {kRclone}; }
  std::string CheckMade() const override {
    return hashes_.value_or(false) ? "the same size and hash (rclone check)"
                                   : "the same bytes, read back (rclone check --download)";
  }

  // rclone check of the one file, one way, its verdict on standard output:
  // "=" the same, "+" missing there, "*" different. A remote that keeps no
  // hash (WebDAV, for one) would be compared by size alone, and two
  // versions' signatures or version texts are often as long: there the file
  // is read back and compared byte for byte.
  Presence Compare(const fs::path& site, const std::string& file) override {
    const ToolResult r = Check(site, file, !KeepsHashes());
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 3 || line.substr(2) != Name(file)) continue;
      if (line[0] == '=') return Presence::kSame;
      if (line[0] == '+') return Presence::kMissing;
      if (line[0] == '*') return Presence::kDifferent;
    }
    throw DestinationError(ToolComplaint("rclone check of " + file, r));
  }

  // Every upload goes whatever the remote holds (--ignore-times): push
  // copies only what is missing, or qx/newest.
  void Copy(const fs::path& site, const std::string& file, const std::string& cacheControl,
            const std::string& contentType) override {
    std::vector<std::string> args = {"copyto", (site / fs::path(file)).string(), Remote(file), "--ignore-times",
                                     "--header-upload", "Cache-Control: " + cacheControl};
    if (!contentType.empty()) args.insert(args.end(), {"--header-upload", "Content-Type: " + contentType});
    const ToolResult r = RunTool(kRclone, args);
    if (r.exitCode != 0) throw DestinationError(ToolComplaint("rclone copying " + file, r));
  }

  std::optional<std::string> Read(const std::string& file, size_t limit) override {
    const ToolResult r = RunTool(kRclone, {"cat", "--count", std::to_string(limit), Remote(file)});
    if (r.exitCode == kRcloneDirectoryNotFound || r.exitCode == kRcloneFileNotFound) return std::nullopt;
    if (r.exitCode != 0) throw DestinationError(ToolComplaint("rclone reading " + file, r));
    return r.output;
  }

 private:
  std::string Remote(const std::string& file) const {
    if (file.empty()) return remote_;
    const char last = remote_.back();
    return remote_ + (last == ':' || last == '/' ? "" : "/") + file;
  }

  ToolResult Check(const fs::path& site, const std::string& file, bool download) const {
    const std::string parent = Parent(file);
    const std::string local = (parent.empty() ? site : site / fs::path(parent)).string();
    std::string only = "/";  // the one name, anchored at the folder compared
    only += Name(file);
    std::vector<std::string> args = {"check", local, Remote(parent), "--one-way", "--include", only, "--combined", "-"};
    if (download) args.push_back("--download");
    return RunTool(kRclone, args);
  }

  // Whether the remote keeps a hash of its objects: the "Hashes" list of
  // `rclone backend features` is not empty. Asked once.
  bool KeepsHashes() {
    if (!hashes_) {
      const ToolResult r = RunTool(kRclone, {"backend", "features", Remote("")});
      if (r.exitCode != 0) throw DestinationError(ToolComplaint("rclone backend features", r));
      const size_t list = r.output.find("\"Hashes\"");
      const size_t open = r.output.find('[', list);
      const size_t close = r.output.find(']', open);
      hashes_ = list != std::string::npos && open != std::string::npos && close != std::string::npos &&
                r.output.find('"', open) < close;
    }
    return *hashes_;
  }

  std::string remote_;
  std::optional<bool> hashes_;
};

}  // namespace

std::unique_ptr<Destination> RcloneDestination(const std::string& remote) { return std::make_unique<Rclone>(remote); }

}  // namespace publish
