#include "records/obj/obj.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "records/stl/text.hpp"

namespace tessivar::obj {
namespace {

Error lineError(uint64_t line, const std::string& what) {
  return Error(ErrorKind::kBadInput, "OBJ line " + std::to_string(line) + ": " + what);
}

struct P2 {
  double x, y;
};

double cross(const P2& o, const P2& a, const P2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Whether p lies inside or on the counter-clockwise triangle abc.
bool inTriangle(const P2& p, const P2& a, const P2& b, const P2& c) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

}  // namespace

void Triangulate(const std::vector<tri::Vertex>& poly, std::vector<std::array<uint32_t, 3>>& out) {
  out.clear();
  const size_t n = poly.size();
  if (n < 3) return;
  auto fan = [&](const std::vector<uint32_t>& ring) {
    for (size_t i = 1; i + 1 < ring.size(); ++i) out.push_back({ring[0], ring[i], ring[i + 1]});
  };
  std::vector<uint32_t> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = uint32_t(i);
  if (n == 3) return fan(ring);
  // The best-fit plane's normal (Newell's method), about the centroid for precision.
  double cx = 0, cy = 0, cz = 0;
  for (const auto& v : poly) cx += v.X, cy += v.Y, cz += v.Z;
  cx /= double(n), cy /= double(n), cz /= double(n);
  double nx = 0, ny = 0, nz = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % n];
    const double ay = a.Y - cy, az = a.Z - cz, ax = a.X - cx;
    const double by = b.Y - cy, bz = b.Z - cz, bx = b.X - cx;
    nx += (ay - by) * (az + bz);
    ny += (az - bz) * (ax + bx);
    nz += (ax - bx) * (ay + by);
  }
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(len > 0) || !std::isfinite(len)) return fan(ring);  // no plane: degenerate polygon
  nx /= len, ny /= len, nz /= len;
  // An orthonormal frame (u, v, n): corners in polygon order run counter-clockwise in (u, v).
  double ux, uy, uz;
  if (std::fabs(nx) < 0.9) ux = 0, uy = -nz, uz = ny;  // (1,0,0) x n
  else ux = nz, uy = 0, uz = -nx;                      // (0,1,0) x n
  const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
  ux /= ul, uy /= ul, uz /= ul;
  const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
  std::vector<P2> p(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = poly[i].X - cx, y = poly[i].Y - cy, z = poly[i].Z - cz;
    p[i] = {x * ux + y * uy + z * uz, x * vx + y * vy + z * vz};
  }
  // Ear clipping over a linked ring. Only reflex corners can lie inside an ear, and a corner
  // never turns reflex by clipping, so the ear test walks the reflex corners alone: a convex
  // polygon costs linear time.
  std::vector<uint32_t> prev(n), next(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = uint32_t((i + n - 1) % n);
    next[i] = uint32_t((i + 1) % n);
  }
  std::vector<char> alive(n, 1), reflex(n, 0);
  std::vector<uint32_t> reflexList;
  auto classify = [&](uint32_t i) { reflex[i] = cross(p[prev[i]], p[i], p[next[i]]) < 0; };
  for (uint32_t i = 0; i < n; ++i) {
    classify(i);
    if (reflex[i]) reflexList.push_back(i);
  }
  auto isEar = [&](uint32_t i) {
    const uint32_t a = prev[i], c = next[i];
    if (!(cross(p[a], p[i], p[c]) > 0)) return false;
    for (uint32_t r : reflexList) {
      if (!alive[r] || !reflex[r] || r == a || r == i || r == c) continue;
      const P2& q = p[r];
      // A corner repeated at an ear corner (a bridge to an inner loop) does not block it.
      if ((q.x == p[a].x && q.y == p[a].y) || (q.x == p[i].x && q.y == p[i].y) ||
          (q.x == p[c].x && q.y == p[c].y))
        continue;
      if (inTriangle(q, p[a], p[i], p[c])) return false;
    }
    return true;
  };
  size_t left = n;
  uint32_t cur = 0;
  size_t misses = 0;
  while (left > 3) {
    if (isEar(cur)) {
      const uint32_t a = prev[cur], c = next[cur];
      out.push_back({a, cur, c});
      alive[cur] = 0;
      next[a] = c;
      prev[c] = a;
      --left;
      if (reflex[a]) classify(a);
      if (reflex[c]) classify(c);
      cur = c;
      misses = 0;
      continue;
    }
    cur = next[cur];
    if (++misses > left) {
      // No ear left (a self-crossing polygon or rounding): fan the rest.
      std::vector<uint32_t> rest;
      for (size_t k = 0; k < left; ++k, cur = next[cur]) rest.push_back(cur);
      return fan(rest);
    }
  }
  out.push_back({prev[cur], cur, next[cur]});
}

