// The body of the printer-file readers' fuzz targets: bytes -> decode -> the previews, every
// layer image and the per-layer answers. Any input must end in a value or an error, never a
// crash, a hang or unbounded memory. Layer images of forged sizes above 2^22 pixels are not
// asked for: the readers accept up to the library's 2^30-pixel cap, which one decode takes
// seconds to fill under the sanitizers; nor more than 4096 layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vatpress/print.hpp"

inline void FuzzLayers(const tessivar::vatpress::Printable& p) {
  (void)p.Preview(tessivar::vatpress::PreviewType::Tiny);
  (void)p.Preview(tessivar::vatpress::PreviewType::Huge);
  const auto size = p.Size();
  const bool small = size.X > 0 && size.Y > 0 && size.X <= (1 << 22) && size.Y <= (1 << 22) &&
                     size.X * size.Y <= (int64_t(1) << 22);
  const int64_t n = size.Layers;
  for (int64_t i = 0; i < n && i < 4096; ++i) {  // a forged count may promise billions
    (void)p.LayerZ(i);
    (void)p.LayerExposure(i).Duration();
    if (!small) continue;
    auto img = p.LayerImage(i);
    if (img && img->Pix().size() != size_t(size.X * size.Y)) __builtin_trap();
  }
}

template <typename Decode>
int FuzzPrint(const uint8_t* data, size_t size, Decode decode) {
  auto r = decode(std::string(reinterpret_cast<const char*>(data), size));
  if (r) FuzzLayers(**r);
  return 0;
}
