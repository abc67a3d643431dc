// The body of the archive readers' fuzz targets: bytes -> decode -> every layer image and the
// per-layer answers. Any input must end in a value or an error, never a crash, a hang or
// unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

template <typename Decode>
int FuzzArchive(const uint8_t* data, size_t size, Decode decode) {
  auto r = decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  const auto& p = **r;
  const int64_t n = p.Size().Layers;
  for (int64_t i = 0; i < n; ++i) {
    auto img = p.LayerImage(i);
    (void)p.LayerZ(i);
    (void)p.LayerExposure(i).Duration();
    if (img && img->Pix().size() != size_t(p.Size().X * p.Size().Y)) __builtin_trap();
  }
  return 0;
}
