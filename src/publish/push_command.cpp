/*
 * Copies a published site's qx/ to a destination so that clients never meet a version they cannot
 * fetch. RunPush parses the options and runs one Push. Push first requires the site to pass
 * RunVerify, then lists its files in their copy order and opens the destination. It compares every
 * file and refuses when the destination holds other bytes, or names in qx/newest a version the
 * site lacks. A dry run only prints the plan; otherwise each missing file is copied and checked
 * whole before the next, and qx/newest comes last. When a step throws, SayWhatIsThere reports from
 * copied_, failed_ and newestPlaced_ what the destination now holds.
 */
#include "publish/push_command.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <system_error>

#include "publish/push_destination.h"
#include "publish/release_files.h"
#include "publish/scratch_files.h"
#include "publish/site_check.h"
#include "publish/site_folder.h"
#include "publish/thousands.h"
#include "publish/version_text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// A version's files never change, so every cache may keep them for good;
// qx/newest is asked again each time, so a new version reaches clients at once.
constexpr char kVersionFileCaching[] = "public, max-age=31536000, immutable";
// qx/newest must be fetched afresh each time, so a new version is seen as soon as it is pushed.
constexpr char kNewestCaching[] = "no-cache";
constexpr size_t kNewestLimit = 4096;  // what the updater takes of qx/newest

// The destination stays text, in UTF-8, for OpenDestination to interpret.
struct PushOptions {
  fs::path site;
  std::string to;
  bool dryRun = false;
};

// Refused before anything was copied; the lines say why.
class PushRefusal : public std::runtime_error {
 public:
  // Every throw comes from CheckSite or Compare, before any copy, which is why RunPush says
  // nothing was copied.
  explicit PushRefusal(std::vector<std::string> lines) : std::runtime_error("refused"), lines_(std::move(lines)) {}
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The size is used only in messages.
struct SiteFile {
  std::string path;  // below the site, "/" between the parts
  uint64_t size = 0;
};

constexpr char kPushUsage[] = "usage: update-publish push --site DIR --to DEST [--dry-run]\n";

// Goes to `out`; RunPush shows it whenever --help appears anywhere among the arguments.
void PrintPushHelp(std::ostream& out) {
  out << kPushUsage << "\n"
      << "Copies the site's qx/ to DEST in the order that never shows a client a version it cannot fetch: every\n"
         "version file the destination lacks (each archive before its signature, each checked whole there), and\n"
         "qx/newest last. Nothing on the destination is removed or replaced: a version file there with other\n"
         "bytes refuses the push. The site must pass update-publish verify.\n"
         "  --site DIR   the folder update-publish wrote\n"
         "  --to DEST    a local folder or [user@]host:/path (rsync, over ssh), or an rclone remote\n"
         "               remote:bucket/path (rclone; version files get Cache-Control \""
      << kVersionFileCaching << "\",\n"
      << "               qx/newest \"" << kNewestCaching << "\", where the remote keeps headers)\n"
      << "  --dry-run    compare and say what would be copied; copy nothing\n"
         "Exit codes: 0 pushed, 1 refused or failed (the destination's state is said), 2 wrong arguments.\n";
}

std::optional<PushOptions> ParsePushOptions(const std::vector<String>& args, std::ostream& err) {
  PushOptions o;
  bool hasSite = false;
  bool hasTo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    if (a == L"--dry-run") {
      o.dryRun = true;
    } else if ((a == L"--site" || a == L"--to") && i + 1 < args.size()) {
      if (a == L"--site") {
        o.site = StringToPath(args[++i]);
        hasSite = true;
      } else {
        o.to = StringToUtf8(args[++i]);
        hasTo = true;
      }
    } else {
      const bool valueMissing = a == L"--site" || a == L"--to";
      err << "update-publish push: "
          << (valueMissing ? StringToUtf8(a) + " needs a value" : "unknown argument \"" + StringToUtf8(a) + "\"")
          << "\n" << kPushUsage;
      return std::nullopt;
    }
  }
  // Both are required; --dry-run alone is not enough.
  if (!hasSite || !hasTo) {
    err << "update-publish push: --site and --to are needed\n" << kPushUsage;
    return std::nullopt;
  }
  return o;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The files of the site that clients fetch, in the order they must arrive:
// version by version, the version qx/newest names last; in each, the archive
// first and its signature last. Temporary files of a publish, and hidden
// ones, stay home.
std::vector<SiteFile> FilesInOrder(const fs::path& site, const String& newest) {
  // A version folder's name and its value as the updater reads it, which sets the copy order.
  struct Version {
    String name;
    long double value;
  };
  std::vector<Version> versions;
  for (const fs::path& folder : VersionFolders(site)) {
    const String name = PathToString(folder.filename());
    // A folder whose name is no valid version text is left out, with all its files.
    if (!VersionTextProblems(name).empty()) continue;
    versions.push_back({name, ReadAsUpdaterDoes(name).value_or(0)});
  }
  // qx/newest's version always sorts last, the others by value and then by name. With newest "2"
  // and folders "1.5", "10" and "2", the order is 1.5, 10, 2.
  std::sort(versions.begin(), versions.end(), [&newest](const Version& a, const Version& b) {
    if ((a.name == newest) != (b.name == newest)) return b.name == newest;
    return a.value != b.value ? a.value < b.value : a.name < b.name;
  });
  // update.zip ranks first, update.zip.sig last, any other file between them, in name order.
  const auto rank = [](const std::string& name) { return name == "update.zip" ? 0 : name == "update.zip.sig" ? 2 : 1; };
  std::vector<SiteFile> out;
  for (const Version& v : versions) {
    std::vector<std::pair<std::string, uint64_t>> files;
    std::error_code error;
    for (fs::directory_iterator it(site / "qx" / StringToPath(v.name), error), end; !error && it != end;
         it.increment(error)) {
      const String name = PathToString(it->path().filename());
      std::error_code e;
      const bool hidden = name.empty() || name[0] == L'.';
      // Partial names, hidden files, and anything that is not a regular file are skipped;
      // symlink_status makes a link count as no regular file.
      if (IsPartialName(name) || hidden || !fs::is_regular_file(it->symlink_status(e))) continue;
      files.emplace_back(StringToUtf8(name), fs::file_size(it->path(), e));
    }
    std::sort(files.begin(), files.end(), [&rank](const auto& a, const auto& b) {
      return rank(a.first) != rank(b.first) ? rank(a.first) < rank(b.first) : a.first < b.first;
    });
    for (const auto& [name, size] : files) out.push_back({"qx/" + StringToUtf8(v.name) + "/" + name, size});
  }
  return out;
}

// One push, as named steps: the site is checked, every file compared with
// the destination's, then the missing ones copied and each checked whole
// there before the next, and qx/newest last.
class Push {
 public:
  Push(const PushOptions& o, std::ostream& out) : o_(o), out_(out) {}

