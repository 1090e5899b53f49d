/*
 * Runs the update-publish command. RunPublish hands push, verify, list and newest to their own
 * runners, answers --help, and otherwise parses the options and runs one Publication. A
 * Publication first gathers every refusal at once in Check, so nothing is written while any cause
 * remains. It then prints the warnings and either builds and reads back the archive in a scratch
 * folder (--dry-run) or writes it to the site. On the site each file goes first to a partial name
 * and is moved into place later, with qx/newest written last. Each change is noted in a
 * SiteChanges, which undoes them unless PlaceNewest calls Keep. A Refusal and any other exception
 * both end in kRefused.
 */
#include "publish/publish_command.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "framework/sysutils.h"
#include "publish/compressors.h"
#include "publish/newest_command.h"
#include "publish/newest_file.h"
#include "publish/progress_line.h"
#include "publish/public_key_file.h"
#include "publish/push_command.h"
#include "publish/read_back.h"
#include "publish/release_folder.h"
#include "publish/release_signing.h"
#include "publish/scratch_files.h"
#include "publish/site_changes.h"
#include "publish/site_check.h"
#include "publish/site_file.h"
#include "publish/site_folder.h"
#include "publish/site_verification.h"
#include "publish/thousands.h"
#include "publish/url_check.h"
#include "publish/version_text.h"
#include "publish/zip_writer.h"
#include "signature/directory_check.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// Printed after every usage error: by ParseOptions, and by RunPublish when a subcommand returns
// kUsageError.
constexpr char kUsage[] =
    "usage: update-publish --version TEXT --release DIR --site DIR [--method deflate|stored|lzma]\n"
    "                      [--signing-key KEY.pem] [--allow-unsigned] [--force] [--dry-run]\n"
    "       update-publish verify --site DIR [--public-key PUBLIC.pem]\n"
    "       update-publish verify --url URL [--ca PEM] [--public-key PUBLIC.pem]\n"
    "       update-publish newest --version TEXT --site DIR [--public-key PUBLIC.pem]\n"
    "       update-publish list --site DIR\n"
    "       update-publish push --site DIR --to DEST [--dry-run]\n"
    "       update-publish --help\n";

// Goes to `out` with exit code 0. The last line depends on this build's LZMA support and signing
// backend.
void PrintHelp(std::ostream& out) {
  out << kUsage << "\n"
      << "Publishing writes SITE/qx/TEXT/update.zip from the files of the release folder DIR, reads it back\n"
         "with the updater's own reader and compares every file, then moves it into place and writes\n"
         "SITE/qx/newest last. It refuses, naming every cause, whatever the updater could not install as\n"
         "given; the site is then left as it was.\n"
         "  --version TEXT        the new version text, as clients will read it (e.g. 15 or 1.5)\n"
         "  --release DIR         the files the installation directory is to receive (no subfolders, no links)\n"
         "  --site DIR            the folder the update host serves (it gets qx/ below it)\n"
         "  --method M            deflate (default), stored, or lzma (ZIP method 14, the smallest downloads)\n"
         "  --signing-key KEY     sign with an unencrypted ECDSA P-256 private key in PEM (SEC1 \"EC PRIVATE\n"
         "                        KEY\" or PKCS#8 \"PRIVATE KEY\"): writes qx/TEXT/update.zip.sig and signs\n"
         "                        the archive's central directory in its comment\n"
         "  --allow-unsigned      publish without --signing-key into a site that holds signatures\n"
         "                        (every update.exe built with a signing key refuses such a version)\n"
         "  --force               publish a version that is not higher than the site's qx/newest\n"
         "  --dry-run             make every check and build and read back the archive in a scratch\n"
         "                        folder; write nothing to the site\n"
         "A version already on the site is never published again, with or without --force: its files never\n"
         "change once clients and caches may hold them; publish a new version instead.\n"
         "verify checks the site as a client meets it: qx/newest, its archive entry by entry, the names,\n"
         "the room a client needs, the recorded SHA-256s and, with --public-key, the signature and the directory\n"
         "signature. Exit code 0 when it finds no problem.\n"
         "verify --url checks the live site at the update location URL (the folder that holds newest, e.g.\n"
         "https://updates.example.com/qx/) through the updater's own HTTP client, as update.exe fetches it, and\n"
         "shows each answer's status, size and cache headers; --ca adds a CA certificate (PEM) for this check.\n"
         "newest points qx/newest back at a version already on the site, once it passes verify's checks.\n"
         "list shows every version folder: archive size, method, signed or not, ready for ranges or not, and the\n"
         "newest.\n"
         "Exit codes: 0 done, 1 refused or problems found, 2 wrong arguments.\n"
         "This build: LZMA "
      << (LzmaAvailable() ? "available" : "not available (Debian has no liblzma for MinGW-w64: publish LZMA with the "
                                          "Linux build)")
      << "; signing and signature checks with " << SigningBackend() << ".\n";
}

