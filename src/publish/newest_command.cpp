/*
 * Runs "newest". It parses the arguments and requires the version folder to exist on the site. It
 * then runs verify's checks over that folder and only after that rewrites qx/newest. The old
 * content of qx/newest is read first, so the output can say what it named before. It also notes
 * when the new version reads lower than the old one. Exit codes are 2 for bad arguments, 1 for a
 * refusal or a failed write, and 0 otherwise.
 */
#include "publish/newest_command.h"

#include <optional>
#include <sstream>

#include "publish/newest_file.h"
#include "publish/release_files.h"
#include "publish/site_check.h"
#include "publish/site_file.h"
#include "publish/site_verification.h"
#include "publish/version_text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// Turns text into UTF-8 for the byte streams out and err.
std::string Utf8(const String& s) { return StringToUtf8(s); }

struct NewestArgs {
  String version;
  fs::path site;
  std::optional<fs::path> publicKey;
};

// Every argument is a flag followed by its value, and a repeated flag keeps its last value.
// --public-key may be left out.
std::optional<NewestArgs> ParseNewestArgs(const std::vector<String>& args, std::ostream& err) {
  NewestArgs o;
  bool hasVersion = false;
  bool hasSite = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    if (a != L"--version" && a != L"--site" && a != L"--public-key") {
      err << "update-publish newest: unknown argument \"" << Utf8(a) << "\"\n";
      return std::nullopt;
    }
    // A flag given as the last argument has no value.
    if (i + 1 >= args.size()) {
      err << "update-publish newest: " << Utf8(a) << " needs a value\n";
      return std::nullopt;
    }
    const String& value = args[++i];
    if (a == L"--version") {
      o.version = value;
      hasVersion = true;
    } else if (a == L"--site") {
      o.site = StringToPath(value);
      hasSite = true;
    } else {
      o.publicKey = StringToPath(value);
    }
  }
  if (!hasVersion || !hasSite) {
    err << "update-publish newest: --version and --site are needed\n";
    return std::nullopt;
  }
  return o;
}

}  // namespace

int RunNewest(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  const std::optional<NewestArgs> o = ParseNewestArgs(args, err);
  if (!o) return 2;
  const fs::path qx = o->site / "qx";
  const fs::path folder = qx / StringToPath(o->version);
  // Both a version text without problems and an existing folder qx/V are required before anything
  // else is checked.
  if (!VersionTextProblems(o->version).empty() || KindOfSiteEntry(folder) != SiteEntryKind::kFolder) {
    err << "update-publish newest: refused; qx/newest was not changed: the site " << Utf8(PathToString(o->site))
        << " holds no version folder qx/" << Utf8(o->version)
        << "; newest points only at a version already published there\n";
    return 1;
  }
  std::optional<String> current;
  try {
    // A missing or unreadable qx/newest is no error: current stays empty and the write still goes
    // ahead.
    current = BytesToString(ReadSiteFile(qx / "newest", kMaxVersionText));
  } catch (const SiteFileError&) {
  }
  // Clients get this version from the moment qx/newest names it: the
  // checks of verify first, all of them.
  std::ostringstream report;
  // The problem count decides. When it is nonzero, the report goes to err with the refusal; when
  // it is zero, the report goes to out.
  if (const int problems = VerifySiteVersion(o->site, o->version, o->publicKey, report)) {
    err << "update-publish newest: refused; qx/newest was not changed: qx/" << Utf8(o->version)
        << " does not pass verify's checks (" << problems << (problems == 1 ? " problem" : " problems") << "):\n"
        << report.str();
    return 1;
  }
  out << report.str();
  // When qx/newest already names this version, nothing is written and the exit code is still 0.
  if (current && *current == o->version) {
    out << "qx/newest already names " << Utf8(o->version) << "; nothing was changed\n";
    return 0;
  }
  try {
    WriteNewest(qx, o->version);
  } catch (const PublishFileError& e) {
    err << "update-publish newest: " << e.what() << "; qx/newest is as it was\n";
    return 1;
  }
  out << "qx/newest now names " << Utf8(o->version);
  if (current) out << " (it named " << Quoted(*current) << ")";
  out << "\n";
  const std::optional<long double> value = ReadAsUpdaterDoes(o->version);
  const std::optional<long double> before = current ? ReadAsUpdaterDoes(*current) : std::nullopt;
  // Compares the values the updater reads. Moving from 1.3 to 1.2 gives 1.2 < 1.3, so the note
  // appears; if either text does not read as a number, no note is written.
  if (value && before && *value < *before) {
    out << "note: installations of " << Utf8(*current) << " keep it: the updater offers " << Utf8(o->version)
        << " only to installations below it. To bring them off " << Utf8(*current)
        << ", publish the fixed release as a new, higher version\n";
  }
  return 0;
}

}  // namespace publish
