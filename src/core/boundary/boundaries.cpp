/*
 * Feeds textual points into a box, works out where a box lands on a layer image, and converts a
 * box to and from JSON. Text passes through parseFloat32 before Update sees it, so unreadable
 * input can still widen the box. Outside its rotated case OffsetCalc3D takes its second value down
 * from height, while OffsetCalc does not, so their results are not interchangeable.
 */
#include "core/boundary/boundaries.hpp"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessivar::boundary {

namespace {

// A float32 decimal (or "inf", "nan", hex) that must fill the whole text; 0 when it does not
// parse, an infinity of its sign when it lies beyond the float32 range.
float parseFloat32(std::string_view s) {
  // strtof skips leading white space by itself, so " 5" has to be turned away here; "5 " fails the
  // end check below.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return 0;
  const std::string text(s);
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return 0;
  return v;  // strtof already gives +-HUGE_VALF (infinity) on overflow
}

}  // namespace

// Text that counts as 0 can stretch the box: an axis spanning 5 to 10 becomes 0 to 10. A "nan"
// leaves its axis alone, since both comparisons in Update are false for it.
void Boundaries::UpdateFromString(std::string_view x, std::string_view y, std::string_view z) {
  Update(parseFloat32(x), parseFloat32(y), parseFloat32(z));
}

std::pair<float, float> Boundaries::OffsetCalc3D(Placement mode, double xPixelSize,
                                                 double yPixelSize, int height, int width,
                                                 uint8_t rotate) const {
  if (mode == Placement::kOriginAtCorner) return {0.0f, static_cast<float>(height)};
  const double sx = static_cast<double>(XMax - XMin) / xPixelSize;
  const double sy = static_cast<double>(YMax - YMin) / yPixelSize;
  if (mode == Placement::kOriginAtCentre) {
    const float w = static_cast<float>(width * 0.5);
    const float h = static_cast<float>(height) - static_cast<float>(height * 0.5);
    return {w, h};
  }
  // Half the spare pixels go before the box. With XMin -10, XMax 10, pixel size 0.1 and width 400,
  // sx is 200 and ox 100, so the unrotated x offset is 100 + 100 = 200.
  const double ox = (width - sx) * 0.5;
  const double oy = (height - sy) * 0.5;
  if (rotate == 1) {
    return {static_cast<float>(oy - YMin / yPixelSize), static_cast<float>(ox - XMax / xPixelSize)};
  }
  return {static_cast<float>(ox - XMin / xPixelSize),
          static_cast<float>(height) - static_cast<float>(oy - YMin / yPixelSize)};
}

std::pair<float, float> Boundaries::OffsetCalc(Placement mode, double xPixelSize,
                                               double yPixelSize, int height, int width,
                                               uint8_t rotate) const {
  if (mode == Placement::kOriginAtCorner) return {0.0f, 0.0f};
  const double sx = static_cast<double>(XMax - XMin) / xPixelSize;
  const double sy = static_cast<double>(YMax - YMin) / yPixelSize;
  // Integer halves, unlike OffsetCalc3D: a 5 x 5 image gives (2, -2) here and (2.5, 2.5) there.
  if (mode == Placement::kOriginAtCentre) return {static_cast<float>(width / 2), static_cast<float>(-(height / 2))};
  if (rotate == 1) {
    return {static_cast<float>((height - sx) * 0.5 - XMin / yPixelSize),
            static_cast<float>((width - sy) * 0.5 - YMin / xPixelSize)};
  }
  return {static_cast<float>((width - sx) * 0.5 - XMin / xPixelSize),
          static_cast<float>((height - sy) * 0.5 - YMin / yPixelSize)};
}

void Boundaries::WriteJSONFields(json::Writer& w) const {
  w.Key("XMin").Float32(XMin).Key("XMax").Float32(XMax);
  w.Key("YMin").Float32(YMin).Key("YMax").Float32(YMax);
  w.Key("ZMin").Float32(ZMin).Key("ZMax").Float32(ZMax);
}

Boundaries Boundaries::FromJSON(const json::Json& j) {
  // Starts from zeros, not from the empty box of New(), so a key that is absent or not a number
  // leaves 0.
  Boundaries b;
  if (!j.is_object()) return b;
  auto get = [&](const char* k, float& out) {
    auto it = j.find(k);
    if (it != j.end() && it->is_number()) out = it->get<float>();
  };
  get("XMin", b.XMin);
  get("XMax", b.XMax);
  get("YMin", b.YMin);
  get("YMax", b.YMax);
  get("ZMin", b.ZMin);
  get("ZMax", b.ZMax);
  return b;
}

}  // namespace tessivar::boundary