// Parsed command line of a publish. The presence of --release and --site is tracked only inside
// ParseOptions; hasVersion stays here alongside the version text.
struct Options {
  String version;
  bool hasVersion = false;
  fs::path release;
  fs::path site;
  Method method = Method::kDeflate;
  std::optional<fs::path> signingKey;
  bool force = false;
  bool allowUnsigned = false;
  bool dryRun = false;
};

// A refusal: the lines say what and why; nothing has been written to the site.
class Refusal : public std::runtime_error {
 public:
  // what() is only "refused"; the lines carry the causes and are printed one per line by
  // RunPublish.
  explicit Refusal(std::vector<String> lines) : std::runtime_error("refused"), lines_(std::move(lines)) {}
  const std::vector<String>& Lines() const { return lines_; }

 private:
  std::vector<String> lines_;
};

std::string Utf8(const String& s) { return StringToUtf8(s); }

// Options may come in any order, and a repeated option overwrites the earlier value. A value is
// taken as it stands even when it starts with "--": "--site --force" sets the site to "--force".
std::optional<Options> ParseOptions(const std::vector<String>& args, std::ostream& err) {
  Options o;
  bool hasRelease = false;
  bool hasSite = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == L"--force") {
      o.force = true;
    } else if (a == L"--allow-unsigned") {
      o.allowUnsigned = true;
    } else if (a == L"--dry-run") {
      o.dryRun = true;
    } else if ((a == L"--version" || a == L"--release" || a == L"--site" || a == L"--method" ||
                a == L"--signing-key") &&
               !hasValue) {
      err << "update-publish: " << Utf8(a) << " needs a value\n" << kUsage;
      return std::nullopt;
    } else if (a == L"--version") {
      o.version = args[++i];
      o.hasVersion = true;
    } else if (a == L"--release") {
      o.release = StringToPath(args[++i]);
      hasRelease = true;
    } else if (a == L"--site") {
      o.site = StringToPath(args[++i]);
      hasSite = true;
    } else if (a == L"--signing-key") {
      o.signingKey = StringToPath(args[++i]);
    } else if (a == L"--method") {
      // Method names are matched as UTF-8; on an unknown name the original text is quoted back.
      const std::optional<Method> m = MethodByName(Utf8(args[++i]));
      if (!m) {
        err << "update-publish: unknown method \"" << Utf8(args[i]) << "\"\n" << kUsage;
        return std::nullopt;
      }
      o.method = *m;
    } else {
      err << "update-publish: unknown argument \"" << Utf8(a) << "\"\n" << kUsage;
      return std::nullopt;
    }
  }
  // A missing required option prints only the usage, with no message of its own.
  if (!o.hasVersion || !hasRelease || !hasSite) {
    err << kUsage;
    return std::nullopt;
  }
  return o;
}

// Writes the bytes and syncs before closing, so the file is whole on disk before it is moved into
// place.
void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  OutputFile out(path);
  out.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  out.SyncAndClose();
}

