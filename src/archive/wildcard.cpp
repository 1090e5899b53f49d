#include "archive/wildcard.h"

#include "archive/file_name_case.h"

namespace archive {

bool MatchesMask(const String& maskText, const String& nameText) {
  if (nameText.empty()) return false;
  // Compared as file names: each character by its case key.
  const String mask = FileNameCaseKey(maskText);
  const String name = FileNameCaseKey(nameText);
  // Greedy scan that returns to the last star on a mismatch; linear in
  // practice, never exponential.
  size_t m = 0;
  size_t n = 0;
  size_t starMask = String::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == L'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == L'?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (starMask != String::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  return m == mask.size();
}

}  // namespace archive
