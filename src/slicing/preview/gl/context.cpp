#include "slicing/preview/gl/context.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>

#include "core/base/num.hpp"
#include "core/base/parallel.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::gl {

namespace {

constexpr int kWorkers = 4;
constexpr uint64_t kOutsideGuard = 10'000'000;

bool finite(VectorW v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z) && std::isfinite(v.W);
}

}  // namespace

Color PhongShader::Fragment(tri::Vertex p, tri::Vertex n) const {
  const tri::Vertex l = LightDirection;
  const float d = std::max(l.Dot(n), 0.0f);
  Color light = AmbientColor.Add(DiffuseColor.MulScalar(d));
  if (d > 0 && SpecularPower > 0) {
    const tri::Vertex v = CameraPosition.Sub(p).Normalize();
    const tri::Vertex nl = l.Negate();
    const tri::Vertex r = nl.Sub(n.MulScalar(2 * n.Dot(nl)));
    const float s = std::max(v.Dot(r), 0.0f);
    if (s > 0) light = light.Add(SpecularColor.MulScalar(std::pow(s, SpecularPower)));
  }
  if (std::isnan(light.R)) light = {0.6997561f, 0.6997561f, 0.6997561f, 1.6246951f};
  return ObjectColor.Mul(light).Min(kWhite).Alpha(ObjectColor.A);
}

Context::Context(int width, int height, CancelToken stop)
    : Width(std::max(width, 0)),
      Height(std::max(height, 0)),
      ColorBuffer(image::Model::NRGBA, image::Rect(0, 0, std::max(width, 0), std::max(height, 0))),
      DepthBuffer(size_t(std::max(width, 0)) * size_t(std::max(height, 0)),
                  std::numeric_limits<float>::max()),
      BufferLen(int64_t(std::max(width, 0)) * std::max(height, 0)),
      ScreenMatrix(tri::Screen(std::max(width, 0), std::max(height, 0))),
      PixElev(pixelgrid::New(width, height)),
      Stop(std::move(stop)),
      elevMax_(PixElev.ElevMax) {}

std::unique_ptr<Context> NewContext(int width, int height, CancelToken stop) {
  return std::make_unique<Context>(width, height, std::move(stop));
}

RasterizeInfo Context::DrawTriangles(const tri::Tris& tris) {
  const uint32_t n = tris.Count();
  std::array<RasterizeInfo, kWorkers> info{};
  // Worker w draws every kWorkers-th triangle from w on; every worker has ended when the loop
  // returns, and the first exception comes back once the elevation is kept.
  std::exception_ptr failure;
  try {
    ParallelFor(
        kWorkers,
        [&](int64_t w) {
          for (uint32_t i = uint32_t(w); i < n; i += kWorkers) {
            if (Stop.Canceled()) break;
            const auto t = tris.Tri(i);
            info[size_t(w)] += drawTriangle(t[0], t[1], t[2]);
          }
        },
        {.threads = kWorkers, .name = "preview"});
  } catch (...) {
    failure = std::current_exception();
  }
  PixElev.ElevMax = elevMax_.load();
  if (failure) std::rethrow_exception(failure);
  RasterizeInfo sum;
  for (auto i : info) sum += i;
  return sum;
}

RasterizeInfo Context::DrawTriangle(tri::Vertex a, tri::Vertex b, tri::Vertex c) {
  const RasterizeInfo r = drawTriangle(a, b, c);
  PixElev.ElevMax = elevMax_.load();
  return r;
}

RasterizeInfo Context::drawTriangle(tri::Vertex a, tri::Vertex b, tri::Vertex c) {
  if (!Shader) return {};
  const tri::Vertex world[3] = {a, b, c};
  const VectorW clip[3] = {Shader->Vertex(a), Shader->Vertex(b), Shader->Vertex(c)};
  for (const VectorW& v : clip) {
    // A corner behind the eye (w <= 0) or a non-finite one cannot be divided by its w; like a
    // corner outside the volume it drops the triangle.
    if (!finite(v) || v.W <= 0 || v.Outside()) return {};
  }
  return drawClippedTriangle(world, clip);
}

