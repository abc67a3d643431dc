/*
 * Copies each generated point into a support point of its own, in input order, so an ID leads back
 * to its element in the input; an empty input gives an empty list.
 */
#include "support/autopoint/converter/converter.hpp"

namespace tessivar::converter {

std::vector<point::SupportPoint> AutoPointToSupportPoint(const autopoint::AutoPoints& points,
                                                         float headFrontRadius) {
  std::vector<point::SupportPoint> out;
  out.reserve(points.Points.size());
  for (size_t j = 0; j < points.Points.size(); ++j) {
    const autopoint::AutoPoint& a = points.Points[j];
    point::SupportPoint p;
    p.ID = static_cast<uint32_t>(j);
    // One radius serves the whole list, since an AutoPoint carries only a position and a normal.
    p.HeadFrontRadius = headFrontRadius;
    p.IsNewIsland = true;
    p.Nx = a.Normal.X;
    p.Ny = a.Normal.Y;
    p.Nz = a.Normal.Z;
    p.X = a.Position.X;
    p.Y = a.Position.Y;
    p.Z = a.Position.Z;
    out.push_back(p);
  }
  return out;
}

}  // namespace tessivar::converter
