// ZCODEX reader: archive bytes -> Decode -> every layer image.
#include "print_fuzz.hpp"
#include "vatpress/zcodex/zcodex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPrint(data, size, [](std::string b) { return tessivar::vatpress::zcodex::DecodeBytes(std::move(b)); });
}
