#include "publish/publish_command.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "framework/sysutils.h"
#include "publish/compressors.h"
#include "publish/progress_line.h"
#include "publish/read_back.h"
#include "publish/release_folder.h"
#include "publish/public_key_file.h"
#include "publish/release_signing.h"
#include "publish/scratch_files.h"
#include "publish/site_check.h"
#include "publish/site_folder.h"
#include "publish/thousands.h"
#include "publish/version_text.h"
#include "publish/zip_writer.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: update-publish --version TEXT --release DIR --site DIR [--method deflate|stored|lzma]\n"
    "                      [--signing-key KEY.pem] [--allow-unsigned] [--force] [--dry-run]\n"
    "       update-publish verify --site DIR [--public-key PUBLIC.pem]\n"
    "       update-publish list --site DIR\n"
    "       update-publish --help\n";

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
         "                        KEY\" or PKCS#8 \"PRIVATE KEY\"): writes qx/TEXT/update.zip.sig\n"
         "  --allow-unsigned      publish without --signing-key into a site that holds signatures\n"
         "                        (every update.exe built with a signing key refuses such a version)\n"
         "  --force               publish a version that is not higher than the site's qx/newest\n"
         "  --dry-run             make every check and build and read back the archive in a scratch\n"
         "                        folder; write nothing to the site\n"
         "verify checks the site as a client meets it: qx/newest, its archive entry by entry, the names,\n"
         "the room a client needs and, with --public-key, the signature. Exit code 0 when it finds no problem.\n"
         "list shows every version folder: archive size, method, signed or not, and the newest.\n"
         "Exit codes: 0 done, 1 refused or problems found, 2 wrong arguments.\n"
         "This build: LZMA "
      << (LzmaAvailable() ? "available" : "not available (Debian has no liblzma for MinGW-w64: publish LZMA with the "
                                          "Linux build)")
      << "; signing and signature checks with " << SigningBackend() << ".\n";
}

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
  explicit Refusal(std::vector<String> lines) : std::runtime_error("refused"), lines_(std::move(lines)) {}
  const std::vector<String>& Lines() const { return lines_; }

 private:
  std::vector<String> lines_;
};

std::string Utf8(const String& s) { return StringToUtf8(s); }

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
  if (!o.hasVersion || !hasRelease || !hasSite) {
    err << kUsage;
    return std::nullopt;
  }
  return o;
}

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  OutputFile out(path);
  out.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  out.SyncAndClose();
}

// The site's newest version against the new one; refusal lines, or for
// --force and unreadable texts the warnings in `warnings`.
void CompareWithSite(const Options& o, long double value, std::vector<String>& refusals,
                     std::vector<String>& warnings) {
  const fs::path newestPath = o.site / "qx" / "newest";
  std::error_code error;
  if (!fs::exists(newestPath, error)) return;
  // The updater reads the body byte by byte (text/plain without a charset).
  const String current = BytesToString(ReadWholeFile(newestPath));
  const std::optional<long double> currentValue = ReadAsUpdaterDoes(current);
  if (!currentValue) {
    warnings.push_back(L"the site's current qx/newest \"" + current + L"\" is no number the updater reads; "
                       L"its clients now get the error report, and this release replaces it");
    return;
  }
  if (value > *currentValue) return;
  const wchar_t sep = DecimalSeparatorIn(o.version);
  const String comparison = L"version \"" + o.version + L"\" (read as the number " + FormatValue(value, sep) +
                            L") is not higher than the site's current version \"" + current + L"\" (" +
                            FormatValue(*currentValue, DecimalSeparatorIn(current)) +
                            L"); versions are decimal numbers, not dotted sequences";
  const String clients = L"clients with \"" + current + L"\" installed will say \"Keine neue Version\" and never be "
                         L"offered it; only installations below " + FormatValue(value, sep) + L" are offered it";
  if (o.force) {
    warnings.push_back(comparison + L". Publishing anyway (--force): " + clients);
  } else {
    refusals.push_back(comparison + L": " + clients + L". Choose a higher version, or add --force to publish anyway");
  }
}

// Undoes what a publishing that went wrong has written to the site.
class SiteChanges {
 public:
  void CreatedFolder(const fs::path& p) { folders_.push_back(p); }
  void CreatedFile(const fs::path& p) { files_.push_back(p); }
  void Keep() {
    folders_.clear();
    files_.clear();
  }
  ~SiteChanges() {
    std::error_code ignored;
    for (const fs::path& f : files_) fs::remove(f, ignored);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ignored);
  }

 private:
  std::vector<fs::path> folders_;
  std::vector<fs::path> files_;
};

