// The ".cbddlp" reader under arbitrary bytes (see binary_fuzz.hpp).
#include "binary_fuzz.hpp"
#include "vatpress/cbddlp/cbddlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessivar::vatpress::cbddlp::Formatter f(".cbddlp");
  return tessivar::fuzz::DecodeAll(f, data, size);
}
