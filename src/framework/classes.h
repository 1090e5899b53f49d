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
  // Where the next write goes, from the start. A stream that cannot move
  // raises EStreamError when it is moved.
  virtual uint64_t Position() const;
  virtual void SetPosition(uint64_t position);
  // Cuts the stream to size bytes, or lengthens it (the new bytes read as
  // zeros); the position stays where it is.
  virtual void SetSize(uint64_t size);
};

// A stream held in memory; used for small bodies.
class TMemoryStream : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override;
  uint64_t Position() const override { return position_; }
  void SetPosition(uint64_t position) override { position_ = static_cast<size_t>(position); }
  void SetSize(uint64_t size) override { bytes_.resize(static_cast<size_t>(size)); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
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
  uint64_t Position() const override;
  void SetPosition(uint64_t position) override;
  void SetSize(uint64_t size) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