// The site's newest version against the new one; refusal lines, or for
// --force and unreadable texts the warnings in `warnings`.
void CompareWithSite(const Options& o, long double value, std::vector<String>& refusals,
                     std::vector<String>& warnings) {
  // Read as the updater reads it: at most 4 KiB, and only a regular file.
  std::string bytes;
  try {
    // The same 4 KiB limit as the updater, so a qx/newest the updater would reject is caught here
    // too.
    bytes = ReadSiteFile(o.site / "qx" / "newest", kMaxVersionText);
  } catch (const SiteFileError& e) {
    // No qx/newest yet means a first publish: there is nothing to compare with and nothing to warn
    // about.
    if (e.Kind() == SiteEntryKind::kMissing) return;
    // An unreadable qx/newest only warns, since the new one this publish writes replaces it.
    warnings.push_back(L"the site's current qx/newest cannot be read as the updater reads it (" +
                       Utf8ToString(e.what()) + L"); its clients now get the error report, and this release "
                       L"replaces it");
    return;
  }
  // The updater reads the body byte by byte (text/plain without a charset).
  const String current = BytesToString(bytes);
  const std::optional<long double> currentValue = ReadAsUpdaterDoes(current);
  if (!currentValue) {
    warnings.push_back(L"the site's current qx/newest \"" + current + L"\" is no number the updater reads; "
                       L"its clients now get the error report, and this release replaces it");
    return;
  }
  // Only a strictly higher value passes. "1.50" against "1.5" reads 1.5 for both and is refused;
  // "1.10" reads 1.1, below "1.9".
  if (value > *currentValue) return;
  // Each value is formatted with its own text's separator, so the message shows the numbers as
  // their authors wrote them.
  const wchar_t sep = DecimalSeparatorIn(o.version);
  const String comparison = L"version \"" + o.version + L"\" (read as the number " + FormatValue(value, sep) +
                            L") is not higher than the site's current version \"" + current + L"\" (" +
                            FormatValue(*currentValue, DecimalSeparatorIn(current)) +
                            L"); versions are decimal numbers, not dotted sequences";
  const String clients = L"clients with \"" + current + L"\" installed will say \"Keine neue Version\" and never be "
                         L"offered it; only installations below " + FormatValue(value, sep) + L" are offered it";
  // With --force the same text becomes a warning, and publishing goes on.
  if (o.force) {
    warnings.push_back(comparison + L". Publishing anyway (--force): " + clients);
  } else {
    refusals.push_back(comparison + L": " + clients + L". Choose a higher version, or add --force to publish anyway");
  }
}

// The refusals that concern the site as a whole rather than the release.
void CheckSite(const Options& o, bool signing, std::vector<String>& refusals, std::vector<String>& warnings) {
  std::error_code error;
  // Tested only when the release is a folder; a missing one is already refused by CheckArguments.
  if (fs::is_directory(o.release, error) && LiesWithin(o.release, o.site)) {
    refusals.push_back(L"the release folder " + PathToString(o.release) + L" lies inside the site folder " +
                       PathToString(o.site) + L": the update host would serve its files as they are, and "
                       L"publishing would write into the folder it reads; keep the release outside the site");
  }
  // A signed publish never conflicts with signatures already on the site.
  if (signing) return;
  // A build with a key ignores nothing: it refuses any version without a
  // signature. A site that has ever been signed is fetched by such builds.
  const std::vector<fs::path> signatures = SiteSignatures(o.site);
  if (signatures.empty()) return;
  String list;
  // At most three paths are named: five signatures print three, then ", ...".
  for (size_t i = 0; i < signatures.size() && i < 3; ++i) list += (i ? L", " : L"") + PathToString(signatures[i]);
  if (signatures.size() > 3) list += L", ...";
  const String clients = L"the site holds signatures (" + list + L"): every update.exe built with a signing key "
                         L"would refuse this unsigned version with \"unbekannter Fehler :(\" and keep the "
                         L"downloaded update.zip";
  if (o.allowUnsigned) {
    warnings.push_back(clients + L". Publishing unsigned anyway (--allow-unsigned)");
  } else {
    refusals.push_back(clients + L". Publish with --signing-key, or add --allow-unsigned if no build with a "
                       L"signing key is in use");
  }
}

// The archive under a temporary name in `folder`, written from the release
// and read back as the updater reads it; with a signer, its directory signed
// for `version` in its comment. Its size; `totalSize` gets the release's size.
uint64_t BuildArchive(const ReleaseScan& scan, Method method, const String& version, const ReleaseSigner* signer,
                      const fs::path& archivePath, SiteChanges* changes, uint64_t& totalSize, std::ostream& err) {
  // The sum of the release's file sizes, used as the progress line's total and reported in the
  // summary.
  totalSize = 0;
  for (const ReleaseFile& f : scan.files) totalSize += f.size;
  uint64_t archiveSize = 0;
  {
    ProgressLine progress(err, StandardErrorIsTerminal(), "writing the archive", totalSize);
    OutputFile archive(archivePath);
    // Noted right after the file is created, so an exception while writing it still has the file
    // undone.
    if (changes) changes->CreatedFile(archivePath);
    ZipWriter writer(archive);
    writer.OnRead([&progress](uint64_t bytes) { progress.Advance(bytes); });
    for (const ReleaseFile& f : scan.files) {
      InputFile input(f.path);
      writer.AddFile(f.utf8Name, f.stamp, f.size, input, method);
    }
    // Left empty without a signer, which writes no directory signature into the comment.
    ZipWriter::CommentFor commentFor;
    if (signer) {
      // Finish calls this with the central directory's bytes, and its result becomes the archive
      // comment.
      commentFor = [&](const std::string& directory) {
        return signature::DirectorySignatureComment(signer->SignDirectory(version, directory));
      };
    }
    archiveSize = writer.Finish(commentFor);
    archive.SyncAndClose();
  }

  std::vector<String> differences;
  {
    const ScratchFolder scratch(L"qx-publish-");
    // With a signer the read-back also checks the directory signature against this version and the
    // signer's public point.
    const std::optional<DirectoryKey> key =
        signer ? std::optional<DirectoryKey>({version, signer->PublicPoint()}) : std::nullopt;
    // Read back into a scratch folder that lives only for this block.
    differences = ReadBackDifferences(archivePath, scan.files, scratch.Path(), key);
  }
  // Any difference refuses the publish. A header line goes first, and the partial archive is then
  // undone through `changes`.
  if (!differences.empty()) {
    differences.insert(differences.begin(), L"the archive, read back as the updater reads it, differs from the release:");
    throw Refusal(differences);
  }
  return archiveSize;
}

