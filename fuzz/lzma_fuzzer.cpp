// Fuzz target: the LZMA decoder (ZIP method 14). The entry's data carries its
// own properties in its small header, as ZIP entries do; the declared size
// and the end-marker flag (general purpose bit 1) come from the input.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoder = codecs::MakeLzmaDecoder();
  fuzzing::FuzzSizedDecoder(data, size, *decoder, "lzma", 0x0002);
  return 0;
}
