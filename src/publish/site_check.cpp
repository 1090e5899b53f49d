/*
 * Implements the read-only verify and list commands over a site folder. RunVerify and
 * VerifySiteVersion drive a FolderVerification, which reads qx/newest, the version folder's
 * update.zip and update.zip.sig, and the leftovers of interrupted publishes, and reports each
 * finding to a SiteVerification built on out. RunList walks every version folder itself and prints
 * one aligned row per version. Names are classed with KindOfSiteEntry or read through
 * ReadSiteFile, so links, FIFOs and devices are reported instead of opened.
 */
#include "publish/site_check.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "archive/zip_archive.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/site_file.h"
#include "publish/site_folder.h"
#include "publish/range_readiness.h"
#include "publish/site_verification.h"
#include "publish/thousands.h"
#include "publish/version_text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const String& s) { return StringToUtf8(s); }

struct SiteArgs {
  fs::path site;
  std::optional<fs::path> publicKey;
};

// Every argument must be --site or, when takesKey, --public-key, each followed by its value; a
// repeated option keeps its last value. On any error a message goes to err and nullopt comes back,
// which the callers turn into exit code 2.
std::optional<SiteArgs> ParseSiteArgs(const std::vector<String>& args, bool takesKey, const char* command,
                                      std::ostream& err) {
  SiteArgs o;
  bool hasSite = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool isOption = args[i] == L"--site" || (takesKey && args[i] == L"--public-key");
    if (!isOption) {
      err << "update-publish " << command << ": unknown argument \"" << Utf8(args[i]) << "\"\n";
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      err << "update-publish " << command << ": " << Utf8(args[i]) << " needs a value\n";
      return std::nullopt;
    }
    if (args[i] == L"--site") {
      o.site = StringToPath(args[++i]);
      hasSite = true;
    } else {
      o.publicKey = StringToPath(args[++i]);
    }
  }
  if (!hasSite) {
    err << "update-publish " << command << ": --site is needed\n";
    return std::nullopt;
  }
  return o;
}

