// PWS and PW0 reader: file bytes -> Decode (as both suffixes: one layout, two run kinds) -> every
// layer image.
#include "print_fuzz.hpp"
#include "vatpress/pws/pws.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* suffix : {".pws", ".pw0"})
    FuzzPrint(data, size, [suffix](std::string b) { return tessivar::vatpress::pws::DecodeBytes(std::move(b), suffix); });
  return 0;
}
