#include "support/grid/solid.hpp"

#include <gtest/gtest.h>

#include "../shells_models.hpp"

namespace tessivar::grid {
namespace {

using shellmodels::Box;
using shellmodels::Join;
using testmodels::MakeMesh;
using testmodels::Voxels;
using tri::Vertex;

// A 10 mm cube with a closed 6 mm cavity: the cavity's surface is a second, inward-facing
// shell inside the first one's box.
mesh::Mesh cavityBox() {
  return MakeMesh(Voxels(5, 5, 5, 2, {0, 0, 0}, [](int i, int j, int k) {
    return !(i >= 1 && i <= 3 && j >= 1 && j <= 3 && k >= 1 && k <= 3);
  }));
}

TEST(Solid, ShellsAndWhetherTheyOverlap) {
  struct Case {
    const char* name;
    mesh::Mesh m;
    uint32_t shells;
    bool overlapping;
  };
  const Case cases[] = {
      {"one box", MakeMesh(Box({0, 0, 0}, {4, 4, 4})), 1, false},
      {"two boxes apart", Join({Box({0, 0, 0}, {4, 4, 4}), Box({6, 0, 0}, {9, 4, 4})}), 2, false},
      {"box with a cavity", cavityBox(), 2, true},
      {"two boxes through each other", Join({Box({0, 0, 0}, {4, 4, 4}), Box({2, 2, 2}, {6, 6, 6})}),
       2, true},
      // Welded where they meet: the bars share edges of four facets, along which each bar's
      // part inside the other comes apart as a piece of its own.
      {"crossing bars", shellmodels::Models()[2].shells, 4, true},
      // Two cubes along one common edge, welded: an edge of four facets joins nothing.
      {"cubes on a common edge", MakeMesh(Voxels(2, 1, 2, 2, {0, 0, 0}, [](int i, int, int k) {
         return i == k;
       })),
       2, true},
      {"no facets", mesh::New(), 0, false},
  };
  for (const Case& c : cases) {
    const Solid s(c.m);
    // The labelling from the generator's neighbour table is the same.
    const Solid fromTable(c.m, neighbor::BuildNbrs(c.m));
    EXPECT_EQ(s.ShellCount(), c.shells) << c.name;
    EXPECT_EQ(fromTable.ShellCount(), c.shells) << c.name;
    EXPECT_EQ(s.Overlapping(), c.overlapping) << c.name;
    for (uint32_t f = 0; f < c.m.Count(); ++f) {
      EXPECT_LT(s.ShellOf(f), s.ShellCount()) << c.name;
      EXPECT_EQ(s.ShellOf(f), fromTable.ShellOf(f)) << c.name << " facet " << f;
      EXPECT_EQ(s.Entangled(f), c.overlapping) << c.name << " facet " << f;
      // Without overlap nothing is buried, however the point lies.
      if (!c.overlapping) {
        EXPECT_FALSE(s.Buried(f, {1, 1, 1})) << c.name;
      }
    }
  }
}

TEST(Solid, InsideIsTheUnionOfTheShells) {
  const auto models = shellmodels::Models();
  struct Case {
    const char* what;
    const mesh::Mesh* m;
    Vertex p;
    bool inside;
  };
  const mesh::Mesh cavity = cavityBox();
  const Case cases[] = {
      // Straight down through (0, 0) runs along the diagonal of the slab's bottom and top.
      {"slab under the block", &models[0].shells, {0, 0, 5}, true},
      {"block and slab both", &models[0].shells, {0, 0, 7}, true},
      {"block above the slab", &models[0].shells, {0.5f, 0.5f, 12}, true},
      {"slab beside the block", &models[0].shells, {6, 3, 6}, true},
      {"beside the block", &models[0].shells, {5, 0, 10}, false},
      {"under the slab", &models[0].shells, {0, 0, 3}, false},
      {"far off", &models[0].shells, {100, 0, 5}, false},
      {"shaft in the bore", &models[1].shells, {0, 0, 7}, true},
      {"shaft in the housing", &models[1].shells, {1.5f, 1.5f, 7}, true},
      {"shaft under the housing", &models[1].shells, {0.3f, 0.3f, 3}, true},
      {"beside the shaft under the housing", &models[1].shells, {5, 5, 3}, false},
      {"where the bars cross", &models[2].shells, {0.5f, 0.5f, 5.5f}, true},
      {"over the lower bar", &models[2].shells, {5, 0.5f, 6.5f}, false},
      {"the upper bar", &models[2].shells, {0.5f, 5, 6.5f}, true},
      {"under the upper bar", &models[2].shells, {0.5f, 5, 4.5f}, false},
      {"in the cavity", &cavity, {5, 5, 5}, false},
      {"in the cavity's wall", &cavity, {5, 5, 1}, true},
      {"beside the cube", &cavity, {12, 5, 5}, false},
  };
  for (const Case& c : cases) {
    const Solid s(*c.m);
    EXPECT_EQ(s.Inside(c.p), c.inside) << c.what;
  }
}

// Each horizontal facet is buried exactly when its centroid is off the union's surface.
TEST(Solid, BuriedFacetsAreTheOnesOffTheUnionsSurface) {
  for (const auto& o : shellmodels::Models()) {
    const Solid s(o.shells);
    size_t buried = 0;
    for (uint32_t f = 0; f < o.shells.Count(); ++f) {
      if (!(std::fabs(o.shells.Normal(f).Z) > 0.5f)) continue;
      const auto t = o.shells.Tri(f);
      const Vertex c = t[0].Add(t[1]).Add(t[2]).MulScalar(1.0f / 3);
      const bool off = testmodels::SurfaceDistance(o.solid, c) > 0.1;
      EXPECT_EQ(s.Buried(f, c), off) << o.name << " facet " << f << " at " << c.X << " " << c.Y
                                     << " " << c.Z;
      buried += off;
    }
    EXPECT_GT(buried, 0u) << o.name;
  }
}

}  // namespace
}  // namespace tessivar::grid
