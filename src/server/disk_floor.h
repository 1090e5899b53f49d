#pragma once
// A download's way onto the disk: the bytes of a body written into a stream
// whose disk is never left with less than a floor of free space. A body
// whose announced length does not fit fails before its first byte.
#include <cstddef>
#include <cstdint>

#include "framework/classes.h"
#include "server/http_response_parser.h"

namespace http {

class DiskFloorSink : public BodySink {
 public:
  DiskFloorSink(TStream& target, uint64_t floorBytes) : target_(target), floor_(floorBytes) {}
  void OnAnnouncedLength(uint64_t length) override;
  void OnBody(const char* data, size_t size) override;

 private:
  // Asks the system how much the disk holds free; false when the stream has
  // no disk or the system cannot tell (then nothing is checked).
  bool Look();

  TStream& target_;
  uint64_t floor_;
  bool looked_ = false;
  bool bounded_ = false;
  uint64_t room_ = 0;          // free bytes above the floor at the last look
  uint64_t writtenSince_ = 0;  // written since then
  uint64_t budget_ = 0;        // what may be written before the next look
};

}  // namespace http
