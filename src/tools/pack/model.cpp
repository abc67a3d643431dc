/*
 * Packs copies of meshes into a small common box by simulated annealing. Add builds one tree per
 * orientation and puts each copy at a free spot; DoMove then shifts or turns one item, retrying
 * until ValidChange finds no collision. Anneal repeats this on its own copy of the model and calls
 * UndoMove for worse states the temperature does not let through. An item's Rotation indexes both
 * Rotations and its Trees, so the two must keep one order.
 */
#include "tools/pack/model.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <ostream>

namespace tessivar::pack {

std::vector<Matrix> rotations(bool restricted) {
  std::vector<Matrix> out;
  const Vec up{0, 0, 1};
  if (restricted) {
    for (int i = 0; i < 4; ++i) out.push_back(Rotate(up, i * M_PI / 2));
    return out;
  }
  const Vec axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The index is 6i + axis, plus 3 for s = 1. Entry 0 thus turns +Z onto −X and is not the
  // identity.
  for (int i = 0; i < 4; ++i)
    for (double s : {-1.0, 1.0})
      for (const Vec& a : axes)
        out.push_back(RotateTo(up, a.MulScalar(s)).Mul(Rotate(up, i * M_PI / 2)));
  return out;
}

const Error& ErrNonFinite() {
  static const Error e = Error::Sentinel("mesh has a coordinate that is not finite");
  return e;
}

Vec RandomUnitVecXY(Random& rng) {
  for (;;) {
    const double x = 2 * rng.Float64() - 1, y = 2 * rng.Float64() - 1;
    // Points outside the circle are drawn again; kept, they would favour the diagonals.
    if (x * x + y * y > 1) continue;
    const Vec v{x, y, 0};
    const double l = v.Length();
    if (l == 0) continue;  // the one direction a zero draw cannot give
    return v.DivScalar(l);
  }
}

Vec RandomUnitVec(Random& rng) {
  for (;;) {
    const Vec v{2 * rng.Float64() - 1, 2 * rng.Float64() - 1, 2 * rng.Float64() - 1};
    const double l = v.Length();
    if (l > 1 || l == 0) continue;
    return v.DivScalar(l);
  }
}

Status Model::Add(ToolMesh mesh, int depth, int64_t count, Random& rng) {
  // Checked before anything is stored, so a refused mesh leaves the model as it was.
  for (const Triangle& t : mesh.Triangles)
    for (const Vec& v : {t.V1, t.V2, t.V3})
      if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) return ErrNonFinite();
  mesh.MoveTo({0, 0, 0}, Restricted ? Vec{0.5, 0.5, 0} : Vec{0.5, 0.5, 0.5});
  auto shared = std::make_shared<const ToolMesh>(std::move(mesh));
  const Tree first = NewTreeForMesh(*shared, depth);
  auto trees = std::make_shared<std::vector<Tree>>();
  trees->reserve(Rotations.size());
  for (const Matrix& r : Rotations) trees->push_back(first.Transform(r));
  std::shared_ptr<const std::vector<Tree>> shTrees = std::move(trees);
  for (int64_t c = 0; c < count; ++c) add(shared, shTrees, rng);
  return Ok();
}

void Model::add(std::shared_ptr<const ToolMesh> mesh,
                std::shared_ptr<const std::vector<Tree>> trees, Random& rng) {
  Items.push_back({std::move(mesh), std::move(trees), 0, {}});
  const size_t i = Items.size() - 1;
  // The item is already listed, at the origin with rotation 0, because ValidChange works by index.
  // Each miss draws a new spot around the origin at radius 1, 1.2, 1.44 and so on; the 27th draw
  // is at about 114.
  double x = 1;
  while (!ValidChange(i)) {
    Item& it = Items[i];
    it.Rotation = rng.Intn(int(Rotations.size()));
    it.Translation = (Restricted ? RandomUnitVecXY(rng) : RandomUnitVec(rng)).MulScalar(x);
    x *= 1.2;
  }
  // Quarter turns keep a box's volume, so tree 0 serves for every orientation. The padding counts:
  // a 10 mm cube adds 15 × 15 × 15 = 3375.
  MaxVolume += (*Items[i].Trees)[0].Boxes[0].Volume();
}

