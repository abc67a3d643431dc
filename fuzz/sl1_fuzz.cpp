// SL1 reader: archive bytes -> Decode -> every layer image.
#include "print_fuzz.hpp"
#include "vatpress/sl1/sl1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPrint(data, size, [](std::string b) { return tessivar::vatpress::sl1::DecodeBytes(std::move(b)); });
}
