#include "framework/classes.h"

#include <algorithm>

#include "framework/sysutils.h"

// A stream that only takes bytes in order (a body collected in memory, a
// hash over it) cannot move.
uint64_t TStream::Position() const { throw EStreamError(L"Stream-Positionierungsfehler"); }

void TStream::SetPosition(uint64_t) { throw EStreamError(L"Stream-Positionierungsfehler"); }

void TStream::SetSize(uint64_t) { throw EStreamError(L"Stream-Positionierungsfehler"); }

void TMemoryStream::WriteBuffer(const void* data, size_t count) {
  if (position_ > bytes_.size()) bytes_.resize(position_);
  const size_t overlap = std::min(count, bytes_.size() - position_);
  bytes_.replace(position_, overlap, static_cast<const char*>(data), count);
  position_ += count;
}
