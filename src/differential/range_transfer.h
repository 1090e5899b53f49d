#pragma once
// The requests of a differential download for one update archive, over the
// one HTTP client: the archive's tail, ranges of it, or the whole of it as
// the default build asks. A transfer that breaks off goes on with a range
// from the byte after the last one that arrived, asked with If-Range, so
// that only the same archive continues it.
#include <cstdint>

#include "differential/range_plan.h"
#include "framework/classes.h"
#include "framework/text.h"
#include "server/idhttp.h"

namespace differential {

// How many times one update resumes a transfer that broke off, each time
// only when the try before brought new bytes.
constexpr int kMaxResumes = 3;

class RangeTransfer {
 public:
  RangeTransfer(TIdHTTP& http, String url) : http_(http), url_(std::move(url)) {}

  // The last `count` bytes ("bytes=-count"), written at their offset.
  TIdHTTPRangeAnswer Tail(uint64_t count, TStream& target);

  // From here on every range is asked with If-Range `validator` and must
  // belong to an archive of `length` bytes.
  void Pin(const String& validator, uint64_t length);

  // The bytes of `range` of the pinned archive, written at their offset. An
  // answer that is no part (a 200: the whole archive, which If-Range gives
  // when it has changed) is written from offset 0 instead.
  TIdHTTPRangeAnswer Range(const ByteRange& range, TStream& target);

  // The whole archive with the default build's request, into target from
  // its start.
  void Whole(TStream& target);

  // The validator every range is asked with; empty before Pin.
  const String& Validator() const { return validator_; }

 private:
  // GetRange, resumed while the update may.
  TIdHTTPRangeAnswer Resumed(TIdHTTPRange range, TStream& target);
  // After a transfer broke off with `target` at `reached`: the range that
  // continues it, or false when it is not to be continued (no resumes left,
  // nothing new arrived, no strong validator).
  bool Continuation(uint64_t startedAt, TStream& target, TIdHTTPRange& next);

  TIdHTTP& http_;
  String url_;
  String validator_;
  std::optional<uint64_t> length_;
  int resumesLeft_ = kMaxResumes;
};

}  // namespace differential
