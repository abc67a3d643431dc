/*
 * Resamples layer images through a table of atan(d) / d factors that a Map fills when it is built
 * and afterwards only reads. Calc hands out shared maps from a mutex-guarded cache keyed by all
 * the parameters. The correction methods check the image size, then run apply on 4-byte or 1-byte
 * pixels into a separate buffer, and the in-place forms copy the result back. The sign of k picks
 * the direction: above zero each target pixel samples its source place, below zero each pixel is
 * moved to that place.
 */
#include "slicing/corrections/distortion/distortion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::distortion {

// The factor is at most 1, so the result lies between the centre and (x, y). At d = 1 it is about
// 0.785: with r = 100, a pixel 100 to the right of the centre maps to about 78.5. The centre
// itself has d = 0 and takes the limit 1 instead of dividing zero by zero.
std::pair<double, double> fromWhere(int64_t x, int64_t y, int64_t cx, int64_t cy, double r) {
  const int64_t dx = x - cx, dy = y - cy;
  const double d = std::sqrt(double(dx * dx + dy * dy)) / r;
  const double f = d == 0 ? 1 : std::atan(d) / d;
  return {double(cx) + double(dx) * f, double(cy) + double(dy) * f};
}

Map::Map(int w, int h, int64_t cx, int64_t cy, double k) : w_(w), h_(h), cx_(cx), cy_(cy), k_(k) {
  // Returning here leaves f_ empty, which the correction methods test before they touch the table.
  if (k == 0 || w <= 0 || h <= 0 || !std::isfinite(k)) return;
  const int64_t r2 = int64_t(w) * w + int64_t(h) * h;
  // A larger |k| shortens the radius and bends more: 300 × 400 with k = 4 gives sqrt(250000 / 4) =
  // 250. The sign is dropped here and matters only in apply.
  r_ = std::sqrt(double(r2) / std::fabs(k));
  // The factor depends on the distance to the centre only: with the centre inside the image
  // one quadrant's worth of factors serves every pixel.
  const int64_t mx = std::max(cx, int64_t(w) - 1 - cx), my = std::max(cy, int64_t(h) - 1 - cy);
  byPixel_ = !(cx >= 0 && cx < w && cy >= 0 && cy < h);
  if (!byPixel_) {
    // Distances run from 0 to mx inclusive: w = 10 and cx = 3 give mx = 6, so 7 factors a row.
    fw_ = mx + 1;
    f_.resize(size_t(fw_) * size_t(my + 1));
    for (int64_t dy = 0; dy <= my; ++dy)
      for (int64_t dx = 0; dx <= mx; ++dx) {
        const double d = std::sqrt(double(dx * dx + dy * dy)) / r_;
        f_[size_t(dy * fw_ + dx)] = d == 0 ? 1 : std::atan(d) / d;
      }
  } else {
    fw_ = w;
    f_.resize(size_t(w) * size_t(h));
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const int64_t dx = x - cx, dy = y - cy;
        const double d = std::sqrt(double(dx * dx + dy * dy)) / r_;
        f_[size_t(y * w + x)] = d == 0 ? 1 : std::atan(d) / d;
      }
  }
}

double Map::factor(int64_t dx, int64_t dy) const {
  // Adding the centre back turns the distances into the target's own x and y, the order in which
  // the per-pixel table was filled.
  if (byPixel_) return f_[size_t((dy + cy_) * fw_ + (dx + cx_))];
  return f_[size_t(std::abs(dy) * fw_ + std::abs(dx))];
}

std::pair<double, double> Map::Source(int x, int y) const {
  const int64_t dx = x - cx_, dy = y - cy_;
  const double f = factor(dx, dy);
  const double sx = double(cx_) + double(dx) * f, sy = double(cy_) + double(dy) * f;
  // Sources are drawn towards the centre, so a centre inside the image keeps them inside; a centre
  // beyond the edge can pull them out.
  if (sx < 0 || sx >= w_ || sy < 0 || sy >= h_) return {-1, -1};
  return {sx, sy};
}

