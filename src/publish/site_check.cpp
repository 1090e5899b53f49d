#include "publish/site_check.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "archive/zip_archive.h"
#include "publish/fault_words.h"
#include "publish/name_rules.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "publish/scratch_files.h"
#include "publish/site_folder.h"
#include "publish/thousands.h"
#include "publish/version_text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// What the updater takes from the update host at most.
constexpr size_t kMaxVersionText = 4096;
constexpr size_t kMaxSignature = 1024;
// The free space a download leaves on the disk.
constexpr uint64_t kDiskFloor = 64ull << 20;

std::string Utf8(const String& s) { return StringToUtf8(s); }
std::string Quoted(const String& s) { return "\"" + Utf8(s) + "\""; }

struct SiteArgs {
  fs::path site;
  std::optional<fs::path> publicKey;
};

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

const char* MethodLabel(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 98: return "ppmd";
    default: return nullptr;
  }
}

// The methods of an archive's entries, as "deflate" or "stored+deflate".
std::string Methods(const archive::ZipArchive& unzipper) {
  std::set<std::string> names;
  for (int i = 0; i < unzipper.Count(); ++i) {
    const archive::ZipEntry& e = unzipper.Items(i);
    if (archive::IsDirectoryEntry(e)) continue;
    const char* label = MethodLabel(e.method);
    names.insert(label ? label : "method " + std::to_string(e.method));
  }
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "+") + n;
  return out.empty() ? "no files" : out;
}