  int Run() {
    // The site is checked before the destination is opened, so a refused site never reaches the
    // destination.
    CheckSite();
    destination_ = OpenDestination(o_.to);
    // Every tool the destination names is required before any comparison is made.
    for (const Tool& t : destination_->Tools()) RequireTool(t);
    out_ << (o_.dryRun ? "dry run: nothing is copied; " : "") << "pushing " << StringToUtf8(PathToString(o_.site))
         << " (newest " << Quoted(newest_) << ") by " << destination_->Describe() << "\n";
    Compare();
    // A dry run returns after Compare, so differing bytes and a stale destination refuse a dry run
    // too.
    if (o_.dryRun) return Plan();
    // Missing files are copied in FilesInOrder's order, each archive before its signature.
    for (const SiteFile& f : missing_) CopyChecked(f, kVersionFileCaching, "");
    PlaceNewest();
    out_ << "pushed: " << copied_.size() << (copied_.size() == 1 ? " file" : " files") << " copied, " << alreadyThere_
         << " already there; qx/newest names " << Quoted(newest_) << ". Nothing on the destination was removed\n";
    return 0;
  }

  // After a failed step: what clients meet now.
  void SayWhatIsThere(std::ostream& err) const {
    // failed_ is set only while a copy runs. An exception outside any copy, with nothing copied
    // yet, therefore leaves the destination as it was.
    if (copied_.empty() && !failed_) {
      err << "  nothing was copied; the destination is as it was\n";
      return;
    }
    err << "  on the destination now:";
    if (copied_.empty()) err << " nothing new from this push";
    for (const std::string& f : copied_) err << "\n    " << f << " (copied and checked whole)";
    if (failed_) err << "\n    " << *failed_ << " (its step failed: not there, or not whole)";
    // When qx/newest's own copy failed, it may still name the old version or already the new one.
    if (failed_ == std::string("qx/newest")) {
      err << "\n  qx/newest names " << Quoted(destinationNewest_.value_or("")) << " or " << Quoted(newest_)
          << " (its copy failed or could not be checked); every version it can name is there whole. Push again\n";
    } else if (!newestPlaced_) {
      err << "\n  qx/newest was not touched" << (destinationNewest_ ? ": it still names " + Quoted(*destinationNewest_)
                                                                   : " (the destination has none)")
          << ", so clients get what they got before. Push again when the cause is fixed; files already there "
             "are not copied again\n";
    } else {
      err << "\n";
    }
  }

