#pragma once
// Where the body of an answer to a range request goes: a 206 that is
// exactly the range asked for into the target at its offset, a 200 (the
// whole entity) from the target's start with the target cut to it, each
// under the disk floor of every download. Anything else is refused on its
// head, before a byte of it reaches the target.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/classes.h"
#include "server/byte_range.h"
#include "server/disk_floor.h"
#include "server/http_response_parser.h"

namespace http {

class RangeBodySink : public BodySink {
 public:
  // ifRange: the validator the request sent as If-Range; a 206 that carries
  // another one is of another entity. Empty: none sent.
  RangeBodySink(TStream& target, uint64_t floorBytes, const ByteRange& asked,
                std::optional<uint64_t> expectedComplete, std::string ifRange);
  void OnSuccessHead(const ResponseHead& head, BodyFraming framing) override;
  void OnAnnouncedLength(uint64_t length) override;
  void OnBody(const char* data, size_t size) override;
  // After a complete answer: raises when a 206's body was shorter than its
  // range (a chunked one, kBodyLength; one that ended with the connection,
  // cut short like any such transfer).
  void Finish() const;

  // Whether the head of a 200 or of a fitting 206 is in.
  bool HeadTaken() const { return headTaken_; }
  bool Partial() const { return partial_; }
  // The length of the body when its head announces it.
  std::optional<uint64_t> Announced() const { return announced_; }
  // The range a 206 holds.
  const ContentRange& Range() const { return range_; }
  // Body bytes written into the target.
  uint64_t Received() const { return received_; }

 private:
  uint64_t Length() const { return range_.last - range_.first + 1; }

  TStream& target_;
  DiskFloorSink disk_;
  ByteRange asked_;
  std::optional<uint64_t> expectedComplete_;
  std::string ifRange_;
  bool headTaken_ = false;
  bool partial_ = false;
  std::optional<uint64_t> announced_;
  BodyFraming framing_ = BodyFraming::kNone;
  ContentRange range_;
  uint64_t received_ = 0;
};

}  // namespace http
