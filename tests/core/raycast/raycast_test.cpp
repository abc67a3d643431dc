/*
 * Casts rays at small hand-made meshes and at random triangles, and compares the answers of three
 * queries. DoesIntersect gives a yes or no, FastCastHit adds the hits for a list of candidate
 * triangles, and Cast takes no list and searches the mesh. SetFace decides which sides count and
 * holds for later casts until it is set again, so the order of SetFace and cast matters. A ray
 * that misses is a success with no hits; an unusable direction or an index outside the mesh is an
 * error.
 */
#include "core/raycast/raycast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tessivar::raycast {
namespace {

// Indices are passed on unchecked here; the Errors test relies on this to build a triangle that
// names vertex 5 of a two-vertex mesh.
mesh::Mesh MeshOf(std::vector<Vertex> v, std::vector<uint32_t> idx) {
  tri::Tris t;
  t.V = std::move(v);
  t.T = std::move(idx);
  return mesh::TriToMesh(std::move(t));
}

// (0,0,0), (1,0,0), (0,1,0): normal +Z.
mesh::Mesh Unit() { return MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}); }

// An octahedron around the origin with outward normals.
mesh::Mesh Octahedron() {
  return MeshOf({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
}

const std::vector<uint32_t> kFirst = {0};

TEST(RayCast, SingleTriangleTable) {
  const Vertex down{0, 0, -1}, up{0, 0, 1};
  // The fields after hit matter only when it is true. Length is measured in units of distance, not
  // in multiples of dir: {0,0,-5} with length 2 still hits at distance 1. The slanted ray travels
  // (0.25, 0.25, -1) to the plane, which is sqrt(0.0625 + 0.0625 + 1) = sqrt(1.125).
  struct Case {
    const char* name;
    Vertex origin, dir;
    float length;
    Face face;
    bool hit;
    Vertex at;
    float distance;
    Face got;
  } cases[] = {
      {"front from above", {0.2f, 0.2f, 1}, down, 2, kFront, true, {0.2f, 0.2f, 0}, 1, kFront},
      {"back filter misses the front", {0.2f, 0.2f, 1}, down, 2, kBack, false, {}, 0, 0},
      {"front filter misses from below", {0.2f, 0.2f, -1}, up, 2, kFront, false, {}, 0, 0},
      {"back from below", {0.2f, 0.2f, -1}, up, 2, kBack, true, {0.2f, 0.2f, 0}, 1, kBack},
      {"both from below", {0.2f, 0.2f, -1}, up, 2, kBoth, true, {0.2f, 0.2f, 0}, 1, kBack},
      {"both from above: front only", {0.2f, 0.2f, 1}, down, 2, kBoth, true, {0.2f, 0.2f, 0}, 1, kFront},
      {"segment ends above", {0.2f, 0.2f, 1}, down, 0.5f, kFront, false, {}, 0, 0},
      {"segment ends on it", {0.2f, 0.2f, 1}, down, 1, kFront, true, {0.2f, 0.2f, 0}, 1, kFront},
      {"through an edge", {0.5f, 0.5f, 1}, down, 2, kFront, true, {0.5f, 0.5f, 0}, 1, kFront},
      {"through a vertex", {0, 0, 1}, down, 2, kFront, true, {0, 0, 0}, 1, kFront},
      {"beside it", {0.6f, 0.6f, 1}, down, 2, kFront, false, {}, 0, 0},
      {"long direction normalised", {0.2f, 0.2f, 1}, {0, 0, -5}, 2, kFront, true, {0.2f, 0.2f, 0}, 1, kFront},
      {"parallel to it", {0.2f, 0.2f, 0}, {1, 0, 0}, 2, kBoth, false, {}, 0, 0},
      {"pointing away", {0.2f, 0.2f, 1}, up, 2, kBoth, false, {}, 0, 0},
      {"filter 0", {0.2f, 0.2f, 1}, down, 2, 0, false, {}, 0, 0},
      {"filter 4", {0.2f, 0.2f, 1}, down, 2, 4, false, {}, 0, 0},
      {"slanted", {0, 0, 1}, {0.25f, 0.25f, -1}, 5, kFront, true, {0.25f, 0.25f, 0}, std::sqrt(1.125f), kFront},
  };
  for (const auto& c : cases) {
    // A new caster for each case, so that no face filter carries over from the one before.
    RayCast rc = NewRayCasting(Unit());
    rc.SetFace(c.face);
    auto any = rc.DoesIntersect(c.origin, c.dir, c.length, kFirst);
    ASSERT_TRUE(any) << c.name;
    EXPECT_EQ(*any, c.hit) << c.name;
    auto fast = rc.FastCastHit(c.origin, c.dir, c.length, kFirst);
    ASSERT_TRUE(fast) << c.name;
    auto all = rc.Cast(c.origin, c.dir, c.length);
    ASSERT_TRUE(all) << c.name;
    EXPECT_EQ(fast->first, c.hit) << c.name;
    // The mesh has a single triangle, so the listed and the whole-mesh search must agree.
    for (const auto* hits : {&fast->second, &*all}) {
      ASSERT_EQ(hits->size(), c.hit ? 1u : 0u) << c.name;
      if (!c.hit) continue;
      const Hit& h = hits->front();
      EXPECT_EQ(h.PolyIdx, 0u);
      EXPECT_EQ(h.Face, c.got) << c.name;
      EXPECT_NEAR(h.Intersection.X, c.at.X, 1e-6f) << c.name;
      EXPECT_NEAR(h.Intersection.Y, c.at.Y, 1e-6f) << c.name;
      EXPECT_NEAR(h.Intersection.Z, c.at.Z, 1e-6f) << c.name;
      EXPECT_NEAR(h.Distance, c.distance, 1e-6f) << c.name;
    }
  }
}

TEST(RayCast, Errors) {
  RayCast rc(Unit());
  const std::string noLength = "ray direction arrow must have a valid length";
  // NaN needs its own case: it compares false with everything, so a plain test for zero length
  // would let it pass.
  for (const Vertex dir : {Vertex{0, 0, 0}, Vertex{NAN, 0, -1}}) {
    auto a = rc.DoesIntersect({0.2f, 0.2f, 1}, dir, 2, kFirst);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Message(), noLength);
    auto b = rc.FastCastHit({0.2f, 0.2f, 1}, dir, 2, kFirst);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Message(), noLength);
    auto c = rc.Cast({0.2f, 0.2f, 1}, dir, 2);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), noLength);
  }
  // A triangle the mesh does not have is refused, never read.
  const std::vector<uint32_t> bad = {0, 7};
  // This ray misses triangle 0, so no early yes can end the search before index 7 is reached.
  auto a = rc.DoesIntersect({5, 5, 1}, {0, 0, -1}, 2, bad);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message(), "triangle 7 is not in the mesh");
  // Here triangle 0 is hit, and the bad index still fails the whole call.
  auto f = rc.FastCastHit({0.2f, 0.2f, 1}, {0, 0, -1}, 2, bad);
  ASSERT_FALSE(f);
  // In 32 bits 3 * i + 3 wraps to 0 for this index, so a bound worked out that way would accept
  // it.
  const std::vector<uint32_t> huge = {0xFFFFFFFFu};
  EXPECT_FALSE(rc.FastCastHit({0.2f, 0.2f, 1}, {0, 0, -1}, 2, huge));
  // So is one that names a vertex the mesh lacks.
  RayCast broken(MeshOf({{0, 0, 0}, {1, 0, 0}}, {0, 1, 5}));
  EXPECT_FALSE(broken.Cast({0.2f, 0.2f, 1}, {0, 0, -1}, 2));
  // A triangle with a NaN corner is never hit.
  RayCast nan(MeshOf({{0, 0, 0}, {1, 0, NAN}, {0, 1, 0}}, {0, 1, 2}));
  // Both sides count, so the face filter cannot be the reason for the miss.
  nan.SetFace(kBoth);
  auto n = nan.Cast({0.2f, 0.2f, 1}, {0, 0, -1}, 2);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->empty());
}