Result<OBJ> Parse(std::shared_ptr<reader::BufReader> r, int64_t) {
  OBJ o;
  static_cast<mesh::Mesh&>(o) = mesh::New();
  o.R = r;
  if (!r) return Error(ErrorKind::kBadInput, "no input");
  mlog::Add("OBJ", mlog::kNotice, "Start Reading ASCII OBJ File");
  std::vector<tri::Vertex> verts;
  std::string line;
  std::vector<std::string_view> f;
  std::vector<tri::Vertex> poly;
  std::vector<std::array<uint32_t, 3>> tris;
  for (uint64_t n = 1;; ++n) {
    auto more = r->ReadLine(line);  // a last line without a line feed is read too
    if (!more) {
      mlog::Add("OBJ", mlog::kError, "Reading OBJ failed", more.error().Message());
      break;
    }
    if (!*more) break;
    if (n == 1) {
      if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))
        return lineError(n, "the text encoding UTF-16 is not supported; save the file as UTF-8");
      if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // UTF-8 byte order mark
    }
    // UTF-16 without a byte order mark (or binary data) has zero bytes in its text.
    if (std::memchr(line.data(), 0, line.size()) != nullptr)
      return lineError(n, "the text encoding is not supported (zero bytes: UTF-16 or binary "
                          "data); save the file as UTF-8");
    stl::text::Fields(line, f);
    if (f.empty()) continue;
    if (f[0] == "v") {
      if (f.size() < 4) return lineError(n, "a vertex needs three coordinates");
      const tri::Vertex v{stl::text::Float32(f[1]), stl::text::Float32(f[2]),
                          stl::text::Float32(f[3])};
      if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
        return lineError(n, "coordinate is not finite");
      if (verts.size() == UINT32_MAX) return lineError(n, "too many vertices").WithKind(ErrorKind::kTooLarge);
      verts.push_back(v);
      o.Update(v.X, v.Y, v.Z);
    } else if (f[0] == "f") {
      if (f.size() < 4) return lineError(n, "a face needs three vertex references");
      poly.clear();
      for (size_t k = 1; k < f.size(); ++k) {
        const std::string_view ref = f[k].substr(0, f[k].find('/'));
        int64_t id = 0;
        if (!stl::text::Int64(ref, id))
          return lineError(n, "vertex reference \"" + std::string(f[k]) + "\" is not a number");
        // A negative reference counts back from the last vertex read: -1 is that vertex.
        const int64_t count = int64_t(verts.size());
        const int64_t at = id < 0 ? count + id : id - 1;
        if (id == 0 || at < 0 || at >= count)
          return lineError(n, "face references vertex " + std::to_string(id) + " of " +
                                  std::to_string(count));
        poly.push_back(verts[size_t(at)]);
      }
      Triangulate(poly, tris);
      for (const auto& t : tris) o.InsertTri(poly[t[0]], poly[t[1]], poly[t[2]]);
    }
  }
  o.Finalized();
  return o;
}

}  // namespace tessivar::obj