// The URLs are relative to the site root; the signature lines appear only for a signed publish.
void PrintSummary(const Options& o, size_t files, uint64_t totalSize, uint64_t archiveSize, const ReleaseSigner* signer,
                  std::ostream& out) {
  const std::string v = Utf8(o.version);
  out << (o.dryRun ? "dry run: version " + v + " would be published; nothing was written to the site\n"
                   : "published version " + v + "\n")
      << "  files:        " << files << " (" << Thousands(totalSize) << " bytes)\n"
      << "  method:       " << MethodName(o.method) << "\n"
      << "  archive size: " << Thousands(archiveSize) << " bytes\n"
      << "  newest URL:   /qx/newest\n"
      << "  archive URL:  /qx/" << v << "/update.zip\n";
  if (signer) {
    out << "  signature:    /qx/" << v << "/update.zip.sig\n"
        << "  signing key:  SHA-256 " << KeyFingerprint(signer->PublicPoint()) << "\n";
  }
}

// One publish, as named steps. The steps that write to the site note each
// change in `changes_`; when a step fails, the publication ends and its
// changes are undone, the last first, so that the site is as it was.
class Publication {
 public:
  // The version text becomes a path component under qx/.
  Publication(const Options& o, std::ostream& out, std::ostream& err)
      : o_(o), out_(out), err_(err), qx_(o.site / "qx"), versionFolder_(qx_ / StringToPath(o.version)) {}

  // Check throws before anything is written, and the warnings are printed only once no refusal
  // remains. The write steps must keep this order: archive, signature, both moved into place,
  // qx/newest last.
  int Run() {
    Check();
    Warn();
    if (o_.dryRun) {
      BuildInScratch();
    } else {
      RemoveLeftovers();
      WriteArchive();
      WriteSignature();
      PlaceArchive();
      PlaceNewest();
    }
    PrintSummary(o_, scan_.files.size(), totalSize_, archiveSize_, signer_.get(), out_);
    return kPublished;
  }

 private:
  // Every refusal at once, about the arguments, the release and the site.
  void Check() {
    // Refusals about the arguments come first, then the release's problems, then the site's.
    std::vector<String> refusals;
    CheckArguments(refusals);
    std::error_code error;
    if (fs::is_directory(o_.release, error)) {
      scan_ = ScanReleaseFolder(o_.release);
      refusals.insert(refusals.end(), scan_.problems.begin(), scan_.problems.end());
      // An empty release with no other problem is refused on its own, since the archive would hold
      // nothing.
      if (scan_.files.empty() && scan_.problems.empty()) refusals.push_back(L"the release folder holds no files");
    }
    if (fs::is_directory(o_.site, error)) {
      // The site comparison runs only for a version that reads as a number.
      if (const std::optional<long double> value = ReadAsUpdaterDoes(o_.version)) {
        CompareWithSite(o_, *value, refusals, warnings_);
      }
      // Signing counts from the option alone, even when the key failed to load, because that
      // failure is already a refusal.
      CheckSite(o_, o_.signingKey.has_value(), refusals, warnings_);
      CheckVersionFolder(refusals);
    }
    if (!refusals.empty()) throw Refusal(refusals);
  }

