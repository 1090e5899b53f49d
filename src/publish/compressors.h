#pragma once
// The compression methods an update archive is written with.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace publish {

enum class Method { kStored, kDeflate, kLzma };

std::optional<Method> MethodByName(std::string_view name);
const char* MethodName(Method method);

// Whether this build can write LZMA entries (it needs liblzma).
bool LzmaAvailable();

// Where compressed bytes go.
using ByteOutput = std::function<void(const uint8_t* data, size_t size)>;

// Compresses one entry's data, piece by piece, with bounded memory.
class Compressor {
 public:
  virtual ~Compressor() = default;
  virtual void Compress(const uint8_t* data, size_t size, const ByteOutput& out) = 0;
  virtual void Finish(const ByteOutput& out) = 0;
  virtual uint16_t ZipMethod() const = 0;
  // General purpose flags the method's data needs.
  virtual uint16_t Flags() const { return 0; }
  // The ZIP version needed to extract the method.
  virtual uint16_t VersionNeeded() const { return 20; }
};

// A fresh compressor for one entry. Throws std::runtime_error when the build
// lacks the method.
std::unique_ptr<Compressor> MakeCompressor(Method method);

// One of the builds' LZMA encoders; nullptr when the build has none.
std::unique_ptr<Compressor> MakeLzmaCompressor();

}  // namespace publish