 private:
  // The site's own check first: push sends no version a client could not install.
  void CheckSite() {
    std::error_code error;
    if (!fs::is_directory(o_.site, error)) {
      throw PushRefusal({"the site folder " + StringToUtf8(PathToString(o_.site)) + " does not exist or is no folder"});
    }
    const fs::path newestPath = o_.site / "qx" / "newest";
    if (!fs::is_regular_file(newestPath, error)) {
      throw PushRefusal({"the site has no qx/newest: publish a version into it first"});
    }
    std::ostringstream verifyOut, verifyErr;
    // Runs the site's own verify into string streams; only the lines holding "problem:" are passed
    // on as refusal causes.
    if (RunVerify({L"--site", PathToString(o_.site)}, verifyOut, verifyErr) != 0) {
      std::vector<std::string> lines = {"update-publish verify finds problems in the site; clients would meet them:"};
      std::istringstream text(verifyOut.str() + verifyErr.str());
      for (std::string line; std::getline(text, line);) {
        if (line.find("problem:") != std::string::npos) lines.push_back(line);
      }
      throw PushRefusal(lines);
    }
    newest_ = ReadWholeFile(newestPath, kNewestLimit);
    // newest_ holds qx/newest's raw bytes, as the updater reads them, so its version can be sorted
    // last.
    files_ = FilesInOrder(o_.site, BytesToString(newest_));
  }

  // Nothing is replaced: a version file there with other bytes refuses the push.
  void Compare() {
    std::vector<std::string> different;
    for (const SiteFile& f : files_) {
      // kSame is counted and printed, kMissing is queued for copying, and any other answer counts
      // as different bytes.
      const Presence p = destination_->Compare(o_.site, f.path);
      if (p == Presence::kSame) {
        ++alreadyThere_;
        out_ << "  " << f.path << ": already there\n";
      } else if (p == Presence::kMissing) {
        missing_.push_back(f);
      } else {
        different.push_back(f.path);
      }
    }
    if (!different.empty()) {
      std::vector<std::string> lines;
      for (const std::string& f : different) {
        lines.push_back(f + ": the destination holds other bytes under this name");
      }
      lines.push_back("a published version never changes: caches and clients may hold the destination's file, and "
                      "would pair it with the site's. Publish a new version. If no qx/newest ever named that version "
                      "there (a push cut off while it copied), remove those files from the destination and push again");
      throw PushRefusal(lines);
    }
    // qx/newest is compared apart from the version files and only after them, since it is replaced
    // rather than kept.
    newestPresence_ = destination_->Compare(o_.site, "qx/newest");
    if (newestPresence_ == Presence::kSame) {
      destinationNewest_ = newest_;
    } else if (newestPresence_ == Presence::kDifferent) {
      // The destination's differing qx/newest is read for the messages and for the stale-site
      // test.
      destinationNewest_ = destination_->Read("qx/newest", kNewestLimit);
      RefuseAStaleSite();
    }
  }

  // A site that lacks the version clients are offered now is not the one
  // that published it: pushing it would take that release back unseen.
  void RefuseAStaleSite() const {
    // A destination without qx/newest cannot be stale.
    if (!destinationNewest_) return;
    const std::string& there = *destinationNewest_;
    const bool held = std::any_of(files_.begin(), files_.end(), [&there](const SiteFile& f) {
      // A starts-with test: a destination naming "14" is held when the site has any file under
      // "qx/14/".
      return f.path.rfind("qx/" + there + "/", 0) == 0;
    });
    if (held) return;
    throw PushRefusal({"the destination's qx/newest names " + Quoted(there) + ", a version this site does not "
                       "hold: push from the site that published it (a release is taken back with update-publish "
                       "newest in that site)"});
  }

