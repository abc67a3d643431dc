// The ".ctb" reader under arbitrary bytes (see binary_fuzz.hpp).
#include "binary_fuzz.hpp"
#include "vatpress/ctb/ctb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessivar::vatpress::ctb::Formatter f(".ctb");
  return tessivar::fuzz::DecodeAll(f, data, size);
}
