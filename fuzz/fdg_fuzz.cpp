// The ".fdg" reader under arbitrary bytes (see binary_fuzz.hpp).
#include "binary_fuzz.hpp"
#include "vatpress/fdg/fdg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessivar::vatpress::fdg::Formatter f(".fdg");
  return tessivar::fuzz::DecodeAll(f, data, size);
}
