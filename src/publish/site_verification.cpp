/*
 * Checks a site's resources as the updater meets them, writing one line per finding to the stream
 * and counting each problem. Callers go in order: VersionText for the qx/newest text, Archive for
 * an update.zip on disk, Key and SignatureBytes for the signature, then Finish for the exit code.
 * Archive opens the zip, screens each entry's name as the updater would, sets aside entries whose
 * sizes look like a zip bomb, and decodes the rest in memory to check CRC-32 and record hashes.
 * The only state kept across calls is the stream and the problem count.
 */
#include "publish/site_verification.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "archive/codecs/decoder_memory.h"
#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "archive/zip_archive.h"
#include "publish/entry_data_check.h"
#include "publish/fault_words.h"
#include "publish/name_rules.h"
#include "publish/public_key_file.h"
#include "publish/range_readiness.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "publish/thousands.h"
#include "publish/version_text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// The free space a download leaves on the disk.
constexpr uint64_t kDiskFloor = 64ull << 20;
// An entry this large that its data shrink to less than a 200th: only long
// runs of one byte compress so (a zip bomb), and every client needs the
// whole size free. It is named rather than decoded.
constexpr uint64_t kBombSize = 256ull << 20;
constexpr uint64_t kBombRatio = 200;

std::string Utf8(const String& s) { return StringToUtf8(s); }

// Any code not listed gives nullptr, which Methods shows as "method N".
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

// 300,000,000 bytes unpacked from 1,000,000 packed is a bomb, as 300,000,000 / 200 = 1,500,000
// exceeds the data; from 2,000,000 packed it is not, and nothing under 256 MiB ever is.
bool LooksLikeBomb(uint64_t unpacked, uint64_t packed) {
  return unpacked >= kBombSize && unpacked / kBombRatio > packed;
}

