#include "publish/publish_command.h"

#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "framework/sysutils.h"
#include "publish/compressors.h"
#include "publish/read_back.h"
#include "publish/release_folder.h"
#include "publish/release_signing.h"
#include "publish/version_text.h"
#include "publish/zip_writer.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: update-publish --version TEXT --release DIR --site DIR [--method deflate|stored|lzma]\n"
    "                      [--signing-key KEY.pem] [--force]\n"
    "  writes SITE/qx/TEXT/update.zip from the files of DIR (with KEY.pem, an ECDSA P-256 private key,\n"
    "  also its signature SITE/qx/TEXT/update.zip.sig), then SITE/qx/newest\n";

struct Options {
  String version;
  bool hasVersion = false;
  fs::path release;
  fs::path site;
  Method method = Method::kDeflate;
  std::optional<fs::path> signingKey;
  bool force = false;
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

String RandomHex() {
  std::random_device device;
  const uint64_t v = (static_cast<uint64_t>(device()) << 32) ^ device();
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  String out;
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
  return out;
}

std::string ReadWholeFile(const fs::path& path) {
  InputFile in(path);
  std::string out;
  uint8_t buffer[4096];
  for (size_t got; (got = in.Read(buffer, sizeof buffer)) > 0;) out.append(reinterpret_cast<const char*>(buffer), got);
  return out;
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

// Removes a scratch folder whose files the unpacking may have made read-only.
void RemoveTree(const fs::path& folder) {
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder, ignored);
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

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, ',');
  return digits;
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
    refusals.push_back(L"this build of update-publish cannot write LZMA (it was built without liblzma); "
                       L"use --method deflate or stored, or the Linux build");
  }
  std::unique_ptr<ReleaseSigner> signer;
  if (o.signingKey && !SigningAvailable()) {
    refusals.push_back(L"this build of update-publish cannot sign (it was built without OpenSSL's libcrypto); "
                       L"publish signed releases with the Linux build");
  } else if (o.signingKey) {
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
  if (value && fs::is_directory(o.site, error)) CompareWithSite(o, *value, refusals, warnings);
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

  // Everything goes first to names no client asks for; the archive is read
  // back before it takes its place, and qx/newest moves last.
  SiteChanges changes;
  const fs::path qx = o.site / "qx";
  const fs::path versionFolder = qx / StringToPath(o.version);
  CreateFolder(qx, changes);
  CreateFolder(versionFolder, changes);
  const fs::path partial = versionFolder / StringToPath(L"update-" + RandomHex() + L".partial.zip");
  uint64_t archiveSize = 0;
  uint64_t totalSize = 0;
  {
    OutputFile archive(partial);
    changes.CreatedFile(partial);
    ZipWriter writer(archive);
    for (const ReleaseFile& f : scan.files) {
      InputFile input(f.path);
      writer.AddFile(f.utf8Name, f.stamp, f.size, input, o.method);
      totalSize += f.size;
    }
    archiveSize = writer.Finish();
    archive.SyncAndClose();
  }

  const fs::path scratch = fs::temp_directory_path() / StringToPath(L"qx-publish-" + RandomHex());
  fs::create_directory(scratch);
  std::vector<String> differences;
  try {
    differences = ReadBackDifferences(partial, scan.files, scratch);
  } catch (...) {
    RemoveTree(scratch);
    throw;
  }
  RemoveTree(scratch);
  if (!differences.empty()) {
    differences.insert(differences.begin(), L"the archive, read back as the updater reads it, differs from the release:");
    throw Refusal(differences);
  }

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
  // two never stand side by side.
  const fs::path signature = versionFolder / "update.zip.sig";
  std::error_code noSignature;
  if (!signer && fs::exists(signature, noSignature)) {
    fs::remove(signature);
    err << "update-publish: warning: removed the signature of the archive this publish replaces ("
        << Utf8(PathToString(signature)) << "); builds with a signing key will refuse this version until it is "
        << "published again with --signing-key\n";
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

  const std::string v = Utf8(o.version);
  out << "published version " << v << "\n"
      << "  files:        " << scan.files.size() << " (" << Thousands(totalSize) << " bytes)\n"
      << "  method:       " << MethodName(o.method) << "\n"
      << "  archive size: " << Thousands(archiveSize) << " bytes\n"
      << "  newest URL:   /qx/newest\n"
      << "  archive URL:  /qx/" << v << "/update.zip\n";
  if (signer) out << "  signature:    /qx/" << v << "/update.zip.sig\n";
  return kPublished;
}

}  // namespace

int RunPublish(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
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
