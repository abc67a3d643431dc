/*
 * Checks the OBJ reader from text to mesh, and the cutting of polygon faces into triangles. Small
 * inputs go straight to the parser through parseText(), while model files take the general loader,
 * which adds its own prefix to errors. The triangulation tests generate outlines in 2-D, place
 * them in space and compare the triangles' signed areas with the outline's own area, so they need
 * no fixed list of expected triangles. The last test joins both parts: it loads a box of quads and
 * checks that its surface is closed, with admesh as a second judge where it is installed.
 */
#include "records/obj/obj.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "records/threed/threed.hpp"
#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

const std::string kModels = std::string(TESSIVAR_TEST_DATA) + "/models/";

// Wraps the text in the reader the parser expects. Taking a std::string keeps zero bytes, which
// the UTF-16 test depends on.
Result<obj::OBJ> parseText(const std::string& text) {
  auto r = std::make_shared<reader::BufReader>(reader::BufReader::FromBytes(text));
  return obj::Parse(r, 0);
}

TEST(OBJ, ReadsTheCube) {
  // Plain, "a/b/c" and "a//c" references; the last face has no line feed after it.
  auto m = threed::LoadType(kModels + "cube.obj", "obj");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 12u);
  // Twelve triangles name 36 corners but only 8 vertices are stored: corners are shared by index,
  // not copied for each face.
  EXPECT_EQ(m->VertexCount(), 8u);
  EXPECT_EQ(m->Boundaries->XMax, 10);
  EXPECT_EQ(m->Boundaries->ZMin, 0);
}

TEST(OBJ, Faces) {
  // A face of n corners gives n - 2 triangles. A negative reference counts back from the vertices
  // read so far, not from the end of the file: in the fifth text "-3 2 -1" means 1, 2, 3, and
  // after one more vertex "-4 -3 -1" means 1, 2, 4. A file with vertices but no faces is valid and
  // gives 0 triangles.
  struct Case {
    const char* text;
    uint32_t tris;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/2/2 3/3/3\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 2},  // a quad: two triangles
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", 1},          // counted back from the last
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 2 -1\nv 5 5 5\nf -4 -3 -1\n", 2},
      {"\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1},  // UTF-8 byte order mark
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", 1},               // no final line feed
      {"v 0 0 0\r\nv 1 0 0\r\n\r\nvn 0 0 1\r\nv 0 1 0\r\nf 1 2 3\r\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", 0},
  };
  for (const auto& c : cases) {
    auto r = parseText(c.text);
    ASSERT_TRUE(r) << c.text << r.error().Message();
    EXPECT_EQ(r->Count(), c.tris) << c.text;
  }
  // The box covers every listed vertex, also unused ones; unreadable numbers count as 0.
  auto r = parseText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 7 x -3\nf 1 2 3\n");
  ASSERT_TRUE(r);
  // The fourth vertex, (7, 0, -3), is used by no face but still widens the box. Its unreadable "x"
  // became 0, so YMax stays at 1.
  EXPECT_EQ(r->Boundaries->XMax, 7);
  EXPECT_EQ(r->Boundaries->ZMin, -3);
  EXPECT_EQ(r->Boundaries->YMax, 1);
}

TEST(OBJ, DamagedFilesGetErrors) {
  auto m = threed::LoadType(kModels + "attack_index_past_end.obj", "obj");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "error reading file: OBJ line 5: face references vertex 9 of 3");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"v 0 0 0\nf 1 1 0\n", "OBJ line 2: face references vertex 0 of 1"},
      {"v 0 0 0\nf -2 1 1\n", "OBJ line 2: face references vertex -2 of 1"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\nf 1 2 3 99\n",
       "OBJ line 9: face references vertex 99 of 8"},  // a reference after the third
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 x/1\n",
       "OBJ line 4: vertex reference \"x/1\" is not a number"},
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", "OBJ line 1: face references vertex 1 of 0"},
      {"v 0 0 0\nf a 1 1\n", "OBJ line 2: vertex reference \"a\" is not a number"},
      {"v 0 0 0\nf 99999999999999999999 1 1\n",
       "OBJ line 2: vertex reference \"99999999999999999999\" is not a number"},
      {"v 0 0\n", "OBJ line 1: a vertex needs three coordinates"},
      {"v 0 0 0\nf 1 1\n", "OBJ line 2: a face needs three vertex references"},
      {"v 0 nan 0\n", "OBJ line 1: coordinate is not finite"},
      {"v 0 1e39 0\n", "OBJ line 1: coordinate is not finite"},
  };
  for (const auto& c : cases) {
    auto r = parseText(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

TEST(OBJ, UTF16IsRefusedByName) {
  auto m = threed::LoadType(kModels + "square_utf16.obj", "obj");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(),
            "error reading file: OBJ line 1: the text encoding UTF-16 is not supported; save the "
            "file as UTF-8");
  // Without a byte order mark the zero bytes give it away.
  auto r = parseText(std::string("v\0 \0000\0 \0000\0 \0000\0\n\0", 15));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "OBJ line 1: the text encoding is not supported (zero bytes: UTF-16 or binary data); "
            "save the file as UTF-8");
}

