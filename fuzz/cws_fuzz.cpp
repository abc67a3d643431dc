// CWS reader: archive bytes -> Decode -> every layer image.
#include "print_fuzz.hpp"
#include "vatpress/cws/cws.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPrint(data, size, [](std::string b) { return tessivar::vatpress::cws::DecodeBytes(std::move(b)); });
}
