/*
 * Orders the segments of contours, joins broken contours and converts support points to and from
 * JSON. MergeFaultyLoops runs its loops through mergePass once per tolerance, keeps those that
 * closed and hands the open rest to the next, wider pass. Close compares either end of two
 * segments, so joined loops may hold segments that point the wrong way. OrderLines turns them, and
 * InPolygon relies on that order because it reads segment starts alone.
 */
#include "core/point/point.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessivar::point {

namespace {

// 0 for equal points, else the Euclidean distance in double precision.
double dist(float ax, float ay, float bx, float by) {
  if (ax == bx && ay == by) return 0;
  const double dx = double(ax) - double(bx), dy = double(ay) - double(by);
  return std::sqrt(dx * dx + dy * dy);
}

void flip(Point& p) {
  std::swap(p.X1, p.X2);
  std::swap(p.Y1, p.Y2);
}

struct Pass {
  std::vector<Points> closed, open;
  int merges = 0;
};

void append(Points& a, const Points& b) { a.insert(a.end(), b.begin(), b.end()); }

// One joining pass at tolerance tol.
Pass mergePass(std::vector<Points> loops, float tol) {
  // Each loop must hold at least one segment, because front and back are read below without a
  // check.
  const size_t n = loops.size();
  std::vector<char> used(n, 0);
  Pass out;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (used[i]) continue;
    for (size_t j = i + 1; j < n;) {
      if (used[j]) {
        ++j;
        continue;
      }
      Points& a = loops[i];
      Points& b = loops[j];
      if (Close(a.back(), b.front(), tol)) {
        append(a, b);
      } else if (Close(a.front(), b.front(), tol)) {
        // Reversing changes the order of the segments but not the ends within each one; Close
        // accepts either end, so later joins still work.
        std::reverse(a.begin(), a.end());
        append(a, b);
      } else if (Close(a.back(), b.back(), tol)) {
        std::reverse(b.begin(), b.end());
        append(a, b);
      } else if (Close(a.front(), b.back(), tol)) {
        // Here b comes before a; the swap keeps the joined chain in slot i, so that slot j can be
        // marked as used.
        std::swap(a, b);
        append(a, b);
      } else {
        ++j;
        continue;
      }
      used[j] = 1;
      ++out.merges;
      j = i + 1;  // the longer loop may now meet one passed over before
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (used[i]) continue;
    Points& l = loops[i];
    // A lone segment is both front and back and would match itself, so it counts as open.
    if (l.size() > 1 && Close(l.front(), l.back(), tol)) {
      out.closed.push_back(std::move(l));
    } else {
      out.open.push_back(std::move(l));
    }
  }
  return out;
}

// The tolerance as "%.3f" with leading and trailing '0' stripped: ".001", "1.".
std::string toleranceText(float t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", double(t));
  std::string s(buf);
  const size_t b = s.find_first_not_of('0');
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of('0');
  return s.substr(b, e - b + 1);
}

}  // namespace

void Points::OrderLines() {
  if (size() < 2) return;
  Point& f = (*this)[0];
  const Point& s = (*this)[1];
  // The first letter names the end of f, the second that of s: se runs from the start of f to the
  // end of s.
  const double ss = dist(f.X1, f.Y1, s.X1, s.Y1), se = dist(f.X1, f.Y1, s.X2, s.Y2);
  const double es = dist(f.X2, f.Y2, s.X1, s.Y1), ee = dist(f.X2, f.Y2, s.X2, s.Y2);
  // The first segment ends at its point nearest to the second (ties swap).
  if ((ss <= es && ss <= ee) || (se <= es && se <= ee)) flip(f);
  // Runs forward, since each segment is matched to the previous end after any flip.
  for (size_t k = 1; k < size(); ++k) {
    const float px = (*this)[k - 1].X2, py = (*this)[k - 1].Y2;
    Point& p = (*this)[k];
    if (p.X1 == px && p.Y1 == py) continue;
    if (p.X2 == px && p.Y2 == py) {
      flip(p);
      continue;
    }
    // With no exact match the nearer end becomes the start; equal distances flip.
    if (!(dist(px, py, p.X1, p.Y1) < dist(px, py, p.X2, p.Y2))) flip(p);
  }
}

bool Points::InPolygon(float x, float y) const {
  bool in = false;
  const size_t n = size();
  // For an empty list n - 1 wraps around, but the body never runs and the result is false.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& pi = (*this)[i];
    const Point& pj = (*this)[j];
    // An edge counts when just one of its ends lies above y, which also rules out a zero divisor.
    // In the square from 0 to 2, the point (1, 1) lies left of the edge at x = 2 only: one toggle,
    // so inside.
    if ((y < pj.Y1) != (y < pi.Y1) && x < (pj.X1 - pi.X1) * (y - pi.Y1) / (pj.Y1 - pi.Y1) + pi.X1)
      in = !in;
  }
  return in;
}