// Gives 0 when the size cannot be read, so the row shows 0 bytes instead of failing.
uint64_t SizeOf(const fs::path& p) {
  std::error_code error;
  const uintmax_t size = fs::file_size(p, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The site's files as clients meet them, from a site folder.
class FolderVerification {
 public:
  // v is held by reference and must outlive this object.
  FolderVerification(SiteVerification& v, const fs::path& site) : v_(v), site_(site) {}

  // qx/newest as the updater reads it; nullopt when clients cannot use it.
  std::optional<String> Newest() {
    std::string bytes;
    try {
      bytes = ReadSiteFile(site_ / "qx" / "newest", kMaxVersionText);
    } catch (const SiteFileError& e) {
      // kFile here means a regular file that was too long or could not be read; every other kind
      // means the name is no regular file.
      if (e.Kind() == SiteEntryKind::kMissing) {
        v_.Problem("qx/newest is missing: every client shows the error report of a failed version check");
      } else if (e.Kind() == SiteEntryKind::kFile) {
        v_.Problem(std::string("qx/newest cannot be used: ") + e.what() + "; the updater takes at most 4 KiB and "
                   "shows \"Die Antwort des Update-Servers ist zu groß.\"");
      } else {
        v_.Problem("qx/newest is " + SiteEntryKindWords(e.Kind()) + ", not a regular file: a site holds only "
                   "files that update-publish wrote; replace it by publishing or with update-publish newest");
      }
      return std::nullopt;
    }
    // The updater reads the body byte by byte (text/plain without a charset).
    return v_.VersionText(BytesToString(bytes));
  }

  // A name below qx/<version>/ that verify opens: only a regular file.
  bool RegularFile(const String& version, const fs::path& path, const char* name, const std::string& whenMissing) {
    const std::string shown = "qx/" + Utf8(version) + "/" + name;
    const SiteEntryKind kind = KindOfSiteEntry(path);
    // Only a regular file passes; an empty whenMissing leaves a missing file unreported, but any
    // other kind is still a problem.
    if (kind == SiteEntryKind::kFile) return true;
    if (kind == SiteEntryKind::kMissing) {
      if (!whenMissing.empty()) v_.Problem(shown + " is missing: " + whenMissing);
    } else {
      v_.Problem(shown + " is " + SiteEntryKindWords(kind) + ", not a regular file; update-publish does not open it");
    }
    return false;
  }

  void Version(const String& version, const std::optional<fs::path>& keyFile) {
    const fs::path folder = site_ / "qx" / StringToPath(version);
    const SiteEntryKind kind = KindOfSiteEntry(folder);
    // A linked version folder stops the check; a missing folder or one of another kind goes on,
    // and RegularFile then reports update.zip as missing.
    if (kind == SiteEntryKind::kLink) {
      v_.Problem("qx/" + Utf8(version) + " is a symbolic link, not a folder of the site; update-publish does not "
                 "follow it");
      return;
    }
    const fs::path archive = folder / "update.zip";
    const bool archiveThere = RegularFile(version, archive, "update.zip", "clients are offered " + Utf8(version) +
                                          ", fail to download it and show \"unbekannter Fehler :(\"");
    if (archiveThere) v_.Archive(version, archive);
    // The signature is checked even without an archive, so a missing or wrong-kind update.zip.sig
    // is still reported.
    Signature(version, archive, archiveThere, keyFile);
  }

  void Signature(const String& version, const fs::path& archive, bool archiveThere,
                 const std::optional<fs::path>& keyFile) {
    const fs::path sig = archive.parent_path() / "update.zip.sig";
    const std::string shown = "qx/" + Utf8(version) + "/update.zip.sig";
    // Without a key the signature cannot be checked: only its presence and kind are reported, and
    // a missing one is a problem only when the site holds signatures elsewhere.
    if (!keyFile) {
      const SiteEntryKind kind = KindOfSiteEntry(sig);
      if (kind != SiteEntryKind::kMissing) {
        if (RegularFile(version, sig, "update.zip.sig", {})) {
          v_.Line("signature:", shown + " is there; not checked (give --public-key to check it)");
        }
        return;
      }
      const std::vector<fs::path> others = SiteSignatures(site_);
      if (!others.empty()) {
        v_.Problem(Utf8(version) + " is unsigned, but the site holds signatures (" + Utf8(PathToString(others[0])) +
                   (others.size() > 1 ? ", ..." : "") + "): every update.exe built with a signing key refuses it");
      } else {
        v_.Line("signature:", "none (the site is unsigned; builds with a signing key would refuse it)");
      }
      return;
    }
    // A key that cannot be loaded ends the check here.
    const std::optional<signature::PublicKey> key = v_.Key(*keyFile);
    if (!key) return;
    if (archiveThere) CheckDirectorySignature(v_, version, archive, *key);
    if (!RegularFile(version, sig, "update.zip.sig",
                     "every update.exe built with the key SHA-256 " + KeyFingerprint(*key) + " refuses " +
                         Utf8(version))) {
      return;
    }
    // With no archive, the signature has nothing to be checked against.
    if (!archiveThere) return;
    std::string der;
    try {
      // Capped at kMaxSignature bytes; a longer or unreadable file comes back as a SiteFileError.
      der = ReadSiteFile(sig, kMaxSignature);
    } catch (const SiteFileError& e) {
      v_.Problem(shown + " cannot be used: " + e.what() + "; builds with a signing key show \"unbekannter Fehler :(\"");
      return;
    }
    v_.SignatureBytes(version, der, archive, *key);
  }

  void Leftovers() {
    for (const fs::path& p : LeftoverPartials(site_)) {
      // Reported as notes, not problems, so leftovers alone do not change the result.
      v_.Line("note:", Utf8(PathToString(p)) + " was left by an interrupted publish; the next publish removes it");
    }
  }

 private:
  SiteVerification& v_;
  fs::path site_;
};

}  // namespace

int RunVerify(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  const std::optional<SiteArgs> o = ParseSiteArgs(args, true, "verify", err);
  // Exit codes are 2 for wrong arguments, 1 for a site that is no folder, and otherwise whatever
  // Finish returns.
  if (!o) return 2;
  std::error_code error;
  if (!fs::is_directory(o->site, error)) {
    err << "update-publish verify: the site folder " << Utf8(PathToString(o->site)) << " does not exist or is no folder\n";
    return 1;
  }
  out << "verifying " << Utf8(PathToString(o->site)) << " as a client meets it:\n";
  SiteVerification v(out);
  FolderVerification folder(v, o->site);
  try {
    // The version folder is checked only when qx/newest names a usable version; leftovers are
    // listed either way.
    if (const std::optional<String> version = folder.Newest()) folder.Version(*version, o->publicKey);
    folder.Leftovers();
  } catch (const std::exception& e) {
    v.Problem(std::string("the check could not be finished: ") + e.what());
  }
  return v.Finish();
}

int VerifySiteVersion(const fs::path& site, const String& version, const std::optional<fs::path>& publicKey,
                      std::ostream& out) {
  SiteVerification v(out);
  FolderVerification folder(v, site);
  try {
    // The given version text goes through the same VersionText check that qx/newest gets in
    // verify; the caller gets the problem count, not an exit code.
    if (v.VersionText(version)) folder.Version(version, publicKey);
  } catch (const std::exception& e) {
    v.Problem(std::string("the check could not be finished: ") + e.what());
  }
  return v.Problems();
}

int RunList(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  const std::optional<SiteArgs> o = ParseSiteArgs(args, false, "list", err);
  if (!o) return 2;
  std::error_code error;
  if (!fs::is_directory(o->site / "qx", error)) {
    err << "update-publish list: " << Utf8(PathToString(o->site / "qx")) << " does not exist or is no folder\n";
    return 1;
  }
  String newest;
  std::string newestProblem;
  try {
    newest = BytesToString(ReadSiteFile(o->site / "qx" / "newest", kMaxVersionText));
  } catch (const SiteFileError& e) {
    // A missing file, or a regular one that is too long or unreadable, leaves newest empty and is
    // later shown as missing or unreadable; any other kind becomes a problem.
    if (e.Kind() != SiteEntryKind::kMissing && e.Kind() != SiteEntryKind::kFile) {
      newestProblem = SiteEntryKindWords(e.Kind());
    }
  }
  // Versions in the order the updater compares them; names it cannot read last.
  struct Row {
    String name;
    std::optional<long double> value;
  };
  std::vector<Row> rows;
  std::vector<std::string> problems;
  for (const fs::path& folder : VersionFolders(o->site)) {
    const String name = PathToString(folder.filename());
    // Linked version folders are left out of the rows and counted as problems.
    if (KindOfSiteEntry(folder) == SiteEntryKind::kLink) {
      problems.push_back("qx/" + Utf8(name) + " is a symbolic link, not a folder of the site; not listed");
      continue;
    }
    rows.push_back({name, ReadAsUpdaterDoes(name)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Rows with a value come first, in ascending order; rows with equal values, and the rows
    // without a value, are ordered by name.
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value && *a.value != *b.value) return *a.value < *b.value;
    return a.name < b.name;
  });
  out << "version       archive bytes  method          signature  ranges\n";
  bool newestListed = false;
  for (const Row& row : rows) {
    const fs::path folder = o->site / "qx" / StringToPath(row.name);
    const fs::path archive = folder / "update.zip";
    std::string size = "-";
    std::string method = "no update.zip";
    std::string ranges = "-";
    const SiteEntryKind kind = KindOfSiteEntry(archive);
    if (kind == SiteEntryKind::kFile) {
      size = Thousands(SizeOf(archive));
      archive::ZipArchive unzipper;
      // An archive that cannot be opened is shown as unreadable but is not counted as a problem.
      try {
        unzipper.Open(PathToString(fs::absolute(archive)));
        method = Methods(unzipper);
        ranges = RangeReadinessWords(unzipper);
        unzipper.Close();
      } catch (const archive::ArchiveError&) {
        method = "unreadable";
      }
    } else if (kind != SiteEntryKind::kMissing) {
      method = "not a file";
      problems.push_back("qx/" + Utf8(row.name) + "/update.zip is " + SiteEntryKindWords(kind) +
                         ", not a regular file; not opened");
    }
    const SiteEntryKind sigKind = KindOfSiteEntry(folder / "update.zip.sig");
    if (sigKind != SiteEntryKind::kMissing && sigKind != SiteEntryKind::kFile) {
      problems.push_back("qx/" + Utf8(row.name) + "/update.zip.sig is " + SiteEntryKindWords(sigKind) +
                         ", not a regular file");
    }
    std::string line = Utf8(row.name);
    // Each resize pads to the next column start (14, 45, 56), or adds one space when the text
    // already reaches it, to match the header above.
    line.resize(std::max<size_t>(line.size() + 1, 14), ' ');
    // Right-aligns the size in 13 characters: a 5-character size gets 8 spaces before it.
    std::string sizeColumn(size.size() < 13 ? 13 - size.size() : 0, ' ');
    line += sizeColumn + size + "  ";
    line += method;
    line.resize(std::max<size_t>(line.size() + 1, 45), ' ');
    // Only a regular update.zip.sig counts as signed; any other kind prints unsigned and is
    // counted as a problem above.
    line += sigKind == SiteEntryKind::kFile ? "signed" : "unsigned";
    line.resize(std::max<size_t>(line.size() + 1, 56), ' ');
    line += ranges;
    // The folder name must equal the text of qx/newest exactly.
    if (row.name == newest) {
      line += "   <- newest";
      newestListed = true;
    }
    out << line << "\n";
  }
  // Only a qx/newest of the wrong kind is a problem; a missing one, or one naming no folder, is
  // printed as information.
  if (!newestProblem.empty()) {
    problems.push_back("qx/newest is " + newestProblem + ", not a regular file; not read");
  } else if (newest.empty()) {
    out << "qx/newest: missing or unreadable\n";
  } else if (!newestListed) {
    out << "qx/newest: " << Quoted(newest) << ", which names no version folder\n";
  }
  for (const fs::path& p : LeftoverPartials(o->site)) {
    out << "left by an interrupted publish: " << Utf8(PathToString(p)) << "\n";
  }
  for (const std::string& p : problems) out << "problem: " << p << "\n";
  // Leftovers and the qx/newest notes do not affect the exit code; only the collected problems
  // make it 1.
  return problems.empty() ? 0 : 1;
}

}  // namespace publish
