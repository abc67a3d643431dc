// The body of the binary printer-file reader targets: bytes -> Decode -> every layer's image,
// Z and exposure, and the previews. Any input must end in a value or an error, never a
// crash, a hang or unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vatpress/format.hpp"
#include "vatpress/io.hpp"

namespace tessivar::fuzz {

// Layer images of forged sizes are skipped above this many pixels: the readers allow up to
// 2^30 (a real printer's screen is far below), which one decode would spend seconds filling.
inline constexpr int64_t kMaxFuzzPixels = int64_t(1) << 22;

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline int DecodeAll(vatpress::Formatter& f, const uint8_t* data, size_t size) {
  vatpress::MemoryInput in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto r = f.Decode(in, int64_t(size));
  if (!r) return 0;
  const vatpress::Printable& p = **r;
  const vatpress::Size s = p.Size();
  for (auto t : {vatpress::PreviewType::Tiny, vatpress::PreviewType::Huge})
    if (const image::Image* img = p.Preview(t))
      check(img->Pix().size() == size_t(img->Bounds().Dx()) * size_t(img->Bounds().Dy()) * 4);
  const bool images = s.X > 0 && s.Y > 0 && s.X <= kMaxFuzzPixels && s.Y <= kMaxFuzzPixels &&
                      s.X * s.Y <= kMaxFuzzPixels;
  for (int64_t i = 0; i < s.Layers; ++i) {
    (void)p.LayerZ(i);
    (void)p.LayerExposure(i).Duration();
    if (!images) continue;
    auto img = p.LayerImage(i);
    if (img) check(img->Pix().size() == size_t(s.X * s.Y));
  }
  return 0;
}

}  // namespace tessivar::fuzz
