#include <sstream>

#include "publish/push_destination.h"
#include "publish/scratch_files.h"
#include "publish/tool_words.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

const Tool kRsync{"rsync", "rsync"};
const Tool kSsh{"ssh", "openssh-client"};

// rsync's exit code for files it could not read, among them a missing source.
constexpr int kRsyncPartialTransfer = 23;

class Rsync : public Destination {
 public:
  Rsync(std::string to, bool overSsh) : to_(std::move(to)), overSsh_(overSsh) {
    while (to_.size() > 1 && to_.back() == '/') to_.pop_back();
  }

  std::string Describe() const override {
    return overSsh_ ? "rsync over ssh to " + to_ : "rsync to the folder " + to_;
  }

  std::vector<Tool> Tools() const override {
    if (overSsh_) return {kRsync, kSsh};
    return {kRsync};
  }

  std::string CheckMade() const override { return "same size and checksum (rsync --checksum)"; }

  // A dry run that compares by checksum names the file when it would copy
  // it: "+" throughout for a new one, other letters for one that differs.
  Presence Compare(const fs::path& site, const std::string& file) override {
    const ToolResult r = Run({"--dry-run", "--checksum", "--itemize-changes", "--relative", "--", Source(site, file),
                              to_ + "/"}, "comparing " + file);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos || line.substr(blank + 1) != file) continue;
      return line.find("+++++++++") != std::string::npos ? Presence::kMissing : Presence::kDifferent;
    }
    return Presence::kSame;
  }

  // rsync writes a hidden temporary file beside the target and renames it
  // when it is whole; --relative makes the version folder on the way. Its
  // quick check would skip a qx/newest as long and as old as the one there.
  void Copy(const fs::path& site, const std::string& file, const std::string&, const std::string&) override {
    Run({"--times", "--ignore-times", "--relative", "--", Source(site, file), to_ + "/"}, "copying " + file);
  }

  std::optional<std::string> Read(const std::string& file, size_t limit) override {
    const ScratchFolder scratch(L"qx-push-");
    const fs::path local = scratch.Path() / "read";
    const ToolResult r = RunTool(kRsync, {"--max-size=" + std::to_string(limit), "--", to_ + "/" + file,
                                          local.string()});
    if (r.exitCode == kRsyncPartialTransfer) return std::nullopt;
    if (r.exitCode != 0) throw DestinationError(ToolComplaint("rsync reading " + file, r));
    std::error_code error;
    if (!fs::exists(local, error)) return std::nullopt;  // longer than the limit
    return ReadWholeFile(local, limit);
  }

 private:
  // "SITE/./qx/1.5/update.zip": --relative keeps the part after "/./".
  static std::string Source(const fs::path& site, const std::string& file) {
    return fs::absolute(site).string() + "/./" + file;
  }

  ToolResult Run(const std::vector<std::string>& args, const std::string& what) {
    const ToolResult r = RunTool(kRsync, args);
    if (r.exitCode != 0) throw DestinationError(ToolComplaint("rsync " + what, r));
    return r;
  }

  std::string to_;
  bool overSsh_;
};

}  // namespace

std::unique_ptr<Destination> RsyncDestination(const std::string& to, bool overSsh) {
  return std::make_unique<Rsync>(to, overSsh);
}

}  // namespace publish