uint64_t SizeOf(const fs::path& p) {
  std::error_code error;
  const uintmax_t size = fs::file_size(p, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The CRC-32 of a file's bytes.
uint32_t FileCrc(const fs::path& p) {
  InputFile in(p);
  std::vector<uint8_t> buffer(256 * 1024);
  uLong crc = crc32_z(0, nullptr, 0);
  for (size_t got; (got = in.Read(buffer.data(), buffer.size())) > 0;) crc = crc32_z(crc, buffer.data(), got);
  return static_cast<uint32_t>(crc);
}

class Verification {
 public:
  Verification(std::ostream& out, const fs::path& site) : out_(out), site_(site) {}

  void Line(const std::string& what, const std::string& text) {
    out_ << "  " << what << std::string(what.size() < 11 ? 11 - what.size() : 1, ' ') << text << "\n";
  }
  void Problem(const std::string& text) {
    out_ << "  problem:   " << text << "\n";
    ++problems_;
  }
  int Problems() const { return problems_; }

  // qx/newest as the updater reads it; nullopt when clients cannot use it.
  std::optional<String> Newest() {
    const fs::path path = site_ / "qx" / "newest";
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
      Problem("qx/newest is missing: every client shows the error report of a failed version check");
      return std::nullopt;
    }
    std::string bytes;
    try {
      bytes = ReadWholeFile(path, kMaxVersionText);
    } catch (const PublishFileError& e) {
      Problem(std::string("qx/newest cannot be used: ") + e.what() + "; the updater takes at most 4 KiB and "
              "shows \"Die Antwort des Update-Servers ist zu groß.\"");
      return std::nullopt;
    }
    // The updater reads the body byte by byte (text/plain without a charset).
    const String text = BytesToString(bytes);
    const std::vector<String> problems = VersionTextProblems(text);
    for (const String& p : problems) Problem("qx/newest " + Quoted(text) + ": " + Utf8(p));
    if (!problems.empty()) return std::nullopt;
    const std::optional<long double> value = ReadAsUpdaterDoes(text);
    Line("newest:", Quoted(text) + " (read as the number " + Utf8(FormatValue(*value, DecimalSeparatorIn(text))) +
                        (DecimalSeparatorIn(text) ? "; only where the regional settings use \"" +
                                                        std::string(1, static_cast<char>(DecimalSeparatorIn(text))) +
                                                        "\" as the decimal separator" : "") + ")");
    return text;
  }

  // The archive: opens, names, every entry decoded; its room.
  void Archive(const String& version, const fs::path& archive) {
    const std::string shown = "qx/" + Utf8(version) + "/update.zip";
    std::error_code error;
    if (!fs::is_regular_file(archive, error)) {
      Problem(shown + " is missing: clients are offered " + Utf8(version) +
              ", fail to download it and show \"unbekannter Fehler :(\"");
      return;
    }
    archive::ZipArchive unzipper;
    try {
      unzipper.Open(PathToString(fs::absolute(archive)));
    } catch (const archive::ArchiveError& e) {
      Problem("the updater cannot open " + shown + " (" + ArchiveFaultWords(e.fault()) +
              "): clients show \"unbekannter Fehler :(\"");
      return;
    }
    const uint64_t archiveSize = SizeOf(archive);
    Line("archive:", shown + ", " + Thousands(archiveSize) + " bytes, " + std::to_string(unzipper.Count()) +
                         " entries, " + Methods(unzipper));
    std::map<String, String> byCaseKey;  // case key -> first entry name
    std::vector<archive::ZipEntry> files;  // copies: they outlive the open archive
    for (int i = 0; i < unzipper.Count(); ++i) {
      const archive::ZipEntry& e = unzipper.Items(i);
      const String target = archive::TargetFileName(e.name);
      const std::string entry = "entry " + Quoted(e.name);
      if (archive::IsDirectoryEntry(e)) {
        Problem(entry + ": a folder; the updater makes no folders and passes it over");
      } else if (archive::IsEncrypted(e)) {
        Problem(entry + ": encrypted; the updater passes it over");
      } else if (target.empty()) {
        Problem(entry + ": a device name or no file name; the updater passes it over");
      } else if (target != e.name) {
        Problem(entry + ": the updater drops its folder and writes it as " + Quoted(target) +
                " beside the other files");
      } else if (const String why = FileNameProblem(target); !why.empty()) {
        Problem(entry + ": the name " + Utf8(why));
      } else if (!byCaseKey.emplace(archive::FileNameCaseKey(target), e.name).second) {
        Problem(entry + ": the same file as entry " + Quoted(byCaseKey[archive::FileNameCaseKey(target)]) +
                " when letter case is ignored, as Windows does; the later overwrites the earlier");
      } else {
        files.push_back(e);
      }
    }
    const uint64_t unpacked = unzipper.UnpackedSize(L"*");
    Line("room:", "a client needs " + Thousands(archiveSize + std::max(unpacked, kDiskFloor)) +
                      " bytes free: the archive, then its files unpacked beside it (" + Thousands(unpacked) +
                      " bytes); the download leaves 64 MiB free");

    // Every entry through the updater's own unpacking, into a scratch folder.
    const ScratchFolder scratch(L"qx-verify-");
    unzipper.ExtractInto(L"*", PathToString(fs::absolute(scratch.Path())));
    unzipper.Close();
    uint64_t bytes = 0;
    int good = 0;
    for (const archive::ZipEntry& e : files) {
      const fs::path unpacked = scratch.Path() / StringToPath(e.name);
      const std::string entry = "entry " + Quoted(e.name);
      if (!fs::is_regular_file(unpacked, error)) {
        Problem(entry + ": the updater cannot unpack it (damaged data, a CRC-32 that does not match, or a method "
                "it lacks) and passes it over: installations keep their old file");
      } else if (SizeOf(unpacked) != e.uncompressedSize || FileCrc(unpacked) != e.crc32) {
        Problem(entry + ": unpacked, its size or CRC-32 differs from what the archive records");
      } else {
        ++good;
        bytes += e.uncompressedSize;
      }
    }
    Line("entries:", std::to_string(good) + " of " + std::to_string(files.size()) +
                         " files decode with the updater's reader and match their CRC-32 (" + Thousands(bytes) +
                         " bytes)");
  }

  void Signature(const String& version, const fs::path& archive, const std::optional<fs::path>& keyFile) {
    const fs::path sig = archive.parent_path() / "update.zip.sig";
    const std::string shown = "qx/" + Utf8(version) + "/update.zip.sig";
    std::error_code error;
    const bool present = fs::is_regular_file(sig, error);
    if (!keyFile) {
      if (present) {
        Line("signature:", shown + " is there; not checked (give --public-key to check it)");
        return;
      }
      const std::vector<fs::path> others = SiteSignatures(site_);
      if (!others.empty()) {
        Problem(Utf8(version) + " is unsigned, but the site holds signatures (" + Utf8(PathToString(others[0])) +
                (others.size() > 1 ? ", ..." : "") + "): every update.exe built with a signing key refuses it");
      } else {
        Line("signature:", "none (the site is unsigned; builds with a signing key would refuse it)");
      }
      return;
    }
    signature::PublicKey key{};
    try {
      key = ReadPublicKeyFile(*keyFile);
    } catch (const SigningKeyError& e) {
      Problem(e.what());
      return;
    }
    const std::string fingerprint = "the key SHA-256 " + KeyFingerprint(key);
    if (!present) {
      Problem(shown + " is missing: every update.exe built with " + fingerprint + " refuses " + Utf8(version));
      return;
    }
    if (!fs::is_regular_file(archive, error)) return;
    try {
      CheckAsUpdaterDoes(ReadWholeFile(sig, kMaxSignature), version, archive, key);
      Line("signature:", shown + " verifies with " + fingerprint);
    } catch (const std::exception& e) {
      Problem(shown + " does not verify with " + fingerprint + ": " + e.what() +
              "; builds with this key show \"unbekannter Fehler :(\"");
    }
  }

  void Leftovers() {
    for (const fs::path& p : LeftoverPartials(site_)) {
      Line("note:", Utf8(PathToString(p)) + " was left by an interrupted publish; the next publish removes it");
    }
  }

 private:
  std::ostream& out_;
  fs::path site_;
  int problems_ = 0;
};

}  // namespace

