#include "server/disk_floor.h"

#include <algorithm>

#include "framework/sysutils.h"

namespace http {

namespace {

// A write takes whole blocks of the disk, and the file system's own records
// grow with the file: this much beyond the bytes themselves is kept clear.
constexpr uint64_t kAllocationSlack = 1u << 20;

[[noreturn]] void RaiseDiskFull() { throw EStreamError(L"Nicht genügend Speicherplatz auf dem Datenträger."); }

}  // namespace

bool DiskFloorSink::Look() {
  looked_ = true;
  const auto free = target_.DiskFree();
  bounded_ = free.has_value();
  room_ = bounded_ && *free > floor_ ? *free - floor_ : 0;
  writtenSince_ = 0;
  // Half the room between looks: no file system needs that much again for
  // what it writes, so the floor holds while the system is asked seldom.
  budget_ = room_ / 2;
  return bounded_;
}

void DiskFloorSink::OnAnnouncedLength(uint64_t length) {
  if (Look() && (length > room_ || room_ - length < kAllocationSlack)) RaiseDiskFull();
}

void DiskFloorSink::OnBody(const char* data, size_t size) {
  if (!looked_ || (bounded_ && writtenSince_ + size > budget_)) {
    if (Look() && (size > room_ || room_ - size < kAllocationSlack)) RaiseDiskFull();
    budget_ = std::max<uint64_t>(budget_, size);
  }
  target_.WriteBuffer(data, size);
  writtenSince_ += size;
}

}  // namespace http
