#pragma once
// A compressed entry held in memory, read by a decoder as the updater's
// file source would hand it over: in pieces copied into the decoder's buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/codecs/decoder.h"

class MemorySource final : public codecs::ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  size_t Read(uint8_t* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, left_);
    std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};
