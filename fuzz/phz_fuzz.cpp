// The ".phz" reader under arbitrary bytes (see binary_fuzz.hpp).
#include "binary_fuzz.hpp"
#include "vatpress/phz/phz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessivar::vatpress::phz::Formatter f(".phz");
  return tessivar::fuzz::DecodeAll(f, data, size);
}
