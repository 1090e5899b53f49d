/*
 * Turns a list of journal records into a byte string and back, refusing any input that is not in
 * the exact form the encoder writes. Every field is text followed by a zero byte: a header, seven
 * fields per record, then an end marker. Decoding splits the bytes at zero bytes and checks this
 * frame and the field count. It then parses each record with strict helpers and rejects bad names
 * and any name used twice.
 */
#include "archive/journal.h"

#include <unordered_set>

#include "archive/file_name_case.h"
#include "archive/file_ops.h"
#include "archive/temp_name.h"

namespace archive {

namespace {

constexpr char kHeader[] = "quorbix-update-journal 2";
constexpr char kEnd[] = "end";
// The record order is target, backup, staged, hadTarget flag, size, digest, attributes;
// DecodeJournal steps through the fields by this count.
constexpr size_t kFieldsPerRecord = 7;

// A bare name: the journal moves nothing out of its folder, nor any of the
// updater's own files into a target's place.
bool IsBareTarget(const String& name) {
  // Rejecting both slash kinds and the colon keeps any folder or drive part out of the name.
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == String::npos &&
         name.find(L'\0') == String::npos && !IsWorkingName(name);
}

// The decoder splits on zero bytes, so a field's text must itself contain no zero byte.
void Field(std::string& out, const std::string& text) {
  out += text;
  out.push_back('\0');
}

// Four places in the fixed order rhsa, with '-' where a flag is unset; read-only plus archive
// gives "r--a".
std::string AttributeField(const FileAttributes& a) {
  std::string text;
  text += a.readOnly ? 'r' : '-';
  text += a.hidden ? 'h' : '-';
  text += a.system ? 's' : '-';
  text += a.archive ? 'a' : '-';
  return text;
}

bool ParseAttributes(const std::string& text, FileAttributes& a) {
  if (text.size() != 4) return false;
  const char* letters = "rhsa";
  bool* flags[] = {&a.readOnly, &a.hidden, &a.system, &a.archive};
  for (size_t i = 0; i < 4; ++i) {
    // Each place accepts only '-' or its own letter, so "----" and "rhsa" parse but "hrsa" fails.
    if (text[i] != '-' && text[i] != letters[i]) return false;
    *flags[i] = text[i] == letters[i];
  }
  return true;
}

// Lower-case hex with the high nibble first, so byte 0x3F becomes "3f", the only form ParseDigest
// accepts.
std::string HexOf(const Sha256Digest& digest) {
  std::string text;
  for (const uint8_t byte : digest) {
    text.push_back("0123456789abcdef"[byte >> 4]);
    text.push_back("0123456789abcdef"[byte & 0xF]);
  }
  return text;
}

// Exactly 64 lower-case hexadecimal digits.
bool ParseDigest(const std::string& text, Sha256Digest& digest) {
  if (text.size() != 2 * digest.size()) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool ParseSize(const std::string& text, uint64_t& size) {
  // Leading zeros are refused so each value has the one spelling std::to_string writes; 20 digits
  // is the length of UINT64_MAX.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying. With value 1844674407370955161, digit 6 fails because
    // (UINT64_MAX-6)/10 is 1844674407370955160. Digit 5 passes and gives exactly UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

// The key two target names share when they name one file, as staging
// compares them.
String TargetKey(const String& name) { return SamePathText(L"a", L"A") ? FileNameCaseKey(name) : name; }

}  // namespace

std::string EncodeJournal(const std::vector<JournalRecord>& records) {
  std::string out;
  Field(out, kHeader);
  for (const JournalRecord& r : records) {
    Field(out, StringToUtf8(r.target));
    Field(out, StringToUtf8(r.backup));
    Field(out, StringToUtf8(r.staged));
    Field(out, r.hadTarget ? "1" : "0");
    Field(out, std::to_string(r.stagedSize));
    Field(out, HexOf(r.stagedSha256));
    Field(out, AttributeField(r.attributes));
  }
  Field(out, kEnd);
  return out;
}

std::optional<std::vector<JournalRecord>> DecodeJournal(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t zero = bytes.find('\0', at);
    if (zero == std::string::npos) return std::nullopt;  // cut inside a field
    fields.push_back(bytes.substr(at, zero - at));
    at = zero + 1;
  }
  // Empty input yields no fields and fails. A journal of only header and end is valid and decodes
  // to an empty list.
  if (fields.size() < 2 || fields.front() != kHeader || fields.back() != kEnd ||
      (fields.size() - 2) % kFieldsPerRecord != 0) {
    return std::nullopt;
  }
  // Two records of one name would move one file twice. Working names have
  // one spelling only.
  std::unordered_set<String> targets;
  std::unordered_set<String> working;
  std::vector<JournalRecord> records;
  // Starts after the header, and the bound stops before the end marker.
  for (size_t i = 1; i + 1 < fields.size(); i += kFieldsPerRecord) {
    JournalRecord r;
    r.target = Utf8ToString(fields[i]);
    r.backup = Utf8ToString(fields[i + 1]);
    r.staged = Utf8ToString(fields[i + 2]);
    if (fields[i + 3] != "0" && fields[i + 3] != "1") return std::nullopt;
    r.hadTarget = fields[i + 3] == "1";
    if (!ParseSize(fields[i + 4], r.stagedSize) || !ParseDigest(fields[i + 5], r.stagedSha256) ||
        !ParseAttributes(fields[i + 6], r.attributes)) {
      return std::nullopt;
    }
    if (!IsBareTarget(r.target) || !IsJournalWorkingPath(r.backup, true) || !IsJournalWorkingPath(r.staged, false)) {
      return std::nullopt;
    }
    // Targets are compared by case key only when the file system treats "a" and "A" as one. Backup
    // and staged names share one set, so a name reused across records or roles also fails.
    if (!targets.insert(TargetKey(r.target)).second || !working.insert(r.backup).second ||
        !working.insert(r.staged).second) {
      return std::nullopt;
    }
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace archive
