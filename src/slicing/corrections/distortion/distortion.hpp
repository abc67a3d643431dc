// Barrel correction: the projected image of some printers is bent, so each layer is resampled
// through a radial map that makes the projection come out straight.
//
// A map depends only on the printer (size in printer pixels, centre, factor). Maps are kept
// per parameter set: a job holds the map it asked for, and jobs for other printers get maps
// of their own instead of replacing a shared one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tessivar::distortion {

// The radial source of target pixel (x, y) for centre (cx, cy) and radius r.
std::pair<double, double> fromWhere(int64_t x, int64_t y, int64_t cx, int64_t cy, double r);

class Map {
 public:
  // The map of a w × h image; k = 0 makes an empty map (no correction).
  Map(int w, int h, int64_t cx, int64_t cy, double k);

  int W() const { return w_; }
  int H() const { return h_; }
  double K() const { return k_; }
  bool Empty() const { return f_.empty(); }
  // The stored source of a target pixel, (-1, -1) when it falls outside the image.
  std::pair<double, double> Source(int x, int y) const;

  // Corrects 4-byte pixels (R, G, B, alpha) of exactly W × H pixels: the corrected copy, or
  // an empty list when there is nothing to do (empty map) or the image has another size
  // (logged; the image must stay as it is).
  std::vector<uint8_t> ApplyFix(std::span<const uint8_t> pix) const;
  // The same, in place; false when the image was left as it is.
  bool Correct(std::span<uint8_t> pix) const;
  // One byte a printer pixel (W × H bytes), in place.
  bool CorrectGray(std::span<uint8_t> pix) const;
  // The three-printer-pixels-per-4-byte layout (W / 3 × H four-byte pixels, printer pixel j
  // of a group in byte j, or 2 - j for the BGRA order): unpacked, corrected, repacked.
  bool CorrectPPPA(std::span<uint8_t> pix, bool bgra) const;

 private:
  template <int C>
  void apply(const uint8_t* in, size_t len, uint8_t* out) const;
  double factor(int64_t dx, int64_t dy) const;

  int w_ = 0, h_ = 0;
  int64_t cx_ = 0, cy_ = 0;
  double k_ = 0, r_ = 0;
  // atan(d) / d by (|dx|, |dy|) when the centre lies in the image, else by target pixel.
  std::vector<double> f_;
  bool byPixel_ = false;
  int64_t fw_ = 0;
};

// The map for these parameters, built once and shared while anyone holds it (the last one
// built stays cached). Null when k = 0 or the parameters cannot make a map (logged).
std::shared_ptr<const Map> Calc(int w, int h, int64_t cx, int64_t cy, double k);

// Bilinear sample of a 4-byte image with rows of w pixels at a fractional position.
struct layer {
  std::span<const uint8_t> pix;
  int w = 0;
  void getAAPix(double a, double b, uint8_t out[4]) const;
};

}  // namespace tessivar::distortion