RasterizeInfo Context::drawClippedTriangle(const tri::Vertex world[3], const VectorW clip[3]) {
  tri::Vertex ndc[3];
  for (int i = 0; i < 3; ++i) ndc[i] = clip[i].Vector().DivScalar(clip[i].W);
  const tri::Vertex p = ndc[0], q = ndc[1], r = ndc[2];
  const float s = (r.Y - p.Y) * (q.X - p.X) - (q.Y - p.Y) * (r.X - p.X);
  if (Cull != gl::Cull::None) {
    float v = s;
    if (Cull == gl::Cull::Front) v = -v;
    if (FrontFace == gl::Face::CW) v = -v;
    if (v <= 0) return {};
  }
  // A triangle seen edge-on covers no pixel, whatever the culling.
  if (!(s != 0)) return {};
  // The face normal of the triangle as given, before any reordering for rasterising.
  const tri::Vertex normal = tri::NormalCalc(world[0], world[1], world[2]).Normalize();
  tri::Vertex w[3] = {world[0], world[1], world[2]};
  VectorW c[3] = {clip[0], clip[1], clip[2]};
  tri::Vertex scr[3];
  for (int i = 0; i < 3; ++i) scr[i] = ScreenMatrix.MulPosition(ndc[i]);
  if (s < 0) {
    // The corners change places together with everything interpolated between them.
    std::swap(w[0], w[2]);
    std::swap(c[0], c[2]);
    std::swap(scr[0], scr[2]);
  }
  return rasterize(w, c, scr, normal);
}

RasterizeInfo Context::rasterize(const tri::Vertex world[3], const VectorW clip[3],
                                 const tri::Vertex screen[3], tri::Vertex normal) {
  if (Stop.Canceled()) return {};
  RasterizeInfo info;
  const tri::Vertex a = screen[0], b = screen[1], c = screen[2];
  // Bounding box, clamped to the image so that no index can wrap into a neighbouring row.
  const float fx0 = std::floor(std::min({a.X, b.X, c.X})), fx1 = std::ceil(std::max({a.X, b.X, c.X}));
  const float fy0 = std::floor(std::min({a.Y, b.Y, c.Y})), fy1 = std::ceil(std::max({a.Y, b.Y, c.Y}));
  const int left = std::max(SaturatingCast<int>(fx0), 0);
  const int right = std::min(SaturatingCast<int>(fx1), Width - 1);
  const int top = std::max(SaturatingCast<int>(fy0), 0);
  const int bottom = std::min(SaturatingCast<int>(fy1), Height - 1);
  if (left > right || top > bottom) return info;

  // Edge i lies opposite corner i. With float corners the products below are exact in
  // double, so a pixel's side of an edge never depends on rounding and two triangles sharing
  // an edge leave no gap between them.
  const tri::Vertex u[3] = {b, c, a}, v[3] = {c, a, b};
  double ex[3], ey[3];  // (v - u), the edge's direction
  for (int i = 0; i < 3; ++i) ex[i] = double(v[i].X) - u[i].X, ey[i] = double(v[i].Y) - u[i].Y;
  double area = ex[2] * (double(c.Y) - a.Y) - ey[2] * (double(c.X) - a.X);
  if (area == 0 || !std::isfinite(area)) return info;
  const double sign = area > 0 ? 1 : -1;
  area *= sign;
  const double invArea = 1 / area;
  double stepX[3], invStepX[3];
  for (int i = 0; i < 3; ++i) {
    stepX[i] = -ey[i] * sign;
    invStepX[i] = stepX[i] == 0 ? 0 : 1 / stepX[i];
  }
  auto edge = [&](int i, double px, double py) {
    return sign * (ex[i] * (py - u[i].Y) - ey[i] * (px - u[i].X));
  };

  const float iw[3] = {1 / clip[0].W, 1 / clip[1].W, 1 / clip[2].W};
  uint64_t outside = 0;
  for (int y = top; y <= bottom; ++y) {
    const double py = y + 0.5;
    // Start at the estimated first inside pixel of the row: past every edge that is negative
    // at the left bound and rises to the right.
    double skip = 0;
    bool empty = false;
    double e0[3];
    for (int i = 0; i < 3; ++i) {
      e0[i] = edge(i, left + 0.5, py);
      if (e0[i] < 0) {
        if (stepX[i] <= 0) empty = true;
        else skip = std::max(skip, -e0[i] * invStepX[i]);
      }
    }
    if (empty) continue;
    const int skipInt = std::max(SaturatingCast<int>(skip) - 1, 0);
    bool inside = false;
    for (int64_t x = int64_t(left) + skipInt; x <= right; ++x) {
      const double px = double(x) + 0.5;
      const double e[3] = {edge(0, px, py), edge(1, px, py), edge(2, px, py)};
      if (e[0] < 0 || e[1] < 0 || e[2] < 0) {
        if (inside) break;
        if (++outside > kOutsideGuard) {
          mlog::Add("3D Preview", mlog::kError, "Infinitive loop", skip, skipInt, "CALC", e0[0],
                    e0[1], e0[2], invStepX[0], invStepX[1], invStepX[2], "X", left, right, top,
                    bottom);
          break;
        }
        continue;
      }
      inside = true;
      ++info.TotalPixels;
      const float w0 = float(e[0] * invArea), w1 = float(e[1] * invArea), w2 = float(e[2] * invArea);
      const float z = w0 * a.Z + w1 * b.Z + w2 * c.Z;
      const int64_t index = x + int64_t(y) * Width;
      // Early out without the lock; other workers may write this pixel meanwhile, so the read
      // is atomic (relaxed: the locked test below decides).
      if (ReadDepth && std::atomic_ref<float>(DepthBuffer[size_t(index)]).load(std::memory_order_relaxed) < z + DepthBias)
        continue;
      const float p0 = w0 * iw[0], p1 = w1 * iw[1], p2 = w2 * iw[2];
      const float k = 1 / (p0 + p1 + p2);
      const tri::Vertex position = InterpolateVectors(world[0], world[1], world[2], p0, p1, p2, k);
      const Color color = Shader->Fragment(position, normal);
      if (color == kDiscard) continue;
      std::lock_guard lock(locks_[size_t((x + y) & 255)]);
      if (ReadDepth && DepthBuffer[size_t(index)] < z + DepthBias) continue;
      updatePixel(index, int(x), y, z, position, color);
      ++info.UpdatedPixels;
    }
  }
  return info;
}

