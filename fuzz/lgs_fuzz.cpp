// LGS reader: file bytes -> Decode -> every layer image.
#include "print_fuzz.hpp"
#include "vatpress/lgs/lgs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPrint(data, size, [](std::string b) { return tessivar::vatpress::lgs::DecodeBytes(std::move(b)); });
}