namespace {

// Limits a byte offset so that a whole c-byte pixel fits behind it: len 16 and c 4 turn 20 into
// 12. The zero check comes last, so a buffer shorter than one pixel gives 0 and not a negative
// value cast to a huge size_t.
inline size_t clampOffset(int64_t o, size_t len, int c) {
  const int64_t last = int64_t(len) - c;
  if (o > last) o = last;
  if (o < 0) o = 0;
  return size_t(o);
}

// Bilinear sample of C-byte pixels; a 4-byte pixel's alpha byte starts at 255.
template <int C>
inline void sample(const uint8_t* in, size_t len, int w, double a, double b, uint8_t* res) {
  for (int c = 0; c < C; ++c) res[c] = (C == 4 && c == 3) ? 255 : 0;
  // Adding 0.99 brings in the second column only for a fraction of about 0.01 or more: 2.5 covers
  // columns 2 and 3, 2.0 only column 2.
  const int64_t x0 = SaturatingCast<int64_t>(std::floor(a)), x1 = SaturatingCast<int64_t>(std::floor(a + 0.99));
  const int64_t y0 = SaturatingCast<int64_t>(std::floor(b)), y1 = SaturatingCast<int64_t>(std::floor(b + 0.99));
  for (int64_t fx = x0; fx <= x1; ++fx)
    for (int64_t fy = y0; fy <= y1; ++fy) {
      const double weight = (1 - std::fabs(a - double(fx))) * (1 - std::fabs(b - double(fy)));
      const size_t o = clampOffset(C * (fx + fy * w), len, C);
      for (int c = 0; c < C; ++c)
        res[c] = uint8_t(SaturatingCast<int>(std::min(255.0, weight * double(in[o + c]) + double(res[c]))));
    }
}

// The same for a position inside the image (0 <= a < w, 0 <= b < h), where truncation is the
// floor, sums stay within 0..510 and the alpha byte stays 255. Dark neighbourhoods give dark
// pixels at once, and grey ones (R = G = B, as layer images are) are summed once.
template <int C>
inline void sampleIn(const uint8_t* in, size_t len, int w, double a, double b, uint8_t* res) {
  constexpr int n = C == 4 ? 3 : C;
  if (C == 4) res[3] = 255;
  const int64_t x0 = int64_t(a), x1 = int64_t(a + 0.99), y0 = int64_t(b), y1 = int64_t(b + 0.99);
  const uint8_t* src[4];
  double wt[4];
  int k = 0;
  bool dark = true, grey = true;
  for (int64_t fx = x0; fx <= x1; ++fx)
    for (int64_t fy = y0; fy <= y1; ++fy) {
      wt[k] = (1 - std::fabs(a - double(fx))) * (1 - std::fabs(b - double(fy)));
      const uint8_t* p = in + clampOffset(C * (fx + fy * w), len, C);
      src[k++] = p;
      for (int c = 0; c < n; ++c) dark &= p[c] == 0;
      if (C == 4) grey &= p[0] == p[1] && p[1] == p[2];
    }
  if (dark) {
    for (int c = 0; c < n; ++c) res[c] = 0;
    return;
  }
  const int channels = (C == 4 && grey) ? 1 : n;
  for (int c = 0; c < channels; ++c) {
    // The sum is cut to a whole byte after each term, as in sample, so both give the same bytes:
    // four neighbours of 101 at weight 0.25 run 25, 50, 75, 100.
    uint8_t r = 0;
    for (int i = 0; i < k; ++i) {
      const double v = wt[i] * double(src[i][c]) + double(r);
      r = v >= 255 ? 255 : uint8_t(int(v));
    }
    res[c] = r;
  }
  if (C == 4 && grey) res[1] = res[2] = res[0];
}

}  // namespace

void layer::getAAPix(double a, double b, uint8_t out[4]) const { sample<4>(pix.data(), pix.size(), w, a, b, out); }

template <int C>
void Map::apply(const uint8_t* in, size_t len, uint8_t* out) const {
  const bool push = k_ < 0;
  // Moved pixels need not reach every output place, so the output starts black and, with 4-byte
  // pixels, opaque.
  if (push) {
    std::memset(out, 0, len);
    if (C == 4)
      for (size_t o = 3; o < len; o += 4) out[o] = 255;
  }
  const uint8_t blank[4] = {0, 0, 0, 255};
  for (int y = 0; y < h_; ++y) {
    const int64_t dy = y - cy_;
    for (int x = 0; x < w_; ++x) {
      const int64_t dx = x - cx_;
      const double f = factor(dx, dy);
      const double sx = double(cx_) + double(dx) * f, sy = double(cy_) + double(dy) * f;
      const size_t t = clampOffset(C * (int64_t(y) * w_ + x), len, C);
      const bool outside = sx < 0 || sx >= w_ || sy < 0 || sy >= h_;
      if (outside) {
        std::memcpy(out + t, blank + (4 - C), C);
      } else if (!push) {
        sampleIn<C>(in, len, w_, sx, sy, out + t);
      } else {
        // The pixel itself (a sample at a whole position) moves to its source place.
        uint8_t v[4];
        std::memcpy(v, in + t, C);
        if (C == 4) v[3] = 255;
        // Truncation picks one whole pixel; when two pixels land on the same place, the later one
        // in row order overwrites the earlier.
        const size_t q = clampOffset(C * (int64_t(sy) * w_ + int64_t(sx)), len, C);
        std::memcpy(out + q, v, C);
      }
    }
  }
}

