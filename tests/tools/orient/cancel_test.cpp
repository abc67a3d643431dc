// The orientation under a control: cancelled by its task id from another thread once the
// candidates are being costed, it returns ErrCancelled() and leaves the mesh as it was; the
// costing of a large mesh and its neighbour table stop inside; progress counts candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../common/cancel_at.hpp"
#include "../../common/models.hpp"
#include "tools/orient/orient.hpp"

namespace tessivar::orient {
namespace {

using testmodels::MakeMesh;
using testmodels::Voxels;

// A 20 x 20 x 2 plate tilted by 30 degrees about X, 3 mm up: no run leaves it as it is.
Mesh tiltedPlate() {
  Mesh m = MakeMesh(Voxels(10, 10, 1, Vertex{2, 2, 2}, {0, 0, 3}, [](int, int, int) { return true; }));
  if (!manipulate::Apply(m, Rotation({1, 0, 0}, 30))) ADD_FAILURE() << "cannot turn the plate";
  m.CalcBoundaries();
  return m;
}

TEST(OrientControl, ProgressCountsTheCandidates) {
  Mesh m = tiltedPlate();
  std::vector<std::pair<int64_t, int64_t>> reports;
  Control ctl({.canceled = {}, .progress = [&](int64_t done, int64_t total) { reports.push_back({done, total}); }});
  Orienter o(m, 45, 0.5f);
  o.Threads = 3;
  auto r = o.autoOrient(ctl);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Matrix, Identity());
  // 56 candidates, the identity of every axis costed once: 50. The first report is of the
  // neighbour table, before any candidate.
  ASSERT_EQ(reports.size(), 51u);
  for (size_t k = 0; k < reports.size(); ++k) EXPECT_EQ(reports[k], (std::pair<int64_t, int64_t>(int64_t(k), 50)));
}

TEST(OrientControl, CancelByTaskIdWhileCandidatesAreCosted) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // Held at the first costed candidate (1 of 50) until the task is cancelled.
    testing::CancelAt cancel(testing::UniqueTaskID("orient"), 1);
    Mesh m = tiltedPlate();
    const Mesh before = m.Clone();
    Orienter o(m, 45, 0.5f);
    o.Threads = threads;
    auto r = o.autoOrient(cancel.Ctl());
    ASSERT_TRUE(cancel.Cancelled());
    EXPECT_EQ(cancel.Held(), 2);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrCancelled()));
    EXPECT_EQ(r.error().Message(), "request canceled");
    // Stopped among the candidates: the workers busy at the cancel finish theirs, no more.
    EXPECT_LE(cancel.LastDone(), int64_t(threads));
    EXPECT_EQ(m.Tris->V, before.Tris->V);
  }
}

TEST(OrientControl, LargeMeshesStopInsideTheCostingAndTheNeighbourTable) {
  // 358,800 facets: more than kCheckEvery samples at one facet in five.
  Mesh m = MakeMesh(testmodels::Sphere({0, 0, 30}, 20, 300, 600));
  ASSERT_GT(m.Count() / 5, kCheckEvery);
  const neighbor::Nbrs nbrs = neighbor::BuildNbrs(m);
  Orienter o(m, 45, 0.5f);
  const Mat4 tilt = Rotation({1, 0, 0}, 45);
  ASSERT_GT(o.cost(tilt, nbrs), 0);
  // Cancelled at the second look, still inside the sampling (it looks five times there, and
  // once more before the clusters): nothing more is costed.
  int asked = 0;
  const Control second({.canceled = [&] { return ++asked == 2; }, .progress = {}});
  EXPECT_EQ(o.cost(tilt, nbrs, second), 0);
  EXPECT_EQ(asked, 2);
  const Control stop({.canceled = [&] { return ++asked > 0; }, .progress = {}});

  // The table: none at all under a control cancelled while it is made (at its first look,
  // after the edges are taken), and the same table as without a control otherwise.
  asked = 0;
  auto none = neighbor::BuildNbrs(m, stop);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrCancelled()));
  const Control later({.canceled = [&] { return ++asked == 3; }, .progress = {}});
  asked = 0;
  EXPECT_FALSE(neighbor::BuildNbrs(m, later, neighbor::Exec::Sequential));
  EXPECT_EQ(asked, 3);
  auto table = neighbor::BuildNbrs(m, Control());
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, nbrs);
}

}  // namespace
}  // namespace tessivar::orient
