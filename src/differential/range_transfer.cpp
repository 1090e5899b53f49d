/*
 * Wraps the client's tail, range and whole requests with resumption. When a transfer breaks off
 * with a transport error after bringing bytes, Continuation reads the last response head for the
 * range's last byte and a strong validator, and Resumed retries from the stream position reached.
 * Before Pin, resumes take the server's strong ETag; after it, the pinned validator and length.
 * Protocol, range and certificate errors are rethrown at once, and one resume budget serves every
 * request of the object.
 */
#include "differential/range_transfer.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "framework/text.h"

namespace differential {

namespace {

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text or trailing characters give nullopt: "12a" fails.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The bytes a 206 holds and the entity's length, from "bytes first-last/length".
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> length;
};
std::optional<ContentRange> ReadContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = Number(value.substr(0, dash));
  const auto last = Number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  // The length may be "*" for an unknown total; Number then gives nullopt, and only first and last
  // are required.
  return ContentRange{*first, *last, Number(value.substr(slash + 1))};
}

// The response's strong entity tag, which only an identical entity carries.
String StrongEntityTag(const http::ResponseHead& head) {
  const std::string* tag = head.Find("ETag");
  // A weak tag cannot serve as an If-Range validator, so it counts as none.
  if (tag == nullptr || tag->empty() || tag->rfind("W/", 0) == 0) return String();
  return BytesToString(*tag);
}

}  // namespace

TIdHTTPRangeAnswer RangeTransfer::Tail(uint64_t count, TStream& target) {
  TIdHTTPRange range;
  // With Suffix set, First carries the count, not an offset.
  range.First = count;
  range.Suffix = true;
  return Resumed(range, target);
}

void RangeTransfer::Pin(const String& validator, uint64_t length) {
  validator_ = validator;
  length_ = length;
}

TIdHTTPRangeAnswer RangeTransfer::Range(const ByteRange& bytes, TStream& target) {
  TIdHTTPRange range;
  range.First = bytes.first;
  range.Last = bytes.last;
  range.IfRange = validator_;
  range.CompleteLength = length_;
  return Resumed(range, target);
}

void RangeTransfer::Whole(TStream& target) {
  target.SetPosition(0);
  try {
    http_.Get(url_, target);
    return;
  } catch (const EIdHTTPProtocolException&) {
    throw;
  } catch (const EIdTLSCertificateError&) {
    throw;
  } catch (const EIdException&) {
    TIdHTTPRange next;
    // A break before any byte, or one without a strong ETag, rethrows the original error.
    if (!Continuation(0, target, next)) throw;
    Resumed(next, target);
  }
}

TIdHTTPRangeAnswer RangeTransfer::Resumed(TIdHTTPRange range, TStream& target) {
  std::optional<uint64_t> first;  // where the range began, once a broken try has told it
  for (;;) {
    // A suffix range has no known start, so 0 is the baseline: any bytes written raise the
    // position above it.
    const uint64_t startedAt = range.Suffix ? 0 : range.First;
    // A try that fails before its first byte leaves the position here, so
    // that it is not taken for one that brought bytes.
    target.SetPosition(startedAt);
    try {
      TIdHTTPRangeAnswer answer = http_.GetRange(url_, range, target);
      // After a resume the answer covers only the continuation, so First is set back to where the
      // original range began.
      if (answer.Partial && first) answer.First = *first;
      return answer;
    } catch (const EIdHTTPProtocolException&) {
      throw;
    } catch (const EIdHTTPRangeError&) {
      throw;
    } catch (const EIdTLSCertificateError&) {
      throw;
    } catch (const EIdException&) {
      TIdHTTPRange next;
      if (!Continuation(startedAt, target, next)) throw;
      if (!first) {
        const http::ResponseHead& head = http_.Response();
        const std::string* value = head.statusCode == 206 ? head.Find("Content-Range") : nullptr;
        const std::optional<ContentRange> bytes = value ? ReadContentRange(*value) : std::nullopt;
        // Only the first broken try's Content-Range is read; any answer other than a 206 with a
        // readable Content-Range makes the start 0.
        first = bytes ? bytes->first : 0;
      }
      range = next;
    }
  }
}

bool RangeTransfer::Continuation(uint64_t startedAt, TStream& target, TIdHTTPRange& next) {
  if (resumesLeft_ == 0) return false;
  const uint64_t reached = target.Position();
  if (reached <= startedAt) return false;  // this try brought nothing new
  // Bytes arrived, so the last head is this try's answer.
  const http::ResponseHead& head = http_.Response();
  uint64_t last = 0;
  std::optional<uint64_t> length;
  if (head.statusCode == 206) {
    const std::string* value = head.Find("Content-Range");
    const std::optional<ContentRange> bytes = value ? ReadContentRange(*value) : std::nullopt;
    if (!bytes) return false;
    last = bytes->last;
    length = bytes->length;
  } else if (head.statusCode == 200) {
    const std::string* value = head.Find("Content-Length");
    length = value ? Number(*value) : std::nullopt;
    if (!length || *length == 0) return false;  // a body until the close cannot be continued
    last = *length - 1;
  } else {
    return false;
  }
  // `reached` is one past the last byte written: with last 999 and reached 1000 the answer was
  // complete, so nothing is continued.
  if (reached > last) return false;
  // Once pinned, the pinned validator wins over the response's tag, so a resume cannot switch to
  // another tag.
  const String validator = validator_.empty() ? StrongEntityTag(head) : validator_;
  if (validator.empty()) return false;  // without one another archive could continue this one
  --resumesLeft_;
  next = TIdHTTPRange{};
  next.First = reached;
  next.Last = last;
  next.IfRange = validator;
  // Before Pin, the total from this answer is carried as the complete length.
  next.CompleteLength = length_ ? length_ : length;
  return true;
}

}  // namespace differential