  // A version once on the site never changes: clients and caches may hold
  // its files, and a new archive beside an old signature (or the reverse)
  // fails everywhere. A folder that holds only what an interrupted publish
  // left was never named by qx/newest and is taken over.
  void CheckVersionFolder(std::vector<String>& refusals) {
    // Skipped when the version text has problems, which CheckArguments already reports.
    if (!VersionTextProblems(o_.version).empty()) return;
    const SiteEntryKind kind = KindOfSiteEntry(versionFolder_);
    if (kind == SiteEntryKind::kMissing) return;
    if (kind == SiteEntryKind::kFolder) {
      bool onlyLeftovers = true;
      std::error_code error;
      // Any entry that is not a regular file with a partial name means a real version. An
      // iteration error also refuses, while an empty folder is taken over.
      for (fs::directory_iterator it(versionFolder_, error), end; !error && it != end; it.increment(error)) {
        if (!IsPartialName(PathToString(it->path().filename())) ||
            KindOfSiteEntry(it->path()) != SiteEntryKind::kFile) {
          onlyLeftovers = false;
        }
      }
      if (onlyLeftovers && !error) return;
    }
    refusals.push_back(L"qx/" + o_.version + L" already exists on the site: a published version never changes "
                       L"(clients and caches may hold its files, and a new archive could meet an old signature); "
                       L"publish the release as a new, higher version. To point clients back at a version "
                       L"already on the site: update-publish newest --version V --site DIR");
  }

  void CheckArguments(std::vector<String>& refusals) {
    for (const String& p : VersionTextProblems(o_.version)) {
      refusals.push_back(L"version \"" + o_.version + L"\": " + p);
    }
    std::error_code error;
    if (!fs::is_directory(o_.release, error)) {
      refusals.push_back(L"the release folder " + PathToString(o_.release) + L" does not exist or is no folder");
    }
    if (!fs::is_directory(o_.site, error)) {
      refusals.push_back(L"the site folder " + PathToString(o_.site) + L" does not exist or is no folder");
    }
    if (o_.method == Method::kLzma && !LzmaAvailable()) {
      refusals.push_back(L"this build of update-publish cannot write LZMA (it was built without liblzma, which Debian "
                         L"has not for MinGW-w64); use --method deflate or stored, or the Linux build");
    }
    if (!o_.signingKey) return;
    try {
      // Loading the key here lets a key error join the other refusals instead of ending the
      // checks.
      signer_ = ReleaseSigner::FromKeyFile(*o_.signingKey);
    } catch (const SigningKeyError& e) {
      refusals.push_back(Utf8ToString(e.what()));
    }
  }

  void Warn() {
    // DecimalSeparatorIn gives a zero character when the text has no separator, which skips the
    // warning. For "1.5" sep is '.' and other is ','.
    if (const wchar_t sep = DecimalSeparatorIn(o_.version)) {
      const wchar_t other = sep == L'.' ? L',' : L'.';
      warnings_.push_back(L"the version \"" + o_.version + L"\" holds the decimal separator \"" + String(1, sep) +
                          L"\": the updater reads it with the separator of each user's regional settings, so users "
                          L"whose settings use \"" + String(1, other) + L"\" get the error report \"'" + o_.version +
                          L"' ist kein gültiger Gleitkommawert.\" instead of the update. A version without a "
                          L"separator (such as \"15\") reads the same everywhere");
    }
    // Prints every warning, including those CheckSite and CompareWithSite collected during Check.
    for (const String& w : warnings_) err_ << "update-publish: warning: " << Utf8(w) << "\n";
  }

  // --dry-run: the same archive, signature and read-back, in a folder of its own.
  void BuildInScratch() {
    const ScratchFolder scratch(L"qx-publish-dry-");
    const fs::path archive = scratch.Path() / "update.zip";
    // No SiteChanges is passed, because nothing here touches the site.
    archiveSize_ = BuildArchive(scan_, o_.method, o_.version, signer_.get(), archive, nullptr, totalSize_, err_);
    // The signature is made only to prove the key signs this archive, and it is discarded.
    if (signer_) signer_->SignArchive(o_.version, archive);
    // Leftovers are only reported here; RemoveLeftovers deletes them in a real publish.
    for (const fs::path& p : LeftoverPartials(o_.site)) {
      err_ << "update-publish: note: a publish would remove " << Utf8(PathToString(p))
           << ", left by a publish that was interrupted\n";
    }
  }