void Context::updatePixel(int64_t index, int x, int y, float z, tri::Vertex position, Color color) {
  if (WriteDepth) std::atomic_ref<float>(DepthBuffer[size_t(index)]).store(z, std::memory_order_relaxed);
  if (!WriteColor) return;
  uint8_t* d = ColorBuffer.Pix().data() + size_t(index) * 4;
  const image::NRGBA s = color.NRGBA();
  if (AlphaBlend && color.A < 1) {
    // Source over destination, both straight (not premultiplied).
    const float sa = s.A / 255.0f, da = d[3] / 255.0f;
    const float oa = sa + da * (1 - sa);
    auto mix = [&](uint8_t sc, uint8_t dc) {
      if (oa <= 0) return uint8_t(0);
      return uint8_t(std::min(255.0f, (sc * sa + dc * da * (1 - sa)) / oa + 0.5f));
    };
    d[0] = mix(s.R, d[0]);
    d[1] = mix(s.G, d[1]);
    d[2] = mix(s.B, d[2]);
    d[3] = uint8_t(std::min(255.0f, oa * 255 + 0.5f));
  } else {
    d[0] = s.R, d[1] = s.G, d[2] = s.B, d[3] = s.A;
  }
  PixElev.Elevs[size_t(x) + size_t(y) * size_t(PixElev.Dx)] = position.Z;
  raiseElevMax(position.Z);
}

void Context::raiseElevMax(float z) {
  float cur = elevMax_.load(std::memory_order_relaxed);
  while (z > cur && !elevMax_.compare_exchange_weak(cur, z, std::memory_order_relaxed)) {
  }
}

}  // namespace tessivar::gl
