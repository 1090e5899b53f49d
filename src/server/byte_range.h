#pragma once
// The words of a range request and of its answer: the Range value asked
// for, the Content-Range a 206 names, whether that is exactly what was
// asked, and the validator an answer carries for a later If-Range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/exceptions.h"
#include "server/http_response_parser.h"

namespace http {

struct ByteRange {
  uint64_t first = 0;            // with suffix: how many of the last bytes
  std::optional<uint64_t> last;  // inclusive; none: to the end
  bool suffix = false;
};

// Whether some entity can have these bytes: a suffix of at least one byte,
// a last byte not before the first.
bool CanBeSatisfied(const ByteRange& range);

// Whether a header value goes out exactly as it stands: printable ASCII
// and blanks only.
bool IsSendableValue(std::string_view value);

// The Range value: "bytes=0-499", "bytes=500-" or "bytes=-500".
std::string RangeValue(const ByteRange& range);

// A Content-Range of one range: "bytes first-last/complete" or ".../*".
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> complete;  // none for "*"
};

// Nothing when the value is no such range, names its last byte before its
// first, or one at or beyond the complete length ("bytes */1000", the
// answer of a 416, is none too).
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The bytes a 206 head gives, when they are exactly those asked for: for a
// suffix of n bytes the last n of the entity, or all of it when it is
// shorter; for an open end everything from first on. expectedComplete, when
// given, is the complete length the entity must still have. Otherwise the
// fault: a multipart or missing Content-Range, an encoded body, other bytes
// or another entity.
struct PartialVerdict {
  std::optional<TIdHTTPRangeFault> fault;
  ContentRange range;  // when there is no fault
};
PartialVerdict JudgePartialHead(const ResponseHead& head, const ByteRange& asked,
                                std::optional<uint64_t> expectedComplete);

// The strong ETag of a response as it stands, else its Last-Modified when
// that is a strong validator (a Date at least one second later, RFC 9110
// section 8.8.2.2); empty when it has neither, or when it could not be sent
// back exactly (IsSendableValue).
std::string StrongValidator(const ResponseHead& head);

}  // namespace http