  // Temporary files of a publish that was killed; nothing refers to them.
  // Two publishes into one site at the same time are not supported.
  void RemoveLeftovers() {
    for (const fs::path& p : LeftoverPartials(o_.site)) {
      std::error_code ignored;
      // A leftover that cannot be removed is passed over silently, and only removals that succeed
      // are reported. These removals are not noted in changes_ and are never undone.
      if (fs::remove(p, ignored)) {
        err_ << "update-publish: removed " << Utf8(PathToString(p)) << ", left by a publish that was interrupted\n";
      }
    }
  }

  // Everything goes first to names no client asks for; the archive is read
  // back before it takes its place, and qx/newest moves last.
  void WriteArchive() {
    changes_.CreateFolder(qx_);
    changes_.CreateFolder(versionFolder_);
    // The archive is built under a partial name beside its final one, so no client can fetch it
    // before the read-back passes.
    archivePartial_ = PartialNameBeside(versionFolder_ / "update.zip");
    archiveSize_ = BuildArchive(scan_, o_.method, o_.version, signer_.get(), archivePartial_, &changes_, totalSize_,
                                err_);
  }

  // The signature takes the archive's way: a name no client asks for, synced,
  // then moved into place before qx/newest names the version.
  void WriteSignature() {
    if (!signer_) return;
    // Signs the partial archive, which is byte for byte the file that takes the final name.
    const std::string der = signer_->SignArchive(o_.version, archivePartial_);
    signaturePartial_ = PartialNameBeside(versionFolder_ / "update.zip.sig");
    // Noted before the write, so a failing write still has the partial file undone.
    changes_.CreatedFile(signaturePartial_);
    WriteWholeFile(signaturePartial_, der);
  }

  // The signature takes its place before the archive: a client that finds
  // the archive finds its signature beside it.
  void PlaceArchive() {
    if (signer_) changes_.MoveIntoPlace(signaturePartial_, versionFolder_ / "update.zip.sig");
    changes_.MoveIntoPlace(archivePartial_, versionFolder_ / "update.zip");
    // Both folders are synced so the renames are on disk before qx/newest names the version.
    SyncDirectory(versionFolder_);
    SyncDirectory(qx_);
  }

  // The one step that makes the release the clients' one; once it is done
  // the publish is complete and nothing is undone.
  void PlaceNewest() {
    WriteNewest(qx_, o_.version);
    // Keep runs only after WriteNewest returns; if WriteNewest throws, every earlier change is
    // undone.
    changes_.Keep();
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  const fs::path qx_;
  const fs::path versionFolder_;
  ReleaseScan scan_;
  std::unique_ptr<ReleaseSigner> signer_;
  std::vector<String> warnings_;
  fs::path archivePartial_;
  fs::path signaturePartial_;
  uint64_t totalSize_ = 0;
  uint64_t archiveSize_ = 0;
  SiteChanges changes_;  // last, so that it undoes while the rest still stands
};

}  // namespace

int RunPublish(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  // Push is dispatched before the --help scan, so "push --help" shows push's own help.
  if (!args.empty() && args[0] == L"push") return RunPush({args.begin() + 1, args.end()}, out, err);
  for (const String& a : args) {
    // --help anywhere else, even after verify, list or newest, prints the main help and exits 0.
    if (a == L"--help" || a == L"-h") {
      PrintHelp(out);
      return kPublished;
    }
  }
  if (!args.empty() && (args[0] == L"verify" || args[0] == L"list" || args[0] == L"newest")) {
    const std::vector<String> rest(args.begin() + 1, args.end());
    int code = 0;
    if (args[0] == L"newest") {
      code = RunNewest(rest, out, err);
    } else if (args[0] == L"list") {
      code = RunList(rest, out, err);
    } else if (std::find(rest.begin(), rest.end(), L"--url") != rest.end()) {
      code = RunVerifyUrl(rest, out, err);
    } else {
      code = RunVerify(rest, out, err);
    }
    if (code == kUsageError) err << kUsage;
    return code;
  }
  const std::optional<Options> options = ParseOptions(args, err);
  if (!options) return kUsageError;
  try {
    return Publication(*options, out, err).Run();
  } catch (const Refusal& r) {
    err << "update-publish: refused; nothing was written to the site:\n";
    for (const String& line : r.Lines()) err << "  " << Utf8(line) << "\n";
  } catch (const std::exception& e) {
    err << "update-publish: " << e.what() << "; the site is as it was\n";
  }
  // Both caught cases end here with kRefused.
  return kRefused;
}

}  // namespace publish