TEST(RayCast, HitsComeNearestFirst) {
  // Two parallel triangles at z = -2 (listed first) and z = 0, one beside the ray.
  const mesh::Mesh m = MeshOf({{0, 0, -2}, {1, 0, -2}, {0, 1, -2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                               {5, 5, 0}, {6, 5, 0}, {5, 6, 0}},
                              {0, 1, 2, 3, 4, 5, 6, 7, 8});
  RayCast rc(m);
  const std::vector<uint32_t> list = {0, 1, 2};
  // From z = 1 the planes z = 0 and z = -2 lie 1 and 3 away, so triangle 1 must come before
  // triangle 0 although the list has them the other way round.
  auto r = rc.FastCastHit({0.2f, 0.2f, 1}, {0, 0, -1}, 10, list);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->first);
  ASSERT_EQ(r->second.size(), 2u);
  EXPECT_EQ(r->second[0].PolyIdx, 1u);
  EXPECT_FLOAT_EQ(r->second[0].Distance, 1);
  EXPECT_EQ(r->second[1].PolyIdx, 0u);
  EXPECT_FLOAT_EQ(r->second[1].Distance, 3);
  EXPECT_EQ(r->second[0].Mesh.Tris, m.Tris) << "hits name the caster's mesh";

  // A later cast leaves the earlier list as it was.
  const std::vector<Hit> kept = r->second;
  auto none = rc.FastCastHit({3, 3, 1}, {0, 0, -1}, 10, list);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->first);
  EXPECT_TRUE(none->second.empty());
  ASSERT_EQ(r->second.size(), 2u);
  EXPECT_EQ(r->second[1].Distance, kept[1].Distance);

  // An empty list means no candidates, not the whole mesh, and is no error.
  auto empty = rc.FastCastHit({0.2f, 0.2f, 1}, {0, 0, -1}, 10, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->first);
  auto whole = rc.Cast({0.2f, 0.2f, 1}, {0, 0, -1}, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 2u);
}

