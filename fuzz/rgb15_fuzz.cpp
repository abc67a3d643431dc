// The preview colour-run decoder under arbitrary runs and sizes (the first four bytes give
// the width and height): a decoded image always has the asked size; a refusal is fine.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vatpress/binary/rgb15.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t w = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  const uint32_t h = uint32_t(data[2]) | uint32_t(data[3]) << 8;
  const std::string_view runs(reinterpret_cast<const char*>(data + 4), size - 4);
  auto img = tessivar::vatpress::binary::rleDecodeRGB15(runs, w, h);
  if (img && img->Pix().size() != size_t(w) * h * 4) __builtin_trap();
  if (img) {
    // What decodes encodes again into runs that decode to the same pixels (those the runs
    // reached; the others were left transparent and come back opaque black).
    const std::string again = tessivar::vatpress::binary::rleEncodeRGB15(*img);
    auto back = tessivar::vatpress::binary::rleDecodeRGB15(again, w, h);
    if (!back) __builtin_trap();
    const auto& a = img->Pix();
    const auto& b = back->Pix();
    for (size_t k = 0; k < a.size(); k += 4)
      if (a[k + 3] == 255 && (a[k] != b[k] || a[k + 1] != b[k + 1] || a[k + 2] != b[k + 2])) __builtin_trap();
  }
  return 0;
}
