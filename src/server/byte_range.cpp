/*
 * Builds a Range request value and judges the answer. It parses Content-Range, then decides
 * whether a response head carries exactly the bytes asked for, of the expected entity and
 * unencoded, reporting the first fault found. StrongValidator picks a strong ETag or a qualifying
 * Last-Modified that can be sent in a header. Numbers are read digit by digit, and values that
 * would overflow are refused.
 */
#include "server/byte_range.h"

#include "server/cookie_date.h"
#include "server/http_tokens.h"

namespace http {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at the start of text, taken off it; nothing when there
// is none or it would not fit in 64 bits.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t n = 0;
  uint64_t value = 0;
  while (n < text.size() && IsDigit(text[n])) {
    const auto digit = static_cast<uint64_t>(text[n] - '0');
    // value*10+digit fits only if value <= (UINT64_MAX-digit)/10. So "18446744073709551616" is
    // refused at its last digit.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++n;
  }
  // With no digit, the text is left unchanged.
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The media type of a Content-Type, without its parameters.
std::string_view MediaType(std::string_view contentType) {
  // For example, "multipart/byteranges; boundary=x" gives "multipart/byteranges".
  return TrimBlanks(contentType.substr(0, contentType.find(';')));
}

}  // namespace

bool IsSendableValue(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL and every non-ASCII byte are refused. An empty value passes.
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool CanBeSatisfied(const ByteRange& range) {
  // A suffix range "-N" needs N > 0 and no last. An open range "first-" always can be satisfied,
  // while "5-3" cannot.
  if (range.suffix) return range.first > 0 && !range.last;
  return !range.last || *range.last >= range.first;
}

std::string RangeValue(const ByteRange& range) {
  // For example, suffix 500 gives "bytes=-500", 100..199 gives "bytes=100-199", and open from 100
  // gives "bytes=100-".
  if (range.suffix) return "bytes=-" + std::to_string(range.first);
  return "bytes=" + std::to_string(range.first) + "-" + (range.last ? std::to_string(*range.last) : std::string());
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  // bytes SP first "-" last "/" ( complete / "*" ); the unit in any letter case.
  value = TrimBlanks(value);
  // The shortest prefix is "bytes " (6 characters).
  if (value.size() < 6 || !EqualsAsciiNoCase(value.substr(0, 5), "bytes") || value[5] != ' ') return std::nullopt;
  value.remove_prefix(6);
  ContentRange range;
  const auto first = TakeNumber(value);
  if (!first || !TakeChar(value, '-')) return std::nullopt;
  const auto last = TakeNumber(value);
  if (!last || !TakeChar(value, '/')) return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (value != "*") {
    range.complete = TakeNumber(value);
    if (!range.complete || !value.empty()) return std::nullopt;
  }
  if (range.last < range.first || (range.complete && range.last >= *range.complete)) return std::nullopt;
  return range;
}

PartialVerdict JudgePartialHead(const ResponseHead& head, const ByteRange& asked,
                                std::optional<uint64_t> expectedComplete) {
  PartialVerdict verdict;
  const std::string* contentType = head.Find("Content-Type");
  const auto contentRanges = head.FindAll("Content-Range");
  // A multipart answer, or a head with no Content-Range or several, counts as kNoContentRange,
  // since exactly one range is expected.
  if ((contentType != nullptr && EqualsAsciiNoCase(MediaType(*contentType), "multipart/byteranges")) ||
      contentRanges.size() != 1) {
    verdict.fault = TIdHTTPRangeFault::kNoContentRange;
    return verdict;
  }
  const auto range = ParseContentRange(contentRanges.front());
  if (!range) {
    verdict.fault = TIdHTTPRangeFault::kNoContentRange;
    return verdict;
  }
  // The bytes of an encoded representation are not the entity's bytes.
  for (std::string_view value : head.FindAll("Content-Encoding")) {
    for (std::string_view coding : SplitList(value)) {
      // Empty list elements are skipped; any coding other than identity is refused.
      if (!coding.empty() && !EqualsAsciiNoCase(coding, "identity")) {
        verdict.fault = TIdHTTPRangeFault::kEncoded;
        return verdict;
      }
    }
  }
  // When a length is expected, a "*" complete length differs from it too and counts as another
  // entity.
  if (expectedComplete && range->complete != expectedComplete) {
    verdict.fault = TIdHTTPRangeFault::kOtherEntity;
    return verdict;
  }
  bool exact = false;
  if (asked.suffix) {
    // Which bytes are the last ones only the complete length can tell.
    if (range->complete) {
      const uint64_t complete = *range->complete;
      // Asking for the last 500 of 1200 bytes expects 700-1199. Asking for 2000 of 1200 expects
      // the whole entity, 0-1199.
      exact = range->first == (complete > asked.first ? complete - asked.first : 0) && range->last == complete - 1;
    }
  } else if (asked.last) {
    exact = range->first == asked.first && range->last == *asked.last;
  } else {
    // An open range must reach the entity's end, which only a known complete length shows. Parsing
    // already ensured that length exceeds last, so the -1 cannot wrap.
    exact = range->first == asked.first && range->complete && range->last == *range->complete - 1;
  }
  if (!exact) {
    verdict.fault = TIdHTTPRangeFault::kOtherBytes;
    return verdict;
  }
  verdict.range = *range;
  return verdict;
}

std::string StrongValidator(const ResponseHead& head) {
  std::string validator;
  // Only a quoted ETag counts. A weak one starts with W/, so it fails the front-quote test.
  if (const std::string* etag = head.Find("ETag"); etag != nullptr && etag->size() >= 2 && etag->front() == '"' &&
                                                   etag->back() == '"') {
    validator = *etag;
  } else if (const std::string* modified = head.Find("Last-Modified"); modified != nullptr) {
    const std::string* date = head.Find("Date");
    const auto modifiedAt = ParseCookieDate(*modified);
    const auto dateAt = date != nullptr ? ParseCookieDate(*date) : std::nullopt;
    // Last-Modified is taken only when both dates parse and Date is at least one second later.
    if (modifiedAt && dateAt && *dateAt - *modifiedAt >= 1) validator = *modified;
  }
  // If the chosen value cannot be sent, the result is empty, meaning no validator.
  if (!IsSendableValue(validator)) validator.clear();
  return validator;
}

}  // namespace http
