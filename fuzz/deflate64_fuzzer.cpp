// Fuzz target: the Deflate64 decoder (ZIP method 9) on any data.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoder = codecs::MakeDeflate64Decoder();
  fuzzing::FuzzUnsizedDecoder(data, size, *decoder);
  return 0;
}
