#include "publish/name_rules.h"

#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "publish/release_files.h"

namespace publish {

namespace {

// Characters Windows keeps out of file names besides the separators.
bool IsForbiddenCharacter(wchar_t c) {
  return c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

// Windows file names hold at most 255 UTF-16 units.
constexpr size_t kMaxNameLength = 255;

}  // namespace

String FileNameProblem(const String& name) {
  if (name.find_first_of(L"/\\:") != String::npos) {
    return L"holds \"/\", \"\\\" or \":\", which the unpacking takes as a folder separator";
  }
  for (const wchar_t c : name) {
    if (IsForbiddenCharacter(c)) return L"holds a character that Windows does not allow in file names";
  }
  // Before the unpacking's rules, which read the name as Windows does, without them.
  if (name.back() == L'.' || name.back() == L' ') return L"ends in a dot or a blank, which Windows drops from names";
  // The unpacking's own rules: names of only dots and blanks, and device names.
  if (archive::TargetFileName(name) != name) {
    return L"is reserved by Windows for a device, or names the folder itself; the unpacking passes it over";
  }
  if (name.size() > kMaxNameLength) return L"is longer than the 255 characters Windows allows";
  const String key = archive::FileNameCaseKey(name);
  if (key == archive::FileNameCaseKey(kArchiveFileName)) {
    return L"is the name of the archive the updater downloads into the installation folder";
  }
  return String();
}

bool IsUpdaterFileName(const String& name) {
  return archive::FileNameCaseKey(archive::TargetFileName(name)) == archive::FileNameCaseKey(kUpdaterFileName);
}

}  // namespace publish