// The other items are not tested among themselves, so true means a valid layout only if they were
// already clear of each other.
bool Model::ValidChange(size_t index) const {
  const Item& a = Items[index];
  const Tree& ta = (*a.Trees)[size_t(a.Rotation)];
  for (size_t j = 0; j < Items.size(); ++j) {
    if (j == index) continue;
    const Item& b = Items[j];
    if (ta.Intersects((*b.Trees)[size_t(b.Rotation)], a.Translation, b.Translation)) return false;
  }
  return true;
}

Box Model::BoundingBox() const {
  Box box;
  for (const Item& it : Items)
    box = box.Extend((*it.Trees)[size_t(it.Rotation)].Boxes[0].Translate(it.Translation));
  return box;
}

Undo Model::DoMove(Random& rng) {
  const int i = rng.Intn(int(Items.size()));
  Item& it = Items[size_t(i)];
  const Undo u{i, it.Rotation, it.Translation};
  for (;;) {
    if (rng.Intn(4) != 0) {
      const int axis = Restricted ? rng.Intn(2) : rng.Intn(3);
      it.Translation[axis] += rng.NormFloat64() * Deviation;
    } else {
      it.Rotation = rng.Intn(int(Rotations.size()));
    }
    if (ValidChange(size_t(i))) return u;
    // Each retry starts from the old place; otherwise rejected shifts would add up.
    it.Rotation = u.Rotation;
    it.Translation = u.Translation;
  }
}

// Needs no collision test as long as the other items stand where they did at the move.
void Model::UndoMove(const Undo& u) {
  Item& it = Items[size_t(u.Index)];
  it.Rotation = u.Rotation;
  it.Translation = u.Translation;
}

void Model::Reset(Random& rng) {
  std::vector<Item> old = std::move(Items);
  Items.clear();
  MaxVolume = 0;
  for (Item& it : old) add(std::move(it.Mesh), std::move(it.Trees), rng);
}

void showProgress(std::ostream& out, int64_t i, int64_t n, double e, double seconds) {
  // n = 0 has nothing left to do: shown as done.
  const double pct = n > 0 ? 100.0 * double(i) / double(n) : 100.0;
  const int q = int(pct);
  char head[32];
  std::snprintf(head, sizeof head, "  %3d%% [", q);
  std::string line = head;
  // The bar has 34 cells; at 50% those for 0 to 48 are filled, which is 17.
  for (int p = 0; p < 100; p += 3) line += p < q ? '=' : ' ';
  char tail[96];
  std::snprintf(tail, sizeof tail, "] %.6f %.3fs    \r", e, seconds);
  line += tail;
  out << line << std::flush;
}

Result<Model> Anneal(const Model& state, int64_t n, double tmax, double tmin, Random& rng,
                     const Control& ctl, std::ostream* progress) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // With tmax 100, tmin 1 and n = 3 the temperatures are 100, 10 and 1. Both ends must be above
  // zero.
  const double c = std::log(tmax / tmin);
  Model current = state.Copy();
  Model best = current.Copy();
  double e = current.Energy();
  double ebest = e;
  // Fewer than 200 steps show every step rather than divide by zero.
  const int64_t every = std::max<int64_t>(n / 200, 1);
  for (int64_t i = 0; i < n; ++i) {
    if (i % kCancelEvery == 0) TESSIVAR_TRY(ctl.Check());
    // One step only: the highest temperature (the fall needs two ends).
    const double t = n > 1 ? tmax * std::exp(-c * double(i) / double(n - 1)) : tmax;
    if (i % every == 0) {
      ctl.Progress(i, n);
      if (progress) showProgress(*progress, i, n, ebest, elapsed());
    }
    const Undo u = current.DoMove(rng);
    double en = current.Energy();
    const double d = en - e;
    // A worse state stays with probability exp(-d / t): for d = 0.01 about 37% at t = 0.01, but
    // 0.005% at t = 0.001.
    if (d > 0 && rng.Float64() > std::exp(-d / t)) {
      current.UndoMove(u);
      en = e;
    } else if (en < ebest) {
      best = current.Copy();
      ebest = en;
    }
    e = en;
  }
  ctl.Progress(n, n);
  if (progress) {
    showProgress(*progress, n, n, ebest, elapsed());
    *progress << '\n' << std::flush;
  }
  return best;
}

}  // namespace tessivar::pack
