#include "server/range_body.h"

#include <utility>

namespace http {

RangeBodySink::RangeBodySink(TStream& target, uint64_t floorBytes, const ByteRange& asked,
                             std::optional<uint64_t> expectedComplete, std::string ifRange)
    : target_(target),
      disk_(target, floorBytes),
      asked_(asked),
      expectedComplete_(expectedComplete),
      ifRange_(std::move(ifRange)) {}

void RangeBodySink::OnAnnouncedLength(uint64_t length) { announced_ = length; }

void RangeBodySink::OnSuccessHead(const ResponseHead& head, BodyFraming framing) {
  framing_ = framing;
  if (framing == BodyFraming::kNone) announced_ = 0;
  if (head.statusCode == 200) {
    // The whole entity replaces whatever the target held, before the disk
    // is asked whether it fits.
    target_.SetSize(0);
    target_.SetPosition(0);
  } else if (head.statusCode == 206) {
    const PartialVerdict verdict = JudgePartialHead(head, asked_, expectedComplete_);
    if (verdict.fault) throw EIdHTTPRangeError(*verdict.fault);
    // A cache that answers If-Range wrongly still names the entity it sent.
    if (!ifRange_.empty()) {
      const std::string validator = StrongValidator(head);
      if (!validator.empty() && validator != ifRange_) throw EIdHTTPRangeError(TIdHTTPRangeFault::kOtherEntity);
    }
    range_ = verdict.range;
    if (announced_ && *announced_ != Length()) throw EIdHTTPRangeError(TIdHTTPRangeFault::kBodyLength);
    partial_ = true;
  } else {
    throw EIdHTTPRangeError(TIdHTTPRangeFault::kOtherStatus);
  }
  if (announced_) disk_.OnAnnouncedLength(*announced_);
  if (partial_) target_.SetPosition(range_.first);
  headTaken_ = true;
}

void RangeBodySink::OnBody(const char* data, size_t size) {
  // Bytes beyond the range would land on the entity's next bytes.
  if (partial_ && size > Length() - received_) {
    const auto fits = static_cast<size_t>(Length() - received_);
    if (fits > 0) disk_.OnBody(data, fits);
    received_ += fits;
    throw EIdHTTPRangeError(TIdHTTPRangeFault::kBodyLength);
  }
  disk_.OnBody(data, size);
  received_ += size;
}

void RangeBodySink::Finish() const {
  if (!partial_ || received_ == Length()) return;
  // A body that ends with the connection cannot tell a cut from its end.
  if (framing_ == BodyFraming::kUntilClose) throw EIdConnClosedGracefully();
  throw EIdHTTPRangeError(TIdHTTPRangeFault::kBodyLength);
}

}  // namespace http