using Poly = std::vector<tri::Vertex>;

// Half the cross product of two edges, projected on n. The result is an area only if n has length
// 1.
double triArea(const tri::Vertex& a, const tri::Vertex& b, const tri::Vertex& c,
               const double n[3]) {
  // Signed against the polygon's normal n: a triangle wound against the polygon counts < 0.
  const double ux = b.X - a.X, uy = b.Y - a.Y, uz = b.Z - a.Z;
  const double vx = c.X - a.X, vy = c.Y - a.Y, vz = c.Z - a.Z;
  return 0.5 * ((uy * vz - uz * vy) * n[0] + (uz * vx - ux * vz) * n[1] + (ux * vy - uy * vx) * n[2]);
}

// A plane polygon from 2-D corners, placed in 3-D by the frame (o, e1, e2).
Poly placed(const std::vector<std::array<double, 2>>& pts, bool tilted) {
  Poly p;
  for (const auto& q : pts) {
    if (!tilted) {
      p.push_back({float(q[0]), float(q[1]), 0});
    } else {
      // e1 = (0.6, 0, 0.8), e2 = (0, 1, 0): the plane z = 4/3 x, seen from its normal.
      p.push_back({float(3 + 0.6 * q[0]), float(-2 + q[1]), float(5 + 0.8 * q[0])});
    }
  }
  return p;
}

// The sign gives the winding: positive for counter-clockwise, negative for clockwise. The
// "clockwise L" gives -20, a 4 x 4 square in the other direction 16.
double shoelace(const std::vector<std::array<double, 2>>& pts) {
  double a = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    // The remainder joins the last corner to the first, which closes the outline.
    const auto& q = pts[(i + 1) % pts.size()];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return a / 2;
}

std::vector<std::array<double, 2>> comb(int teeth) {
  // Teeth along y = 0..10, every tooth 1 wide with a 1-wide gap: 4 * teeth + 2 corners.
  std::vector<std::array<double, 2>> p;
  p.push_back({0, 0});
  p.push_back({2.0 * teeth, 0});
  // Going from the right tooth to the left one keeps the outline counter-clockwise, as the bottom
  // edge was drawn from left to right.
  for (int t = teeth - 1; t >= 0; --t) {
    p.push_back({2.0 * t + 2, 10});
    p.push_back({2.0 * t + 1, 10});
    p.push_back({2.0 * t + 1, 2});
    p.push_back({2.0 * t, 2});
  }
  p.pop_back();
  p.push_back({0, 2});
  return p;
}

std::vector<std::array<double, 2>> star(int points) {
  std::vector<std::array<double, 2>> p;
  for (int i = 0; i < 2 * points; ++i) {
    // Even corners lie at radius 7 and odd ones at 2, so each inner corner is reflex. star(9) has
    // 18 corners and needs 16 triangles.
    const double a = M_PI * i / points, r = i % 2 ? 2 : 7;
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

TEST(OBJ, PolygonsAreCoveredByTheirTriangles) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> pts;
  } cases[] = {
      {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
      {"convex hexagon", {{2, 0}, {1, 1.7}, {-1, 1.7}, {-2, 0}, {-1, -1.7}, {1, -1.7}}},
      {"L shape", {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}}},
      {"arrow, reflex first", {{2, 2}, {0, 5}, {-5, 0}, {0, -5}}},
      {"collinear corners", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 3}, {1.5, 3}, {0, 3}}},
      {"star", star(9)},
      {"comb of 16 teeth (64 triangles)", comb(16)},
      {"clockwise L", {{0, 6}, {2, 6}, {2, 2}, {6, 2}, {6, 0}, {0, 0}}},
  };
  // One vector serves every call, so Triangulate has to replace its contents. If it appended, the
  // size check would fail from the second polygon on.
  std::vector<std::array<uint32_t, 3>> tris;
  for (const auto& c : cases) {
    for (bool tilted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tilted ? ", tilted" : ""));
      const Poly p = placed(c.pts, tilted);
      obj::Triangulate(p, tris);
      ASSERT_EQ(tris.size(), p.size() - 2);
      const double want = shoelace(c.pts);
      // The plane's normal facing the polygon's winding.
      const double s = want > 0 ? 1 : -1;
      // The tilted normal is the cross product of the frame's axes, (0.6, 0, 0.8) x (0, 1, 0) =
      // (-0.8, 0, 0.6). For a clockwise outline s turns it round, so correct triangles have
      // positive area in both windings.
      const double n[3] = {tilted ? -0.8 * s : 0, 0, tilted ? 0.6 * s : s};
      double sum = 0, sumAbs = 0;
      for (const auto& t : tris) {
        // Checked before the indices are used, because a bad one would read past the polygon.
        for (uint32_t k : t) ASSERT_LT(k, p.size());
        const double a = triArea(p[t[0]], p[t[1]], p[t[2]], n);
        EXPECT_GE(a, -1e-9);  // wound as the polygon
        sum += a;
        sumAbs += std::fabs(a);
      }
      // Equal sums of signed and absolute areas: no triangle overlaps another or leaves.
      EXPECT_NEAR(sum, std::fabs(want), 1e-4 * std::fabs(want));
      EXPECT_NEAR(sumAbs, std::fabs(want), 1e-4 * std::fabs(want));
    }
  }
  // Degenerate polygons still give n - 2 triangles (a fan), never a crash.
  for (const Poly& p : {Poly{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
                        Poly{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
                        Poly{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}},  // bow tie
                        Poly{{5, 0, 0}, {-4.045f, 2.939f, 0}, {1.545f, -4.755f, 0},
                             {1.545f, 4.755f, 0}, {-4.045f, -2.939f, 0}}}) {  // pentagram
    obj::Triangulate(p, tris);
    EXPECT_EQ(tris.size(), p.size() - 2);
  }
}