std::vector<uint8_t> Map::ApplyFix(std::span<const uint8_t> pix) const {
  if (Empty()) return {};
  if (pix.size() != size_t(w_) * size_t(h_) * 4) {
    mlog::Add("Distortion", mlog::kError, "Layer image of", pix.size(), "bytes does not match the correction map of",
              w_, "x", h_, "pixels, not corrected");
    return {};
  }
  std::vector<uint8_t> out(pix.size());
  apply<4>(pix.data(), pix.size(), out.data());
  return out;
}

bool Map::Correct(std::span<uint8_t> pix) const {
  std::vector<uint8_t> out = ApplyFix(pix);
  // A non-empty result has exactly pix.size() bytes, so the copy back fits.
  if (out.empty()) return false;
  std::memcpy(pix.data(), out.data(), out.size());
  return true;
}

bool Map::CorrectGray(std::span<uint8_t> pix) const {
  if (Empty()) return false;
  if (pix.size() != size_t(w_) * size_t(h_)) {
    mlog::Add("Distortion", mlog::kError, "Layer image of", pix.size(), "printer pixels does not match the correction map of",
              w_, "x", h_, "pixels, not corrected");
    return false;
  }
  // apply still reads input pixels after it has written others, so input and output must not share
  // memory.
  std::vector<uint8_t> out(pix.size());
  apply<1>(pix.data(), pix.size(), out.data());
  std::memcpy(pix.data(), out.data(), out.size());
  return true;
}

bool Map::CorrectPPPA(std::span<uint8_t> pix, bool bgra) const {
  if (Empty()) return false;
  // A width divisible by 3 keeps every 4-byte pixel within one row.
  if (w_ % 3 != 0 || pix.size() != size_t(w_ / 3) * size_t(h_) * 4) {
    mlog::Add("Distortion", mlog::kError, "Layer image of", pix.size(), "bytes does not match the correction map of",
              w_, "x", h_, "printer pixels, not corrected");
    return false;
  }
  const size_t n = size_t(w_) * size_t(h_);
  std::vector<uint8_t> grey(n);
  // Printer pixel 5 sits in group 1 at index 4 + 2 = 6, or 4 + 0 = 4 with bgra. The fourth byte of
  // a group is neither read nor written.
  for (size_t p = 0; p < n; ++p) grey[p] = pix[4 * (p / 3) + (bgra ? 2 - p % 3 : p % 3)];
  // The result can be ignored: the map is not empty and grey has w_ × h_ bytes, which is all
  // CorrectGray tests.
  CorrectGray(grey);
  for (size_t p = 0; p < n; ++p) pix[4 * (p / 3) + (bgra ? 2 - p % 3 : p % 3)] = grey[p];
  return true;
}

namespace {

using Key = std::tuple<int, int, int64_t, int64_t, double>;
std::mutex cacheMu;
// Weak entries do not keep a map alive; an expired one stays listed until Calc next builds a map.
std::map<Key, std::weak_ptr<const Map>> cache;
std::shared_ptr<const Map> last;  // the newest map stays built while no job holds it

}  // namespace

std::shared_ptr<const Map> Calc(int w, int h, int64_t cx, int64_t cy, double k) {
  if (k == 0) return nullptr;
  constexpr int64_t kFar = int64_t(1) << 24;
  // A NaN factor has to stop here, because it would break the ordering of the cache keys.
  if (w <= 0 || h <= 0 || !std::isfinite(k) || std::llabs(cx) > kFar || std::llabs(cy) > kFar) {
    mlog::Add("Distortion", mlog::kError, "No barrel correction for", w, "x", h, "centre", cx, cy, "factor", k);
    return nullptr;
  }
  const Key key{w, h, cx, cy, k};
  // Held through the build, so two jobs asking for the same parameters at once get one map, the
  // second after a wait.
  std::lock_guard lk(cacheMu);
  if (auto it = cache.find(key); it != cache.end())
    if (auto m = it->second.lock()) return m;
  for (auto it = cache.begin(); it != cache.end();) it = it->second.expired() ? cache.erase(it) : std::next(it);
  auto m = std::make_shared<const Map>(w, h, cx, cy, k);
  cache[key] = m;
  // Replacing the previous newest map frees it if no job holds it any more.
  last = m;
  return m;
}

}  // namespace tessivar::distortion
