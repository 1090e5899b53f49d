#pragma once
// Streams: the byte sink the HTTP client writes a download into.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/text.h"

class TStream {
 public:
  virtual ~TStream() = default;
  // Writes all bytes or raises EStreamError.
  virtual void WriteBuffer(const void* data, size_t count) = 0;
  // Bytes still free on the disk that holds the stream; nullopt for a stream
  // in memory, or when the system cannot tell.
  virtual std::optional<uint64_t> DiskFree() const { return std::nullopt; }
};

// A stream held in memory; used for small bodies.
class TMemoryStream : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override {
    bytes_.append(static_cast<const char*>(data), count);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmExclusive = 0x0004;
constexpr uint16_t fmShareDenyNone = 0x0040;

// A file opened by name. With fmCreate an existing file is emptied in place,
// otherwise a new one is made; with fmCreate | fmExclusive only a new one is
// made, and anything already there under that name (a link included, which
// is never followed) fails the creation. It is open for reading and writing and, with
// fmShareDenyNone, others may read and write it but not delete or rename it.
// Raises EStreamError when the file cannot be created.
class TFileStream : public TStream {
 public:
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  void WriteBuffer(const void* data, size_t count) override;
  std::optional<uint64_t> DiskFree() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
