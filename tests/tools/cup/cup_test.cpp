#include "tools/cup/cup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "../../common/cancel_at.hpp"
#include "../detect/shapes.hpp"
#include "tools/hollow/hollow.hpp"

namespace tessivar::cup {
namespace {

using testmodels::MakeMesh;
using testmodels::Voxels;

// An n x n x nz block of 1 mm cells; `empty` says which cells are not solid.
mesh::Mesh block(int n, int nz, const std::function<bool(int, int, int)>& empty) {
  return MakeMesh(Voxels(n, n, nz, 1.0f, Vertex{0, 0, 0},
                         [&](int i, int j, int k) { return !empty(i, j, k); }));
}

bool inner3(int i, int j) { return i >= 1 && i <= 3 && j >= 1 && j <= 3; }

struct Found {
  std::vector<Issue> issues;
  detect::SliceExport layers;
};

Found run(mesh::Mesh m) {
  Found f;
  auto ex = detect::SliceVector(m, "t", 0.1f);
  EXPECT_TRUE(ex);
  f.layers = *ex;
  auto is = Detect(m, "t", 0.1f);
  EXPECT_TRUE(is);
  f.issues = *is;
  return f;
}

// Every hole of the layers from `from` up, each once however many contours list it.
std::vector<const Hole*> distinctHoles(const detect::SliceExport& ex, size_t from) {
  std::vector<const Hole*> out;
  for (size_t i = from; i < ex.Layers.size(); ++i) {
    std::set<int> seen;
    for (const auto& e : ex.Layers[i].Expolygons)
      for (const Hole& h : e.Holes)
        if (seen.insert(h.Polygon).second) out.push_back(&h);
  }
  return out;
}

size_t issueHoles(const std::vector<Issue>& is) {
  size_t n = 0;
  for (const Issue& i : is) n += i.Holes.size();
  return n;
}

TEST(Detect, ClassifiesAnalyticHollows) {
  struct Case {
    const char* name;
    mesh::Mesh mesh;
    const char* type;  // of the one issue, or null for none
  };
  const Case cases[] = {
      {"solid block", block(5, 3, [](int, int, int) { return false; }), nullptr},
      {"sealed cavity", block(5, 5, [](int i, int j, int k) { return inner3(i, j) && k >= 1 && k <= 3; }),
       "cup"},
      {"bowl open side up", block(5, 4, [](int i, int j, int k) { return inner3(i, j) && k >= 1; }),
       "cup"},
      {"bowl upside down", block(5, 4, [](int i, int j, int k) { return inner3(i, j) && k <= 2; }),
       "trap"},
      {"bowl with both ends open", block(5, 4, [](int i, int j, int) { return inner3(i, j); }),
       nullptr},
      {"open tube", MakeMesh(testshapes::Tube(0, 0, 3, 5, 0, 2, 48)), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = run(c.mesh);
    if (!c.type) {
      EXPECT_TRUE(f.issues.empty());
      EXPECT_EQ(IssuesJSON(f.issues), "null");
      continue;
    }
    ASSERT_EQ(f.issues.size(), 1u);
    const Issue& is = f.issues[0];
    EXPECT_EQ(is.Type, c.type);
    ASSERT_FALSE(is.Holes.empty());
    float vol = 0;
    for (const Hole& h : is.Holes) {
      EXPECT_NEAR(h.Area, 9, 1e-3);  // the 3 x 3 mm hollow
      EXPECT_NEAR(h.Center.X, 2.5, 0.3);  // the mean of the cut points, not the centroid
      EXPECT_NEAR(h.Center.Y, 2.5, 0.3);
      vol += h.Area;
    }
    EXPECT_EQ(is.Volume, vol);
    EXPECT_EQ(is.EndCenter, is.Holes.back().Center);
    // Bottom up, one hole a layer, covering every layer in which the hollow shows.
    for (size_t k = 1; k < is.Holes.size(); ++k)
      EXPECT_LT(is.Holes[k - 1].Center.Z, is.Holes[k].Center.Z);
    const auto all = distinctHoles(f.layers, 0);
    if (std::string(c.type) == "cup") {
      EXPECT_EQ(is.Holes.size(), all.size());
      EXPECT_EQ(is.StartCenter, is.Holes.front().Center);
      EXPECT_GT(is.StartCenter.Z, 0.9f);  // above the solid bottom
    } else {
      // Open at the lowest layer: the start is that layer's hole, the list begins above it.
      EXPECT_EQ(is.Holes.size(), all.size() - 1);
      EXPECT_EQ(is.StartCenter, all.front()->Center);
      EXPECT_EQ(is.Holes.front().Center, all[1]->Center);
    }
  }
}

TEST(Detect, ConcentricHollowsAreNeitherMergedNorDoubled) {
  // Two rings on one base (Chebyshev distance 1 and 3 from the middle cell): an annular
  // channel and a middle well share one centre. The well's hole lies inside the outer and
  // the inner contour, so each layer lists it twice. Every hole must end up in exactly one
  // cup, once.
  mesh::Mesh rings = block(7, 4, [](int i, int j, int k) {
    const int d = std::max(std::abs(i - 3), std::abs(j - 3));
    return k > 0 && (d == 0 || d == 2);
  });
  const Found f = run(rings);
  ASSERT_FALSE(f.issues.empty());
  const auto all = distinctHoles(f.layers, 0);
  EXPECT_EQ(issueHoles(f.issues), all.size());
  float want = 0, got = 0;
  for (const Hole* h : all) want += h->Area;
  for (const Issue& is : f.issues) {
    EXPECT_EQ(is.Type, "cup");
    got += is.Volume;
  }
  EXPECT_NEAR(got, want, 1e-3 * want);
  // A hole's area is that of its loop, island included: 25 mm² for the channel and 1 mm²
  // for the well in each of the about 30 layers of the three upper cells.
  EXPECT_NEAR(got, 26 * 30, 26 * 2);

  // The same rings without the base are two open tubes: nothing.
  const Found open = run(block(7, 3, [](int i, int j, int) {
    const int d = std::max(std::abs(i - 3), std::abs(j - 3));
    return d == 0 || d == 2;
  }));
  EXPECT_TRUE(open.issues.empty());
}

TEST(Detect, SealedLatticeIsCupsOnly) {
  // A hollowed box (1 mm walls) filled with a lattice of beams along the three axes: cells
  // with at least two even coordinates are solid. The void is sealed, so every hollow sits
  // on solid material: cups only, each hole listed once.
  const int n = 9;
  mesh::Mesh m = block(n, n, [&](int i, int j, int k) {
    const bool wall = i == 0 || j == 0 || k == 0 || i == n - 1 || j == n - 1 || k == n - 1;
    const int even = (i % 2 == 0) + (j % 2 == 0) + (k % 2 == 0);
    return !wall && even < 2;
  });
  const Found f = run(m);
  ASSERT_FALSE(f.issues.empty());
  for (const Issue& is : f.issues) EXPECT_EQ(is.Type, "cup");
  const auto all = distinctHoles(f.layers, 0);
  EXPECT_GT(all.size(), 100u);
  EXPECT_EQ(issueHoles(f.issues), all.size());

  // Opened at the bottom by a drain under the middle column, the hollow becomes a trap.
  mesh::Mesh drained = block(n, n, [&](int i, int j, int k) {
    const bool wall = i == 0 || j == 0 || k == 0 || i == n - 1 || j == n - 1 || k == n - 1;
    const int even = (i % 2 == 0) + (j % 2 == 0) + (k % 2 == 0);
    if (k == 0) return i == 3 && j == 3;
    return !wall && even < 2;
  });
  const Found d = run(drained);
  bool trap = false;
  for (const Issue& is : d.issues) trap = trap || is.Type == "trap";
  EXPECT_TRUE(trap);
}

TEST(Detect, HollowedPartWithAndWithoutInfill) {
  // A 20 mm cube hollowed with 2 mm walls is one sealed cavity: one cup. With the gyroid
  // infill the cavity falls into many hollows, nested inside the lattice's contours; each is
  // sealed, so cups only, and every hole is listed once.
  const mesh::Mesh cube = MakeMesh(Voxels(1, 1, 1, 20.0f, Vertex{0, 0, 0}, [](int, int, int) {
    return true;
  }));
  auto hollowed = hollow::HollowMesh(cube, 2, 1);
  ASSERT_TRUE(hollowed);
  const Found plain = run(*hollowed);
  ASSERT_EQ(plain.issues.size(), 1u);
  EXPECT_EQ(plain.issues[0].Type, "cup");
  EXPECT_EQ(plain.issues[0].Holes.size(), distinctHoles(plain.layers, 0).size());
  EXPECT_NEAR(plain.issues[0].StartCenter.Z, 2, 0.3);
  EXPECT_NEAR(plain.issues[0].EndCenter.Z, 18, 0.3);

  auto infilled = hollow::HollowWithInfill(cube, 2, 1);
  ASSERT_TRUE(infilled);
  const Found f = run(*infilled);
  ASSERT_FALSE(f.issues.empty());
  for (const Issue& is : f.issues) EXPECT_EQ(is.Type, "cup");
  const auto all = distinctHoles(f.layers, 0);
  EXPECT_GT(all.size(), plain.issues[0].Holes.size());
  EXPECT_EQ(issueHoles(f.issues), all.size());
}

TEST(Check, HolesWithoutExtentAreAnswered) {
  // A hole that is a line or a point: its grid step is 0, sampled once on that axis.
  detect::Layer layer;
  detect::Expolygon e;
  e.Contour = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  static_cast<boundary::Boundaries&>(e) = {0, 10, 0, 10, 0, 0};
  layer.Expolygons.push_back(e);
  struct Case {
    std::vector<Vertex> pts;
    bool covered;
  } cases[] = {
      {{{5, 2, 0}, {5, 8, 0}}, true},   // vertical line inside
      {{{2, 5, 0}, {8, 5, 0}}, true},   // horizontal line inside
      {{{5, 5, 0}}, true},              // a point
      {{{5, 5, 0}, {5, 15, 0}}, false}, // sticks out
      {{{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}}, true},
      {{{20, 20, 0}, {22, 20, 0}, {22, 22, 0}}, false},  // no contour under it
  };
  for (const Case& c : cases) {
    Hole h;
    h.Points = c.pts;
    static_cast<boundary::Boundaries&>(h) = boundary::New();
    float sx = 0, sy = 0;
    for (const Vertex& p : c.pts) {
      h.Update(p);
      sx += p.X;
      sy += p.Y;
    }
    h.Center = {sx / c.pts.size(), sy / c.pts.size(), 0};
    EXPECT_EQ(check(h, layer), c.covered) << c.pts.size() << " points from " << c.pts[0].X;
  }
}

TEST(Issues, JSONForm) {
  Issue is;
  is.Type = "cup";
  Hole h;
  h.Center = {1, 2, 0.1f};
  h.Area = 0.5f;
  h.Points = {{1, 2, 0.1f}};
  is.Holes = {h};
  is.Volume = 0.5f;
  is.StartCenter = {1, 2, 0.1f};
  is.EndCenter = {1, 2, 0.1f};
  EXPECT_EQ(IssuesJSON({is}),
            R"([{"type":"cup","holes":[{"center":{"X":1,"Y":2,"Z":0.1},"area":0.5,)"
            R"("points":[{"X":1,"Y":2,"Z":0.1}]}],"volume":0.5,"start":{"X":1,"Y":2,"Z":0.1},)"
            R"("end":{"X":1,"Y":2,"Z":0.1}}])");
  EXPECT_EQ(IssuesJSON({}), "null");
}

TEST(Detect, OverlappingPartsAreOneSolid) {
  // A block partly inside a larger one, one wholly inside it, one standing on its base: the
  // solid runs unbroken, so there is no hollow, whatever the contours look like layer by layer.
  auto all = [](int, int, int) { return true; };
  struct Case {
    const char* name;
    Vertex size, origin;
  } cases[] = {
      {"partly inside", {6, 6, 6}, {7, 2, 2}},
      {"wholly inside", {4, 4, 4}, {3, 3, 3}},
      {"standing inside on the base", {4, 4, 12}, {3, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto corners = Voxels(1, 1, 1, 10.0f, Vertex{0, 0, 0}, all);
    const auto inner = Voxels(1, 1, 1, c.size, c.origin, all);
    corners.insert(corners.end(), inner.begin(), inner.end());
    const Found f = run(MakeMesh(corners));
    EXPECT_TRUE(f.issues.empty()) << f.issues.size() << " issues, the first a " << f.issues[0].Type;
    EXPECT_TRUE(distinctHoles(f.layers, 0).empty());
  }
  // A pocket open at the top is a cup; a plug that fills it and overlaps its walls makes the
  // solid run unbroken there, although the block's outline still has the pocket's hole.
  auto pocket = [](int i, int j, int k) { return !(i >= 1 && i <= 3 && j >= 1 && j <= 3 && k >= 2); };
  auto block = Voxels(5, 5, 5, 2.0f, Vertex{0, 0, 0}, pocket);
  ASSERT_EQ(run(MakeMesh(block)).issues.size(), 1u);
  const auto plug = Voxels(1, 1, 1, Vertex{8, 8, 7}, Vertex{1, 1, 3}, all);
  block.insert(block.end(), plug.begin(), plug.end());
  const Found plugged = run(MakeMesh(block));
  EXPECT_TRUE(plugged.issues.empty());
  EXPECT_TRUE(distinctHoles(plugged.layers, 0).empty());
}

TEST(Detect, RefusesAnEmptyMesh) {
  mesh::Mesh m = mesh::New();
  m.Finalized();
  auto r = Detect(m, "x", 0.1f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "mesh has no triangle");
}

TEST(Detect, ACancelByTaskIDStopsAtTheLayerItReached) {
  // Held at a report of the slicing (the first layer, half way, all layers cut), the detection
  // is cancelled by its task id from another thread: it ends cancelled with no issues, before
  // the next layer of the slicing or of the chaining, and reports nothing more.
  const mesh::Mesh sealed = block(5, 5, [](int i, int j, int k) { return inner3(i, j) && k >= 1 && k <= 3; });
  for (int64_t percent : {0, 50, 100}) {
    SCOPED_TRACE(percent);
    testing::CancelAt cancel(testing::UniqueTaskID("cup"), percent);
    mesh::Mesh m = sealed.Clone();
    auto r = Detect(m, "t", 0.1f, cancel.Ctl());
    ASSERT_TRUE(cancel.Cancelled());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), ErrorKind::kCancelled);
    EXPECT_EQ(r.error().Message(), "request canceled");
    EXPECT_EQ(cancel.Held(), percent);
    EXPECT_EQ(cancel.Later(), 0);
  }
  // Not cancelled, the same control finds what the plain detection finds.
  testing::CancelAt never(testing::UniqueTaskID("cup"), 101);
  mesh::Mesh a = sealed.Clone(), b = sealed.Clone();
  auto with = Detect(a, "t", 0.1f, never.Ctl());
  auto without = Detect(b, "t", 0.1f);
  ASSERT_TRUE(with && without);
  EXPECT_FALSE(never.Cancelled());
  EXPECT_EQ(IssuesJSON(*with), IssuesJSON(*without));
  EXPECT_EQ(never.Held(), 100);
}

}  // namespace
}  // namespace tessivar::cup
