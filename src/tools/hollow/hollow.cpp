#include "tools/hollow/hollow.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"

namespace tessivar::hollow {

const Error kErrCycles = Error::Sentinel("cycles per side could not be zero");
const Error kErrCells = Error::Sentinel("cells per side could not be zero");
const Error kErrThickness = Error::Sentinel("wall thickness must be a finite number of at least 0");

namespace {

struct Level {
  float precision;
  int cells, cycles;
};
constexpr Level kLevels[] = {{1, 10, 5}, {2, 20, 8}, {3, 50, 10}, {4, 100, 20}, {5, 200, 30}};

// The sampling never gets finer than this many voxels along the model's longest side, however
// thick the wall: the memory follows from the precision, not from the client's thickness.
constexpr double kMaxVoxelsPerCell = 1.25;

// At least this many cells across the wall, and the largest cell count that asks for.
constexpr double kCellsPerWall = 2;
constexpr int kMaxCells = 200;
// The share of a cell by which the inner surface is moved further in.
constexpr double kCellAllowance = 0.25;

const Level* level(Precision p) {
  for (const Level& l : kLevels)
    if (l.precision == p) return &l;
  return nullptr;
}

constexpr const char* kWallsMeet = "the walls meet: the model is not thicker than twice the wall";

// The box of the facets that the distance field takes: positive area, finite corners.
std::optional<sdf::FieldBox> facetBox(const mesh::Mesh& m) {
  sdf::FieldBox b{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
  bool any = false;
  const uint32_t n = m.Count();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t one[1] = {i};
    if (!(m.TrisArea(one) > 0)) continue;
    const auto t = m.Tri(i);
    bool finite = true;
    for (const auto& v : t) finite = finite && std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
    if (!finite) continue;
    any = true;
    for (const auto& v : t) {
      const double c[3] = {v.X, v.Y, v.Z};
      for (int a = 0; a < 3; ++a) {
        b.Min[a] = std::min(b.Min[a], c[a]);
        b.Max[a] = std::max(b.Max[a], c[a]);
      }
    }
  }
  if (!any) return std::nullopt;
  return b;
}

// Directed edges that no facet runs the other way: 0 for a closed mesh (parts that touch
// along an edge included).
size_t openEdges(const mesh::Mesh& m) {
  const auto& t = m.Tris->T;
  std::vector<uint64_t> fwd, back;
  fwd.reserve(t.size());
  for (size_t f = 0; f + 2 < t.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[f + k], b = t[f + (k + 1) % 3];
      if (a == b) continue;
      fwd.push_back(uint64_t(a) << 32 | b);
      back.push_back(uint64_t(b) << 32 | a);
    }
  std::sort(fwd.begin(), fwd.end());
  std::sort(back.begin(), back.end());
  std::vector<uint64_t> unmatched;
  std::set_symmetric_difference(fwd.begin(), fwd.end(), back.begin(), back.end(), std::back_inserter(unmatched));
  return unmatched.size() / 2;
}

Status checkThickness(float t) {
  if (!std::isfinite(t) || t < 0) return kErrThickness;
  return Ok();
}

// Where each stage's progress lies in the whole hollowing's percent: the checks, the distance
// field, the inner surface, then (with infill) the gyroid and the lattice; the join ends it.
struct Window {
  int from, to;
};
constexpr int kChecked = 2;
constexpr Window kPlainField{kChecked, 60}, kPlainSurface{60, 97};
constexpr Window kInfillField{kChecked, 40}, kInfillSurface{40, 55}, kGyroid{55, 65}, kLattice{65, 97};

// A control for one stage: cancelled with the whole hollowing's, and the stage's own (done,
// total) reported as that share of its window.
Control stageControl(const Control& whole, Window w) {
  Control::Hooks h;
  h.canceled = [whole] { return whole.Cancelled(); };
  h.progress = [whole, w](int64_t done, int64_t total) {
    if (total > 0) whole.Progress(w.from + (w.to - w.from) * std::clamp<int64_t>(done, 0, total) / total, 100);
  };
  return Control(std::move(h));
}

// The input's facets first, unchanged and in their order, then the others'.
mesh::Mesh joined(const mesh::Mesh& first, std::initializer_list<const mesh::Mesh*> rest) {
  mesh::Mesh out = first.Clone();
  for (const mesh::Mesh* m : rest) out.MergeNoSort(*m);
  return out;
}

}  // namespace

std::optional<int> CellsPerSide(Precision p) {
  if (const Level* l = level(p)) return l->cells;
  return std::nullopt;
}

std::optional<int> CyclesPerSide(Precision p) {
  if (const Level* l = level(p)) return l->cycles;
  return std::nullopt;
}

Result<mesh::Mesh> Hollower::carveInside(bool forInfill) {
  cavity_ = sdf::Field();
  voxel_ = 0;
  offset_ = 0;
  nothing_.clear();
  const auto cells = CellsPerSide(precision_);
  if (!cells) return kErrCells;
  const size_t nv = mesh_.Tris->V.size();
  const size_t used = size_t(mesh_.Count()) * 3;
  for (size_t k = 0; k < used; ++k)
    if (mesh_.Tris->T[k] >= nv)
      return Fail("cannot hollow: triangle " + std::to_string(k / 3) + " names vertex " +
                  std::to_string(mesh_.Tris->T[k]) + " of " + std::to_string(nv));
  TESSIVAR_TRY(ctl_.Check());
  const auto box = facetBox(mesh_);
  TESSIVAR_TRY(ctl_.Check());
  if (!box) {
    nothing_ = "the model has no facet with an area";
    return mesh::Mesh();
  }
  // The distance field's inside is only known for a closed surface.
  const size_t open = openEdges(mesh_);
  TESSIVAR_TRY(ctl_.Check());
  ctl_.Progress(kChecked, 100);
  if (open > 0) {
    nothing_ = "the model is not closed (" + std::to_string(open) + " open edge" + (open == 1 ? "" : "s") +
               "): repair it first";
    return mesh::Mesh();
  }
  const double t = thickness_;
  sdf::FieldBox inner = *box;
  for (int a = 0; a < 3; ++a) {
    inner.Min[a] += t;
    inner.Max[a] -= t;
  }
  // Walls that meet leave no cavity.
  if (!inner.Valid()) {
    nothing_ = kWallsMeet;
    return mesh::Mesh();
  }

  // A cell larger than half the wall rounds the inner surface by a good part of the wall:
  // the cells are made finer there, up to the finest precision's count.
  int count = *cells;
  if (t > 0) {
    const double wanted = std::ceil(inner.Longest() * kCellsPerWall / t);
    if (wanted > count) count = int(std::min<double>(wanted, kMaxCells));
  }
  voxel_ = std::max(inner.Longest() / count, box->Longest() / (kMaxVoxelsPerCell * count));
  // The rendered surface strays from the true offset by a fraction of a cell; the offset
  // allows for that, so that the wall is never thinner than asked.
  const double offset = offset_ = t > 0 ? t + kCellAllowance * voxel_ : 0;
  const Window fieldWindow = forInfill ? kInfillField : kPlainField;
  const Window surfaceWindow = forInfill ? kInfillSurface : kPlainSurface;
  auto queue = sdf::Tris(mesh_);
  // The infill needs the distance throughout the cavity; the wall alone only down to the
  // offset.
  const Control fieldCtl = stageControl(ctl_, fieldWindow);
  auto field = sdf::Field::Import(*queue, voxel_, forInfill ? 0.0 : offset + voxel_, fieldCtl);
  if (!field) return Fail(field.error());
  ctl_.Progress(fieldWindow.to, 100);
  // A carve stopped after this point keeps no field either.
  sdf::Field cavity = field->Offset(-offset);
  auto surface = sdf::Mesh(cavity, sdf::Renderer(cavity, count), ctl_);
  if (!surface) return surface;
  TESSIVAR_TRY(ctl_.Check());
  ctl_.Progress(surfaceWindow.to, 100);
  cavity_ = std::move(cavity);
  if (surface->Count() == 0) nothing_ = kWallsMeet;
  return surface;
}

Result<mesh::Mesh> Hollower::createInfill(const sdf::Field& cavity, int cycles) {
  if (cavity.Empty() || cycles <= 0) return mesh::Mesh();
  const sdf::FieldBox& b = cavity.Box();
  auto wave = [&](int a) { return 2 * std::numbers::pi / ((b.Max[a] - b.Min[a]) / cycles); };
  auto lattice = cavity.Intersect(sdf::Gyroid{wave(0), wave(1), wave(2)}, ctl_);
  if (!lattice) return Fail(lattice.error());
  ctl_.Progress(kGyroid.to, 100);
  auto out = sdf::Mesh(*lattice, sdf::Renderer(*lattice, CellsPerSide(precision_).value_or(0)), ctl_);
  if (!out) return out;
  TESSIVAR_TRY(ctl_.Check());
  ctl_.Progress(kLattice.to, 100);
  return out;
}

Result<mesh::Mesh> Hollower::Hollow() {
  TESSIVAR_TRY(checkThickness(thickness_));
  auto inner = carveInside(false);
  if (!inner) return Fail(inner.error());
  inner->FlipNormals();
  auto out = joined(mesh_, {&*inner});
  TESSIVAR_TRY(ctl_.Check());
  ctl_.Progress(100, 100);
  return out;
}

Result<mesh::Mesh> Hollower::HollowWithInfill() {
  const auto cycles = CyclesPerSide(precision_);
  if (!cycles) return kErrCycles;
  TESSIVAR_TRY(checkThickness(thickness_));
  auto inner = carveInside(true);
  if (!inner) return Fail(inner.error());
  inner->FlipNormals();
  auto lattice = createInfill(cavity_, *cycles);
  if (!lattice) return Fail(lattice.error());
  auto out = joined(mesh_, {&*inner, &*lattice});
  TESSIVAR_TRY(ctl_.Check());
  ctl_.Progress(100, 100);
  return out;
}

namespace {

// Runs one of the hollower's carvings, handing back why it carved nothing when asked.
Result<mesh::Mesh> carve(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl,
                         std::string* nothing, Result<mesh::Mesh> (Hollower::*how)()) {
  Hollower h(m, thickness, precision, ctl);
  auto out = (h.*how)();
  if (nothing) *nothing = h.Nothing();
  return out;
}

}  // namespace

Result<mesh::Mesh> HollowMesh(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl,
                              std::string* nothing) {
  return carve(m, thickness, precision, ctl, nothing, &Hollower::Hollow);
}

Result<mesh::Mesh> HollowWithInfill(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl,
                                    std::string* nothing) {
  return carve(m, thickness, precision, ctl, nothing, &Hollower::HollowWithInfill);
}

Result<mesh::Mesh> HollowMesh(const mesh::Mesh& m, float thickness, Precision precision,
                              std::string* nothing) {
  return HollowMesh(m, thickness, precision, Control(), nothing);
}

Result<mesh::Mesh> HollowWithInfill(const mesh::Mesh& m, float thickness, Precision precision,
                                    std::string* nothing) {
  return HollowWithInfill(m, thickness, precision, Control(), nothing);
}

}  // namespace tessivar::hollow
