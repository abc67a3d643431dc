// CWS reader: archive bytes -> Decode -> every layer image.
#include "archive_fuzz.hpp"
#include "vatpress/cws/cws.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzArchive(data, size, [](std::string b) { return tessivar::vatpress::cws::DecodeBytes(std::move(b)); });
}