bool Close(const Point& a, const Point& b, float t) {
  // The test is a box, not a circle: with t = 0.1, offsets of 0.09 on both axes are near although
  // the points are about 0.127 apart.
  auto near = [t](float ax, float ay, float bx, float by) {
    return std::fabs(ax - bx) < t && std::fabs(ay - by) < t;
  };
  return near(a.X1, a.Y1, b.X1, b.Y1) || near(a.X1, a.Y1, b.X2, b.Y2) ||
         near(a.X2, a.Y2, b.X2, b.Y2) || near(a.X2, a.Y2, b.X1, b.Y1);
}

MergeResult MergeFaultyLoops(std::vector<Points> loops) {
  MergeResult out;
  if (loops.size() == 1) {
    out.loops = std::move(loops);
    return out;
  }
  // Empty loops carry no segment to join.
  std::erase_if(loops, [](const Points& l) { return l.empty(); });
  static constexpr float kTolerances[] = {0.001f, 0.01f, 0.05f, 0.1f, 0.5f, 1.0f, 2.0f};
  std::string report;
  std::vector<Points> open = std::move(loops);
  for (float t : kTolerances) {
    if (open.empty()) break;
    Pass p = mergePass(std::move(open), t);
    if (!p.closed.empty() || p.merges > 0) {
      // An entry is tolerance:merges:closed, so a report may read "line: .001:2:1|.05:1:1|R:1",
      // where R counts the loops left open.
      if (!report.empty()) report += "|";
      report += toleranceText(t) + ":" + std::to_string(p.merges) + ":" +
                std::to_string(p.closed.size());
    }
    for (auto& l : p.closed) out.loops.push_back(std::move(l));
    open = std::move(p.open);
  }
  if (!open.empty()) report += "|R:" + std::to_string(open.size());
  out.report = report.empty() ? "" : "line: " + report;
  out.allJoined = open.empty();
  return out;
}

bool SupportPoint::IsCloserThan(const SupportPoint& o, float d) const {
  const double dx = double(X) - double(o.X), dy = double(Y) - double(o.Y),
               dz = double(Z) - double(o.Z);
  return double(d) > std::sqrt(dx * dx + dy * dy + dz * dz);
}

void SupportPoint::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Key("id").Uint(ID);
  w.Key("head_front_radius").Float32(HeadFrontRadius);
  w.Key("is_new_island").Bool(IsNewIsland);
  w.Key("normal_x").Float32(Nx).Key("normal_y").Float32(Ny).Key("normal_z").Float32(Nz);
  w.Key("x").Float32(X).Key("y").Float32(Y).Key("z").Float32(Z);
  w.EndObject();
}

Result<SupportPoint> SupportPoint::FromJSON(const json::Json& j) {
  if (!j.is_object()) return Fail("support point is not an object");
  SupportPoint p;
  std::string bad;
  // A lambda cannot return from FromJSON, so it notes the key in bad, which is checked after the
  // last field; of several wrong values the last is named.
  auto num = [&](const char* k, float& out) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number()) {
      bad = k;
      return;
    }
    out = it->get<float>();
  };
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return Fail("support point field \"id\" is not an unsigned number");
    const auto v = it->get<uint64_t>();
    // Read as 64 bits first, so that 4294967296 is refused instead of wrapping to 0.
    if (v > UINT32_MAX) return Fail("support point field \"id\" is out of range");
    p.ID = static_cast<uint32_t>(v);
  }
  if (auto it = j.find("is_new_island"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("support point field \"is_new_island\" is not a boolean");
    p.IsNewIsland = it->get<bool>();
  }
  num("head_front_radius", p.HeadFrontRadius);
  num("normal_x", p.Nx);
  num("normal_y", p.Ny);
  num("normal_z", p.Nz);
  num("x", p.X);
  num("y", p.Y);
  num("z", p.Z);
  if (!bad.empty()) return Fail("support point field \"" + bad + "\" is not a number");
  return p;
}

std::vector<SupportPoint> JSONPointsToPoints(std::vector<SupportPoint> points, uint32_t firstID) {
  for (size_t k = 0; k < points.size(); ++k) {
    // Any ID a point came with is overwritten: firstID 10 and three points give 10, 11 and 12.
    points[k].ID = firstID + static_cast<uint32_t>(k);
    points[k].IsNewIsland = true;
  }
  return points;
}

}  // namespace tessivar::point