  // Prints what Run would copy, with the same caching, and always returns 0.
  int Plan() {
    for (const SiteFile& f : missing_) {
      out_ << "  " << f.path << ": would be copied (" << Thousands(f.size) << " bytes, Cache-Control: "
           << kVersionFileCaching << ")\n";
    }
    out_ << "  qx/newest: " << NewestChange(true) << "\n"
         << "dry run: " << missing_.size() << (missing_.size() == 1 ? " file" : " files") << " to copy, "
         << alreadyThere_ << " already there\n";
    return 0;
  }

  std::string NewestChange(bool plan) const {
    // When qx/newest already names this version, PlaceNewest leaves it alone.
    if (newestPresence_ == Presence::kSame) return "already names " + Quoted(newest_) + "; left as it is";
    const std::string from = destinationNewest_ ? "from " + Quoted(*destinationNewest_) + " " : "";
    return std::string(plan ? "would be set " : "set ") + from + "to " + Quoted(newest_) + " last (Cache-Control: " +
           kNewestCaching + ")";
  }

  void CopyChecked(const SiteFile& f, const std::string& caching, const std::string& contentType) {
    out_ << "  " << f.path << ": copying " << Thousands(f.size) << " bytes (Cache-Control: " << caching << ") ... "
         << std::flush;
    // Set before the copy, so an exception from Copy or from the check leaves failed_ naming this
    // file for SayWhatIsThere.
    failed_ = f.path;
    destination_->Copy(o_.site, f.path, caching, contentType);
    // Every copy is compared again with the site's file, and a file that is not whole throws
    // before the next copy starts.
    if (destination_->Compare(o_.site, f.path) != Presence::kSame) {
      out_ << "\n";
      throw DestinationError(f.path + " is not whole at the destination after the copy");
    }
    failed_.reset();
    copied_.push_back(f.path);
    out_ << "checked whole there: " << destination_->CheckMade() << "\n";
  }

  void PlaceNewest() {
    // An unchanged qx/newest is not copied, and newestPlaced_ stays false.
    if (newestPresence_ == Presence::kSame) {
      out_ << "  qx/newest: " << NewestChange(false) << "\n";
      return;
    }
    out_ << "  qx/newest: " << NewestChange(false) << "\n";
    // Only qx/newest gets a content type, text/plain; version files are copied with an empty one.
    CopyChecked({"qx/newest", newest_.size()}, kNewestCaching, "text/plain");
    newestPlaced_ = true;
  }

  const PushOptions& o_;
  std::ostream& out_;
  std::string newest_;
  std::vector<SiteFile> files_;
  std::vector<SiteFile> missing_;
  std::unique_ptr<Destination> destination_;
  Presence newestPresence_ = Presence::kMissing;
  std::optional<std::string> destinationNewest_;
  std::vector<std::string> copied_;
  std::optional<std::string> failed_;
  size_t alreadyThere_ = 0;
  bool newestPlaced_ = false;
};

}  // namespace

int RunPush(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  if (std::find(args.begin(), args.end(), String(L"--help")) != args.end()) {
    PrintPushHelp(out);
    return 0;
  }
  const std::optional<PushOptions> options = ParsePushOptions(args, err);
  // A usage error exits with 2, like update-publish's kUsageError.
  if (!options) return 2;
  Push push(*options, out);
  try {
    return push.Run();
  } catch (const PushRefusal& r) {
    // Flushes `out` first, so the step lines already printed come before the error.
    out << std::flush;
    err << "update-publish push: refused; nothing was copied:\n";
    for (const std::string& line : r.Lines()) err << "  " << line << "\n";
  } catch (const std::exception& e) {
    out << std::flush;
    err << "update-publish push: " << e.what() << "\n";
    // Only a failure after the checks reports the destination's state; a refusal means nothing was
    // copied.
    push.SayWhatIsThere(err);
  }
  // Both caught cases end here with exit code 1.
  return 1;
}

}  // namespace publish