TEST(RayCast, ThroughAClosedMeshEntersFrontAndLeavesBack) {
  RayCast rc(Octahedron());
  rc.SetFace(kBoth);
  // The surface is |x| + |y| + |z| = 1, so at x = 0.1, y = 0.2 the ray crosses it at z = 0.7 and z
  // = -0.7.
  auto r = rc.Cast({0.1f, 0.2f, 5}, {0, 0, -1}, 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Face, kFront);
  EXPECT_EQ((*r)[1].Face, kBack);
  EXPECT_NEAR((*r)[0].Intersection.Z, 0.7f, 1e-6f);
  EXPECT_NEAR((*r)[1].Intersection.Z, -0.7f, 1e-6f);
  rc.SetFace(kFront);
  auto front = rc.Cast({0.1f, 0.2f, 5}, {0, 0, -1}, 10);
  ASSERT_TRUE(front);
  ASSERT_EQ(front->size(), 1u);
  // From inside only the way out counts for the back filter.
  rc.SetFace(kBack);
  // The ray leaves through the face x + y + z = 1 at (1/3, 1/3, 1/3), which is sqrt(3)/3 from the
  // origin. The opposite face lies behind the start and must not count.
  auto out = rc.Cast({0, 0, 0}, {1, 1, 1}, 10);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_NEAR(out->front().Distance, std::sqrt(3.0f) / 3, 1e-6f);
}

TEST(RayCast, HitsLieOnTheTriangleAndTheSegment) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-2, 2);
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const Vertex a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)}, c{u(rng), u(rng), u(rng)};
    RayCast rc(MeshOf({a, b, c}, {0, 1, 2}));
    rc.SetFace(kBoth);
    const Vertex o{u(rng), u(rng), u(rng)}, d{u(rng), u(rng), u(rng)};
    const float len = 4;
    auto r = rc.FastCastHit(o, d, len, kFirst);
    ASSERT_TRUE(r);
    auto any = rc.DoesIntersect(o, d, len, kFirst);
    ASSERT_TRUE(any);
    EXPECT_EQ(*any, r->first);
    if (!r->first) continue;
    ++hits;
    const Hit& h = r->second.front();
    // Barycentric coordinates of the hit in double: inside the triangle, within rounding.
    const double px = h.Intersection.X - a.X, py = h.Intersection.Y - a.Y, pz = h.Intersection.Z - a.Z;
    const double ux = b.X - a.X, uy = b.Y - a.Y, uz = b.Z - a.Z, vx = c.X - a.X, vy = c.Y - a.Y, vz = c.Z - a.Z;
    // With u = b - a and v = c - a, the hit satisfies p = s * u + t * v. Taking dot products with
    // u and v gives two linear equations, solved below by Cramer's rule. A hit at corner b would
    // give s = 1, t = 0; inside means s and t not negative and s + t at most 1.
    const double uu = ux * ux + uy * uy + uz * uz, vv = vx * vx + vy * vy + vz * vz, uv = ux * vx + uy * vy + uz * vz;
    const double pu = px * ux + py * uy + pz * uz, pv = px * vx + py * vy + pz * vz;
    // This equals the squared length of u x v, four times the squared area, and falls to zero as
    // the triangle collapses to a line.
    const double den = uu * vv - uv * uv;
    if (den < 1e-3) continue;  // nearly degenerate: the check itself is ill-conditioned
    const double s = (pu * vv - pv * uv) / den, t = (pv * uu - pu * uv) / den;
    EXPECT_GT(s, -1e-3);
    EXPECT_GT(t, -1e-3);
    EXPECT_LT(s + t, 1 + 1e-3);
    EXPECT_GE(h.Distance, -1e-4f);
    EXPECT_LE(h.Distance, len + 1e-4f);
    // The direction is random and not of unit length, so this also shows that Distance is a true
    // length.
    EXPECT_NEAR(h.Distance, h.Intersection.Distance(o), 1e-4f);
  }
  // Misses skip the checks above, so without this the test could pass having checked nothing.
  EXPECT_GT(hits, 100);
}

}  // namespace
}  // namespace tessivar::raycast