void CreateFolder(const fs::path& p, SiteChanges& changes) {
  std::error_code error;
  if (fs::is_directory(p, error)) return;
  if (!fs::create_directory(p, error)) throw PublishFileError("cannot create the folder " + p.string() + ": " + error.message());
  changes.CreatedFolder(p);
}

// The refusals that concern the site as a whole rather than the release.
void CheckSite(const Options& o, bool signing, std::vector<String>& refusals, std::vector<String>& warnings) {
  std::error_code error;
  if (fs::is_directory(o.release, error) && LiesWithin(o.release, o.site)) {
    refusals.push_back(L"the release folder " + PathToString(o.release) + L" lies inside the site folder " +
                       PathToString(o.site) + L": the update host would serve its files as they are, and "
                       L"publishing would write into the folder it reads; keep the release outside the site");
  }
  if (signing) return;
  // A build with a key ignores nothing: it refuses any version without a
  // signature. A site that has ever been signed is fetched by such builds.
  const std::vector<fs::path> signatures = SiteSignatures(o.site);
  if (signatures.empty()) return;
  String list;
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
// and read back as the updater reads it. Its size; `totalSize` gets the
// release's size.
uint64_t WriteArchive(const ReleaseScan& scan, Method method, const fs::path& archivePath, SiteChanges* changes,
                      uint64_t& totalSize, std::ostream& err) {
  totalSize = 0;
  for (const ReleaseFile& f : scan.files) totalSize += f.size;
  uint64_t archiveSize = 0;
  {
    ProgressLine progress(err, StandardErrorIsTerminal(), "writing the archive", totalSize);
    OutputFile archive(archivePath);
    if (changes) changes->CreatedFile(archivePath);
    ZipWriter writer(archive);
    writer.OnRead([&progress](uint64_t bytes) { progress.Advance(bytes); });
    for (const ReleaseFile& f : scan.files) {
      InputFile input(f.path);
      writer.AddFile(f.utf8Name, f.stamp, f.size, input, method);
    }
    archiveSize = writer.Finish();
    archive.SyncAndClose();
  }

  std::vector<String> differences;
  {
    const ScratchFolder scratch(L"qx-publish-");
    differences = ReadBackDifferences(archivePath, scan.files, scratch.Path());
  }
  if (!differences.empty()) {
    differences.insert(differences.begin(), L"the archive, read back as the updater reads it, differs from the release:");
    throw Refusal(differences);
  }
  return archiveSize;
}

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

int Publish(const Options& o, std::ostream& out, std::ostream& err) {
  std::vector<String> refusals;
  std::vector<String> warnings;

  for (const String& p : VersionTextProblems(o.version)) refusals.push_back(L"version \"" + o.version + L"\": " + p);
  std::error_code error;
  if (!fs::is_directory(o.release, error)) {
    refusals.push_back(L"the release folder " + PathToString(o.release) + L" does not exist or is no folder");
  }
  if (!fs::is_directory(o.site, error)) {
    refusals.push_back(L"the site folder " + PathToString(o.site) + L" does not exist or is no folder");
  }
  if (o.method == Method::kLzma && !LzmaAvailable()) {
    refusals.push_back(L"this build of update-publish cannot write LZMA (it was built without liblzma, which Debian "
                       L"has not for MinGW-w64); use --method deflate or stored, or the Linux build");
  }
  std::unique_ptr<ReleaseSigner> signer;
  if (o.signingKey) {
    try {
      signer = ReleaseSigner::FromKeyFile(*o.signingKey);
    } catch (const SigningKeyError& e) {
      refusals.push_back(Utf8ToString(e.what()));
    }
  }
  ReleaseScan scan;
  if (fs::is_directory(o.release, error)) {
    scan = ScanReleaseFolder(o.release);
    refusals.insert(refusals.end(), scan.problems.begin(), scan.problems.end());
    if (scan.files.empty() && scan.problems.empty()) refusals.push_back(L"the release folder holds no files");
  }
  const std::optional<long double> value = ReadAsUpdaterDoes(o.version);
  if (fs::is_directory(o.site, error)) {
    if (value) CompareWithSite(o, *value, refusals, warnings);
    CheckSite(o, o.signingKey.has_value(), refusals, warnings);
  }
  if (!refusals.empty()) throw Refusal(refusals);

  if (const wchar_t sep = DecimalSeparatorIn(o.version)) {
    const wchar_t other = sep == L'.' ? L',' : L'.';
    warnings.push_back(L"the version \"" + o.version + L"\" holds the decimal separator \"" + String(1, sep) +
                       L"\": the updater reads it with the separator of each user's regional settings, so users "
                       L"whose settings use \"" + String(1, other) + L"\" get the error report \"'" + o.version +
                       L"' ist kein gültiger Gleitkommawert.\" instead of the update. A version without a separator "
                       L"(such as \"15\") reads the same everywhere");
  }
  for (const String& w : warnings) err << "update-publish: warning: " << Utf8(w) << "\n";

  uint64_t totalSize = 0;
  if (o.dryRun) {
    // The same archive, signature and read-back, in a folder of its own.
    const ScratchFolder scratch(L"qx-publish-dry-");
    const fs::path archive = scratch.Path() / "update.zip";
    const uint64_t archiveSize = WriteArchive(scan, o.method, archive, nullptr, totalSize, err);
    if (signer) signer->SignArchive(o.version, archive);
    for (const fs::path& p : LeftoverPartials(o.site)) {
      err << "update-publish: note: a publish would remove " << Utf8(PathToString(p))
          << ", left by a publish that was interrupted\n";
    }
    PrintSummary(o, scan.files.size(), totalSize, archiveSize, signer.get(), out);
    return kPublished;
  }

  // Temporary files of a publish that was killed; nothing refers to them.
  // Two publishes into one site at the same time are not supported.
  for (const fs::path& p : LeftoverPartials(o.site)) {
    std::error_code ignored;
    if (fs::remove(p, ignored)) {
      err << "update-publish: removed " << Utf8(PathToString(p)) << ", left by a publish that was interrupted\n";
    }
  }

  // Everything goes first to names no client asks for; the archive is read
  // back before it takes its place, and qx/newest moves last.
  SiteChanges changes;
  const fs::path qx = o.site / "qx";
  const fs::path versionFolder = qx / StringToPath(o.version);
  CreateFolder(qx, changes);
  CreateFolder(versionFolder, changes);
  const fs::path partial = versionFolder / StringToPath(L"update-" + RandomHex() + L".partial.zip");
  const uint64_t archiveSize = WriteArchive(scan, o.method, partial, &changes, totalSize, err);

  // The signature takes the archive's way: a name no client asks for, synced,
  // then moved into place before qx/newest names the version.
  fs::path signaturePartial;
  if (signer) {
    const std::string der = signer->SignArchive(o.version, partial);
    signaturePartial = versionFolder / StringToPath(L"update-" + RandomHex() + L".partial.zip.sig");
    changes.CreatedFile(signaturePartial);
    WriteWholeFile(signaturePartial, der);
  }

  // A signature left from an earlier publish of this version belongs to
  // another archive: it goes before the new archive takes its place, so the
  // two never stand side by side. A client that asks between the two moves
  // finds the new archive without a signature and fails as it would with
  // the wrong one.
  const fs::path signature = versionFolder / "update.zip.sig";
  std::error_code noSignature;
  if (fs::exists(signature, noSignature)) {
    fs::remove(signature);
    if (!signer) {
      err << "update-publish: warning: removed the signature of the archive this publish replaces ("
          << Utf8(PathToString(signature)) << "); builds with a signing key will refuse this version until it is "
          << "published again with --signing-key\n";
    }
  }
  MoveIntoPlace(partial, versionFolder / "update.zip");
  if (signer) MoveIntoPlace(signaturePartial, signature);
  SyncDirectory(versionFolder);
  SyncDirectory(qx);
  const fs::path newestPartial = qx / StringToPath(L".newest-" + RandomHex() + L".partial");
  changes.CreatedFile(newestPartial);
  WriteWholeFile(newestPartial, Utf8(o.version));
  MoveIntoPlace(newestPartial, qx / "newest");
  SyncDirectory(qx);
  changes.Keep();

  PrintSummary(o, scan.files.size(), totalSize, archiveSize, signer.get(), out);
  return kPublished;
}

}  // namespace

int RunPublish(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  for (const String& a : args) {
    if (a == L"--help" || a == L"-h") {
      PrintHelp(out);
      return kPublished;
    }
  }
  if (!args.empty() && (args[0] == L"verify" || args[0] == L"list")) {
    const std::vector<String> rest(args.begin() + 1, args.end());
    const int code = args[0] == L"verify" ? RunVerify(rest, out, err) : RunList(rest, out, err);
    if (code == kUsageError) err << kUsage;
    return code;
  }
  const std::optional<Options> options = ParseOptions(args, err);
  if (!options) return kUsageError;
  try {
    return Publish(*options, out, err);
  } catch (const Refusal& r) {
    err << "update-publish: refused; nothing was written to the site:\n";
    for (const String& line : r.Lines()) err << "  " << Utf8(line) << "\n";
  } catch (const std::exception& e) {
    err << "update-publish: " << e.what() << "; the site is as it was\n";
  }
  return kRefused;
}

}  // namespace publish
