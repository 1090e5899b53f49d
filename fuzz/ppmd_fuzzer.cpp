// Fuzz target: the PPMd var.I rev.1 decoder (ZIP method 98). The entry's
// data carries its model order, memory and restoration method in its
// two-byte header, as ZIP entries do; the declared size comes from the input.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoder = codecs::MakePpmdDecoder();
  fuzzing::FuzzSizedDecoder(data, size, *decoder, "ppmd", 0);
  return 0;
}