int RunVerify(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  const std::optional<SiteArgs> o = ParseSiteArgs(args, true, "verify", err);
  if (!o) return 2;
  std::error_code error;
  if (!fs::is_directory(o->site, error)) {
    err << "update-publish verify: the site folder " << Utf8(PathToString(o->site)) << " does not exist or is no folder\n";
    return 1;
  }
  out << "verifying " << Utf8(PathToString(o->site)) << " as a client meets it:\n";
  Verification v(out, o->site);
  try {
    if (const std::optional<String> version = v.Newest()) {
      const fs::path archive = o->site / "qx" / StringToPath(*version) / "update.zip";
      v.Archive(*version, archive);
      v.Signature(*version, archive, o->publicKey);
    }
    v.Leftovers();
  } catch (const std::exception& e) {
    v.Problem(std::string("the check could not be finished: ") + e.what());
  }
  if (v.Problems() == 0) {
    out << "verify: no problems found\n";
    return 0;
  }
  out << "verify: " << v.Problems() << (v.Problems() == 1 ? " problem" : " problems") << " found\n";
  return 1;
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
  try {
    newest = BytesToString(ReadWholeFile(o->site / "qx" / "newest", kMaxVersionText));
  } catch (const std::exception&) {
  }
  // Versions in the order the updater compares them; names it cannot read last.
  struct Row {
    String name;
    std::optional<long double> value;
  };
  std::vector<Row> rows;
  for (const fs::path& folder : VersionFolders(o->site)) {
    const String name = PathToString(folder.filename());
    rows.push_back({name, ReadAsUpdaterDoes(name)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value && *a.value != *b.value) return *a.value < *b.value;
    return a.name < b.name;
  });
  out << "version       archive bytes  method          signature\n";
  bool newestListed = false;
  for (const Row& row : rows) {
    const fs::path folder = o->site / "qx" / StringToPath(row.name);
    const fs::path archive = folder / "update.zip";
    std::string size = "-";
    std::string method = "no update.zip";
    if (fs::is_regular_file(archive, error)) {
      size = Thousands(SizeOf(archive));
      archive::ZipArchive unzipper;
      try {
        unzipper.Open(PathToString(fs::absolute(archive)));
        method = Methods(unzipper);
        unzipper.Close();
      } catch (const archive::ArchiveError&) {
        method = "unreadable";
      }
    }
    const bool signedArchive = fs::is_regular_file(folder / "update.zip.sig", error);
    std::string line = Utf8(row.name);
    line.resize(std::max<size_t>(line.size() + 1, 14), ' ');
    std::string sizeColumn(size.size() < 13 ? 13 - size.size() : 0, ' ');
    line += sizeColumn + size + "  ";
    line += method;
    line.resize(std::max<size_t>(line.size() + 1, 45), ' ');
    line += signedArchive ? "signed" : "unsigned";
    if (row.name == newest) {
      line += "   <- newest";
      newestListed = true;
    }
    out << line << "\n";
  }
  if (newest.empty()) {
    out << "qx/newest: missing or unreadable\n";
  } else if (!newestListed) {
    out << "qx/newest: " << Quoted(newest) << ", which names no version folder\n";
  }
  for (const fs::path& p : LeftoverPartials(o->site)) {
    out << "left by an interrupted publish: " << Utf8(PathToString(p)) << "\n";
  }
  return 0;
}

}  // namespace publish
