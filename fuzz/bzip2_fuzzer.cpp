// Fuzz target: the bzip2 decoder (ZIP method 12) on any data, single and
// concatenated streams.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoder = codecs::MakeBzip2Decoder();
  fuzzing::FuzzUnsizedDecoder(data, size, *decoder);
  return 0;
}