TEST(OBJ, ConcaveFaceReadsWhole) {
  // One face of 66 corners: the comb's 64 triangles, their area the polygon's.
  const auto pts = comb(16);
  std::string text;
  for (const auto& q : pts) {
    std::ostringstream v;
    v << "v " << q[0] << " " << q[1] << " 0\n";
    text += v.str();
  }
  text += "f";
  // References count from 1, hence the loop from 1 up to and including the size.
  for (size_t i = 1; i <= pts.size(); ++i) (text += " ") += std::to_string(i);
  auto r = parseText(text + "\n");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Count(), 64u);
  const double n[3] = {0, 0, 1};
  double sum = 0;
  for (uint32_t i = 0; i < r->Count(); ++i) {
    const auto t = r->Tri(i);
    sum += triArea(t[0], t[1], t[2], n);
  }
  // The comb's area is 192: a base of 32 x 2 = 64 and 16 teeth of 1 x 8 = 128. Triangles outside
  // the outline or wound the wrong way would change the sum.
  EXPECT_NEAR(sum, shoelace(pts), 1e-6);
}

class OBJFiles : public testing::TempDirTest {};

TEST_F(OBJFiles, QuadBoxIsClosed) {
  auto m = threed::LoadType(kModels + "box_quads.obj", "obj");
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->Count(), 12u);
  EXPECT_EQ(m->VertexCount(), 8u);
  // Every edge is used once in each direction, and the volume is the box's: the faces'
  // winding survived the cut.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  double volume = 0;
  for (uint32_t i = 0; i < m->Count(); ++i) {
    // The index is widened before it is used, so the offset is not computed in 32 bits.
    const uint32_t* t = &m->Tris->T[3 * size_t(i)];
    for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
    const auto v = m->Tri(i);
    // Adds the signed volume of the tetrahedron from the origin to this triangle. For a closed
    // surface facing outward the sum is the enclosed volume, wherever the origin lies; a face
    // turned inward would lower it.
    volume += (double(v[0].X) * (double(v[1].Y) * v[2].Z - double(v[1].Z) * v[2].Y) -
               double(v[0].Y) * (double(v[1].X) * v[2].Z - double(v[1].Z) * v[2].X) +
               double(v[0].Z) * (double(v[1].X) * v[2].Y - double(v[1].Y) * v[2].X)) / 6;
  }
  for (const auto& [e, n] : edges) {
    EXPECT_EQ(n, 1) << e.first << "-" << e.second;
    EXPECT_EQ(edges.count({e.second, e.first}), 1u) << e.first << "-" << e.second;
  }
  EXPECT_NEAR(volume, 1000, 1e-3);
  // Skipping ends the test here, so the checks above have already run on machines without admesh.
  if (!testing::AdmeshInstalled()) GTEST_SKIP() << "admesh not installed";
  const std::string stl = file("box.stl");
  ASSERT_TRUE(m->SaveSTL(stl));
  const auto report = testing::Admesh(stl, file("admesh.txt"));
  ASSERT_TRUE(report);
  const std::string& out = *report;
  // Looks up one number of the report by its label. Nothing reversed and no edge fixed means that
  // admesh took the file as it was.
  auto field = [&](const std::string& name) { return testing::AdmeshField(out, name); };
  EXPECT_EQ(field("Number of facets"), 12) << out;
  EXPECT_EQ(field("Total disconnected facets"), 0) << out;
  EXPECT_EQ(field("Facets reversed"), 0) << out;
  EXPECT_EQ(field("Edges fixed"), 0) << out;
}

}  // namespace
}  // namespace tessivar
