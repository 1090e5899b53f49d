#include "archive/journal.h"

namespace archive {

namespace {

constexpr char kHeader[] = "quorbix-update-journal 1";
constexpr char kEnd[] = "end";

// A bare name: the journal moves nothing out of its folder.
bool IsBareName(const String& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == String::npos;
}

void Field(std::string& out, const std::string& text) {
  out += text;
  out.push_back('\0');
}

}  // namespace

std::string EncodeJournal(const std::vector<JournalRecord>& records) {
  std::string out;
  Field(out, kHeader);
  for (const JournalRecord& r : records) {
    Field(out, StringToUtf8(r.target));
    Field(out, StringToUtf8(r.backup));
    Field(out, StringToUtf8(r.staged));
    Field(out, r.hadTarget ? "1" : "0");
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
  if (fields.size() < 2 || fields.front() != kHeader || fields.back() != kEnd || (fields.size() - 2) % 4 != 0) {
    return std::nullopt;
  }
  std::vector<JournalRecord> records;
  for (size_t i = 1; i + 1 < fields.size(); i += 4) {
    JournalRecord r;
    r.target = Utf8ToString(fields[i]);
    r.backup = Utf8ToString(fields[i + 1]);
    r.staged = Utf8ToString(fields[i + 2]);
    if (fields[i + 3] != "0" && fields[i + 3] != "1") return std::nullopt;
    r.hadTarget = fields[i + 3] == "1";
    if (!IsBareName(r.target) || !IsBareName(r.backup) || !IsBareName(r.staged)) return std::nullopt;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace archive