uint64_t SizeOf(const fs::path& p) {
  std::error_code error;
  const uintmax_t size = fs::file_size(p, error);
  // A size that cannot be read counts as 0, which then enters the room line and the whole-archive
  // bomb test.
  return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::string Quoted(const String& s) {
  // Built up in place: GCC 12 warns (-Wrestrict) wrongly on "\"" + text.
  std::string out(1, '"');
  out += Utf8(s);
  out += '"';
  return out;
}

std::string Methods(const archive::ZipArchive& unzipper) {
  // A set, so each method shows once in sorted order: stored and deflate entries give
  // "deflate+stored"; an archive of only folders gives "no files".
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

void SiteVerification::Line(const std::string& what, const std::string& text) {
  // Pads the label to 11 columns, the width of "problem:   ": "newest:" gets 4 spaces, and a label
  // of 11 or more characters gets one.
  out_ << what << std::string(what.size() < 11 ? 11 - what.size() : 1, ' ') << text << "\n";
}

void SiteVerification::Problem(const std::string& text) {
  // At the start of the line, for scripts that look for problems.
  out_ << "problem:   " << text << "\n";
  ++problems_;
}

std::optional<String> SiteVerification::VersionText(const String& text) {
  const std::vector<String> problems = VersionTextProblems(text);
  for (const String& p : problems) Problem("qx/newest " + Quoted(text) + ": " + Utf8(p));
  if (!problems.empty()) return std::nullopt;
  const std::optional<long double> value = ReadAsUpdaterDoes(text);
  // A nonzero separator means the text has a decimal part, so the note about regional settings is
  // added only then.
  const wchar_t sep = DecimalSeparatorIn(text);
  Line("newest:", Quoted(text) + " (read as the number " + Utf8(FormatValue(*value, sep)) +
                      (sep ? "; only where the regional settings use \"" + std::string(1, static_cast<char>(sep)) +
                                 "\" as the decimal separator"
                           : "") +
                      ")");
  return text;
}

void SiteVerification::Archive(const String& version, const fs::path& archive) {
  const std::string shown = "qx/" + Utf8(version) + "/update.zip";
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
  // The first entry with a given case key stays in the map; later ones that collide are named as
  // problems and left out of files.
  std::map<String, String> byCaseKey;  // case key -> first entry name
  std::vector<const archive::ZipEntry*> files;
  for (int i = 0; i < unzipper.Count(); ++i) {
    const archive::ZipEntry& e = unzipper.Items(i);
    const String target = archive::TargetFileName(e.name);
    const std::string entry = "entry " + Quoted(e.name);
    // Each entry meets at most one problem, the first in this chain that applies; only an entry
    // passing every test is decoded later.
    if (archive::IsDirectoryEntry(e)) {
      Problem(entry + ": a folder; the updater makes no folders and passes it over");
    } else if (archive::IsEncrypted(e)) {
      Problem(entry + ": encrypted; the updater passes it over");
    } else if (target.empty()) {
      Problem(entry + ": a device name or no file name; the updater passes it over");
    } else if (target != e.name) {
      Problem(entry + ": the updater drops its folder and writes it as " + Quoted(target) + " beside the other files");
    } else if (const String why = FileNameProblem(target); !why.empty()) {
      Problem(entry + ": the name " + Utf8(why));
    } else if (!byCaseKey.emplace(archive::FileNameCaseKey(target), e.name).second) {
      Problem(entry + ": the same file as entry " + Quoted(byCaseKey[archive::FileNameCaseKey(target)]) +
              " when letter case is ignored, as Windows does; the later overwrites the earlier");
    } else {
      files.push_back(&e);
    }
  }
  const uint64_t unpacked = unzipper.UnpackedSize(L"*");
  // The room is the archive plus its unpacked files or the 64 MiB floor, whichever is larger: a 10
  // MB archive unpacking to 30 MB needs 10 MB + 64 MiB, one unpacking to 100 MB needs 110 MB.
  Line("room:", "a client needs " + Thousands(archiveSize + std::max(unpacked, kDiskFloor)) +
                    " bytes free: the archive, then its files unpacked beside it (" + Thousands(unpacked) +
                    " bytes); the download leaves 64 MiB free");

  // Every entry through the updater's own decoders into a count and a
  // CRC-32: nothing is written, whatever an entry unpacks to.
  codecs::DecoderMemoryPool memory;
  uint64_t bytes = 0;
  int good = 0;
  // An entry that unpacks far beyond its data is named and not decoded;
  // so are all when the others add up the same way.
  std::vector<const archive::ZipEntry*> toDecode;
  uint64_t othersUnpacked = 0;
  for (const archive::ZipEntry* e : files) {
    if (LooksLikeBomb(e->uncompressedSize, e->compressedSize)) {
      Problem("entry " + Quoted(e->name) + ": unpacks to " + Thousands(e->uncompressedSize) + " bytes from " +
              Thousands(e->compressedSize) + " (more than " + std::to_string(kBombRatio) +
              " to 1): only long runs of one byte shrink so; every client needs that room for it. Not decoded");
    } else {
      toDecode.push_back(e);
      othersUnpacked += e->uncompressedSize;
    }
  }
  // Entries that pass one by one can still add up to a bomb: ten of 100 MB from a 4 MB archive
  // give 1,000,000,000 / 200 = 5,000,000 > 4,000,000, so none of them is decoded.
  if (LooksLikeBomb(othersUnpacked, archiveSize)) {
    Problem(shown + ": its files unpack to " + Thousands(othersUnpacked) + " bytes from " + Thousands(archiveSize) +
            " (more than " + std::to_string(kBombRatio) + " to 1): only long runs of one byte shrink so; every "
            "client needs that room. Not decoded");
    toDecode.clear();
  }
  RecordedHashCheck hashes;
  for (const archive::ZipEntry* e : toDecode) {
    const std::string entry = "entry " + Quoted(e->name);
    // One decoder memory pool serves every entry; each entry is read from the archive's already
    // open file.
    const EntryDataCheck check = CheckEntryData(*unzipper.File(), *e, memory);
    if (check.result == EntryData::kNotDecoded) {
      Problem(entry + ": the updater cannot unpack it (a damaged local header, or a method it lacks) and passes "
              "it over: installations keep their old file");
    } else if (check.result == EntryData::kDamaged) {
      Problem(entry + ": the updater cannot unpack it (" + check.why +
              ") and passes it over: installations keep their old file");
    } else {
      ++good;
      bytes += e->uncompressedSize;
      // Only entries that decode cleanly reach the hash record that Report uses below.
      hashes.Add(*this, *e, check.sha256);
    }
  }
  // The count is out of every screened file, so entries held back as bombs lower good against the
  // total.
  Line("entries:", std::to_string(good) + " of " + std::to_string(files.size()) +
                       " files decode with the updater's reader and match their CRC-32 (" + Thousands(bytes) +
                       " bytes)");
  hashes.Report(*this, shown, unzipper);
  // Closed only after Report, which still reads the open archive.
  unzipper.Close();
}

std::optional<signature::PublicKey> SiteVerification::Key(const fs::path& keyFile) {
  try {
    return ReadPublicKeyFile(keyFile);
  } catch (const SigningKeyError& e) {
    Problem(e.what());
    return std::nullopt;
  }
}

void SiteVerification::SignatureBytes(const String& version, const std::string& der, const fs::path& archive,
                                      const signature::PublicKey& key) {
  const std::string shown = "qx/" + Utf8(version) + "/update.zip.sig";
  const std::string fingerprint = "the key SHA-256 " + KeyFingerprint(key);
  try {
    CheckAsUpdaterDoes(der, version, archive, key);
    Line("signature:", shown + " verifies with " + fingerprint);
  } catch (const std::exception& e) {
    // Any std::exception lands here, including the refusal CheckAsUpdaterDoes throws, and is
    // counted as one problem naming the key.
    Problem(shown + " does not verify with " + fingerprint + ": " + e.what() +
            "; builds with this key show \"unbekannter Fehler :(\"");
  }
}

int SiteVerification::Finish() {
  if (problems_ == 0) {
    out_ << "verify: no problems found\n";
    return 0;
  }
  out_ << "verify: " << problems_ << (problems_ == 1 ? " problem" : " problems") << " found\n";
  return 1;
}

}  // namespace publish
