/*
 * Loads a mask image and scales layer bytes by it. Apply chooses how mask bytes map to layer bytes
 * from the two sizes and the layout, and leaves the layer unchanged when no combination fits.
 */
#include "slicing/corrections/mask/mask.hpp"

#include <algorithm>
#include <filesystem>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"
#include "slicing/output/files/files.hpp"

namespace tessivar::mask {

std::vector<uint8_t> Load(const std::string& folder, float effect) {
  std::error_code ec;
  std::string path = "public/plates/mask.png";
  // The error_code form of exists does not throw; a path that cannot be checked counts as missing.
  if (!folder.empty() && std::filesystem::exists(folder + "/mask.png", ec)) path = folder + "/mask.png";
  if (!std::filesystem::exists(path, ec)) return {};
  mlog::Add("Mask", mlog::kNotice, "Applying mask file", path);
  auto pix = files::ReadPix(path);
  if (!pix) {
    mlog::Add("Mask", mlog::kError, "Cannot read mask file", path, pix.error());
    return {};
  }
  // An effect of 10 gives int(25.5) = 25, so a byte of 240 ends at 255. A negative effect lowers
  // the bytes, down to 0 at the least.
  const int e = SaturatingCast<int>(255 * effect / 100);
  std::vector<uint8_t> out = std::move(pix->Bytes);
  for (uint8_t& b : out) {
    const int v = int(b) + e;
    b = uint8_t(v > 255 ? 255 : v < 0 ? 0 : v);
  }
  return out;
}

void Offset(std::span<uint8_t> pix, std::span<const uint8_t> mask) {
  // Rounded down to whole pixels: 10 common bytes process 8.
  const size_t n = std::min(pix.size(), mask.size()) / 4 * 4;
  // The product is formed as unsigned before the division, which truncates: 200 × 128 / 255 gives
  // 100, and a mask byte of 255 changes nothing.
  for (size_t o = 0; o < n; o += 4)
    for (size_t c = 0; c < 3; ++c) pix[o + c] = uint8_t(unsigned(pix[o + c]) * mask[o + c] / 255);
}

bool Apply(std::span<uint8_t> pix, std::span<const uint8_t> mask, const Layout& l) {
  if (mask.empty()) return false;
  if (mask.size() == pix.size()) {
    Offset(pix, mask);
    return true;
  }
  // Negative sizes become 0 instead of wrapping to a huge size_t.
  const size_t printer = size_t(std::max(l.Width, 0)) * size_t(std::max(l.Height, 0));
  if (mask.size() == printer && printer > 0) {
    if (!l.PPPA && pix.size() == printer * 4) {
      // A grey mask: each printer pixel's byte scales R, G and B of its 4-byte pixel.
      for (size_t p = 0; p < printer; ++p) {
        const unsigned m = mask[p];
        uint8_t* q = pix.data() + 4 * p;
        for (int c = 0; c < 3; ++c) q[c] = uint8_t(unsigned(q[c]) * m / 255);
      }
      return true;
    }
    if (l.PPPA && l.Width % 3 == 0 && pix.size() == printer / 3 * 4) {
      // Three printer pixels in each 4-byte pixel: each byte has its own mask pixel.
      for (size_t p = 0; p < printer; ++p) {
        uint8_t& b = pix[4 * (p / 3) + (l.BGRA ? 2 - p % 3 : p % 3)];
        b = uint8_t(unsigned(b) * mask[p] / 255);
      }
      return true;
    }
  }
  mlog::Add("Mask", mlog::kError, "Mask of", mask.size(), "bytes does not fit the layer image of", pix.size(),
            "bytes, not applied");
  return false;
}

}  // namespace tessivar::mask
