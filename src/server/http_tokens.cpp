/*
 * Trims spaces and tabs off header text and splits comma-separated lists, so that a list can be
 * searched for a token without regard to letter case.
 */
#include "server/http_tokens.h"

namespace http {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> members;
  for (;;) {
    const size_t comma = list.find(',');
    // With no comma left, substr(0, npos) takes the rest, so the last member is pushed before the
    // break; "a,,b" gives three members, the middle one empty.
    members.push_back(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return members;
}

bool ListContains(std::string_view list, std::string_view token) {
  for (std::string_view member : SplitList(list)) {
    if (EqualsAsciiNoCase(member, token)) return true;
  }
  return false;
}

}  // namespace http
