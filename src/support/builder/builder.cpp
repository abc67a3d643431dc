/*
 * Stores the parts of a support tree and turns them into one mesh or into JSON. The Add methods
 * append a part, give it its position in its own list as ID (heads keep their support index
 * instead) and link heads with the pillars and bridges they start. The Mesh functions shape a part
 * around the origin or directly in place, and MergedMesh joins the results in a fixed order. Parts
 * refer to each other by ID, so removing or reordering list entries would break those links.
 */
#include "support/builder/builder.hpp"

#include "core/manipulate/direction.hpp"

namespace tessivar::builder {

namespace {

// Only an exact zero is replaced; negative and NaN radii pass through.
float orDefault(float r, float d) { return r == 0 ? d : r; }

// Turns every point by the rotation that takes from onto to, then moves it by off.
void turnAndMove(Contour3D& c, Vertex from, Vertex to, Vertex off, bool turn = true) {
  const manipulate::Quaternion q = manipulate::SetFrom2Vecs(from, to);
  for (Vertex& v : c.Points) {
    if (turn) v = manipulate::ApplyQuaternion(v, q);
    v = v.Add(off);
  }
}

// A list that was never made is written as null, one that was made but is empty as an empty array,
// so readers can tell them apart.
template <typename T>
void writeIntList(json::Writer& w, const List<T>& l) {
  if (!l.Made()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& v : l) {
    if constexpr (std::is_signed_v<T>)
      w.Int(v);
    else
      w.Uint(v);
  }
  w.EndArray();
}

template <typename T, typename F>
void writeList(json::Writer& w, const List<T>& l, F&& each) {
  if (!l.Made()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& v : l) each(v);
  w.EndArray();
}

// Also used for anchors. Radii, width and penetration are not written, so a head cannot be meshed
// again from this output.
void writeHead(json::Writer& w, const Head& h) {
  w.BeginObject().Key("id").Int(h.ID).Key("dir");
  h.Dir.WriteJSON(w);
  w.Key("pos");
  h.Pos.WriteJSON(w);
  w.Key("pillar_id").Int(h.PillarID).Key("bridge_id").Int(h.BridgeID);
  w.Key("start").Int(h.IsStartBridge).EndObject();
}

void writeBridge(json::Writer& w, const Bridge& b) {
  w.BeginObject().Key("id").Int(b.ID).Key("start");
  b.Startp.WriteJSON(w);
  w.Key("end");
  b.Endp.WriteJSON(w);
  w.Key("junctions");
  writeIntList(w, b.Junctions);
  w.Key("joints");
  writeIntList(w, b.Joints);
  w.EndObject();
}

void writePillar(json::Writer& w, const Pillar& p) {
  w.BeginObject().Key("id").Int(p.ID).Key("h").Float32(p.Height).Key("ep");
  p.Endpt.WriteJSON(w);
  w.Key("is_head").Bool(p.StartsFromHead).Key("head_id").Int(p.StartJunctionID);
  w.Key("bridges");
  writeIntList(w, p.Bridges);
  w.Key("starts");
  writeIntList(w, p.IsStartBridge);
  w.Key("crossbridges");
  writeIntList(w, p.CrossBridges);
  w.Key("cstarts");
  writeIntList(w, p.IsStartCBridge);
  w.Key("junctions");
  writeIntList(w, p.Junctions);
  w.Key("joints");
  writeIntList(w, p.Joints);
  w.Key("base").Int(p.BaseId).EndObject();
}

}  // namespace

TreeBuild::TreeBuild(size_t supportPoints) {
  Heads.Make();
  HeadIndices.Make();
  // The entries start at 0, which is also the slot of the first head, so a 0 here does not show
  // that a support point has a head.
  for (size_t i = 0; i < supportPoints; ++i) HeadIndices.Append(0);
}

// index is the support point's number and must be below the count given to the constructor.
// HeadIndices leads from it to the slot in Heads: if points 0, 3 and 5 have heads, added in that
// order, entry 5 holds 2.
Head& TreeBuild::AddHead(int64_t index, const builder::Head& h) {
  builder::Head& n = Heads.Append(h);
  n.ID = index;
  HeadIndices[size_t(index)] = static_cast<uint32_t>(Heads.size() - 1);
  return n;
}

// Anchors are numbered in their own list and have no entry in HeadIndices, so an anchor's ID must
// not be used to look up a head.
Head& TreeBuild::AddAnchor(float rBack, float rPin, float width, float penetration, Vertex dir,
                           Vertex pos) {
  builder::Head a;
  a.ID = static_cast<int64_t>(Anchors.size());
  a.Dir = dir;
  a.Pos = pos;
  a.RBackMM = rBack;
  a.RPinMM = rPin;
  a.WidthMM = width;
  a.PenetrationMM = penetration;
  return Anchors.Append(a);
}

Bridge& TreeBuild::AddBridge(Vertex start, Vertex end, float r) {
  Bridge b;
  b.ID = static_cast<int64_t>(Bridges.size());
  b.R = orDefault(r, 0.8f);
  b.Startp = start;
  b.Endp = end;
  return Bridges.Append(std::move(b));
}

// Numbered apart from Bridges: the same ID can occur in both lists.
Bridge& TreeBuild::AddCrossbridge(Vertex start, Vertex end, float r) {
  Bridge b;
  b.ID = static_cast<int64_t>(Crossbridges.size());
  b.R = orDefault(r, 0.8f);
  b.Startp = start;
  b.Endp = end;
  return Crossbridges.Append(std::move(b));
}

// Starts the bridge at the head's junction with its back radius and marks the head as routed. The
// head reference stays good because only Bridges grows here.
Bridge& TreeBuild::AddNewBridge(int64_t headIndex, Vertex end) {
  builder::Head& h = Head(headIndex);
  Bridge& b = AddBridge(h.JunctionPoint(), end, h.RBackMM);
  h.BridgeID = b.ID;
  h.IsStartBridge = 1;
  return b;
}

DiffBridge& TreeBuild::AddDiffBridge(const DiffBridge& b) {
  DiffBridge& n = Diffbridges.Append(b);
  n.ID = static_cast<int64_t>(Diffbridges.size() - 1);
  return n;
}

// The pillar hangs from the head's junction, so the foot follows from the height: a junction at 12
// with height 10 puts it at 2. Head and pillar record each other's ID.
int64_t TreeBuild::AddPillar(int64_t headIndex, float height) {
  builder::Head& h = Head(headIndex);
  const Vertex j = h.JunctionPoint();
  builder::Pillar p;
  p.ID = static_cast<int64_t>(Pillars.size());
  p.Endpt = {j.X, j.Y, j.Z - height};
  p.Height = height;
  p.R = orDefault(h.RBackMM, 1);
  p.StartsFromHead = true;
  p.StartJunctionID = h.ID;
  h.PillarID = p.ID;
  Pillars.Append(std::move(p));
  return static_cast<int64_t>(Pillars.size() - 1);
}

// A pillar without a head: the foot is given and no head is linked, so the caller has to connect
// it.
int64_t TreeBuild::AddNewPillar(Vertex foot, float height, float r) {
  builder::Pillar p;
  p.ID = static_cast<int64_t>(Pillars.size());
  p.Endpt = foot;
  p.Height = height;
  p.R = orDefault(r, 1);
  Pillars.Append(std::move(p));
  return static_cast<int64_t>(Pillars.size() - 1);
}

// Takes a copy of a pillar and gives it a new ID. The head flag is cleared, but its other fields,
// bridge lists and counts included, are kept as they came.
int64_t TreeBuild::AddExistPillar(builder::Pillar p) {
  p.ID = static_cast<int64_t>(Pillars.size());
  p.StartsFromHead = false;
  Pillars.Append(std::move(p));
  return static_cast<int64_t>(Pillars.size() - 1);
}

Junction& TreeBuild::AddJunction(float r, Vertex pos) {
  return Junctions.Append({static_cast<int64_t>(Junctions.size()), orDefault(r, 1), pos});
}

Joint& TreeBuild::AddJoint(float r, Vertex pos, Vertex dir) {
  return Joints.Append({static_cast<int64_t>(Joints.size()), orDefault(r, 1), pos, dir});
}

// Counts on the stored pillar with this ID, so a copy may be passed, though the copy itself does
// not change. An ID outside the list is ignored.
void TreeBuild::IncrementBridges(const builder::Pillar& p) {
  if (p.ID >= 0 && size_t(p.ID) < Pillars.size()) Pillars[size_t(p.ID)].BridgesCount += 1;
}

void TreeBuild::IncrementLinks(const builder::Pillar& p) {
  if (p.ID >= 0 && size_t(p.ID) < Pillars.size()) Pillars[size_t(p.ID)].Links += 1;
}

Result<Contour3D> MeshHead(const Head& h, uint32_t s) {
  auto c = mesher::Pinhead(s, h.RPinMM, h.RBackMM, h.WidthMM);
  if (!c) return c;
  // The local origin ends up this far from Pos along Dir. With pin radius 0.2, width 1, back
  // radius 0.5 and penetration 0.2 that is 1.7; without penetration it would be 1.9, so the
  // difference sinks the tip into the model. The shift must come before the turn, while the axis
  // is still Z.
  const float d = 2 * h.RPinMM + h.WidthMM + h.RBackMM - h.PenetrationMM;
  for (Vertex& v : c->Points) v.Z -= d;
  turnAndMove(*c, {0, 0, -1}, h.Dir, h.Pos);
  return c;
}

Result<Contour3D> MeshPillar(const Pillar& p, uint32_t s) {
  // A pillar of no height, negative height or NaN gives an empty contour, not an error, so it does
  // not stop the merge.
  if (!(p.Height > 0.0001f)) return Contour3D{};
  return mesher::Cylinder(s, p.R, p.Height, p.Endpt.X, p.Endpt.Y, p.Endpt.Z);
}

Contour3D MeshBridge(const Bridge& b, uint32_t s) {
  auto c = mesher::Cylinder(s, b.R, b.Length(), 0, 0, 0);
  // Unlike MeshPillar, a failure here becomes an empty contour, and the merge goes on without this
  // bridge.
  if (!c) return {};
  turnAndMove(*c, {0, 0, 1}, b.Endp.Sub(b.Startp).Normalize(), b.Startp);
  return std::move(*c);
}

Contour3D MeshDiffBridge(const DiffBridge& b, uint32_t s) {
  auto c = mesher::Halfcone(s, b.Length(), b.R, b.EndR, 0, 0, 0);
  if (!c) return {};
  turnAndMove(*c, {0, 0, 1}, b.Endp.Sub(b.Startp).Normalize(), b.Startp);
  return std::move(*c);
}

Contour3D MeshJunction(const Junction& j, uint32_t s) {
  // The last argument is the angle between facets: 8 steps give 45 degrees.
  Contour3D c = mesher::Sphere(j.R, 0, mesher::kPi32, mesher::kTwoPi32 / static_cast<float>(s));
  turnAndMove(c, {0, 0, -1}, {0, 0, -1}, j.Pos, false);
  return c;
}

Contour3D MeshJoint(const Joint& j, uint32_t s) {
  Contour3D c = mesher::Sphere(j.R, 0, mesher::kPi32, mesher::kTwoPi32 / static_cast<float>(s));
  // The sphere is already built facing down, so for vertical joints the turn would change nothing
  // and is skipped.
  const bool down = j.Dir == Vertex{0, 0, -1};
  turnAndMove(c, {0, 0, -1}, j.Dir, j.Pos, !down);
  return c;
}

Result<Contour3D> MeshPedestal(const Pedestal& p, uint32_t s) {
  return mesher::Halfcone(s, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z);
}

Result<Contour3D> TreeBuild::MergedMesh(uint32_t steps) const {
  Contour3D out;
  const size_t n = Heads.size() + Pillars.size() + Pedestals.size() + Junctions.size() +
                   Joints.size() + Bridges.size() + Crossbridges.size() + Diffbridges.size() +
                   Anchors.size();
  // Only a starting capacity; larger parts still make the arrays grow.
  out.Points.reserve(72 * n);
  out.Faces3.reserve(36 * n);
  for (const builder::Head& h : Heads) {
    // Heads that routing gave up are left out here but stay in the list, so the slots in
    // HeadIndices remain right.
    if (!h.IsValid()) continue;
    auto c = MeshHead(h, steps);
    if (!c) return Fail(c.error());
    out.Merge(*c);
  }
  for (const builder::Pillar& p : Pillars) {
    auto c = MeshPillar(p, steps);
    if (!c) return Fail(c.error());
    out.Merge(*c);
  }
  for (const Pedestal& p : Pedestals) {
    auto c = MeshPedestal(p, steps);
    if (!c) return Fail(c.error());
    out.Merge(*c);
  }
  for (const Junction& j : Junctions) out.Merge(MeshJunction(j, steps));
  for (const Joint& j : Joints) out.Merge(MeshJoint(j, steps));
  for (const Bridge& b : Bridges) out.Merge(MeshBridge(b, steps));
  // Crossbridges get half the facets, rounded down: 45 steps become 22.
  for (const Bridge& b : Crossbridges) out.Merge(MeshBridge(b, steps / 2));
  for (const DiffBridge& b : Diffbridges) out.Merge(MeshDiffBridge(b, steps));
  for (const builder::Head& a : Anchors) {
    auto c = MeshHead(a, steps);
    if (!c) return Fail(c.error());
    out.Merge(*c);
  }
  return out;
}

// Invalid heads are written too. Junctions, joints and diff bridges get no list of their own;
// junctions and joints appear only as IDs inside bridges and pillars.
void TreeBuild::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("heads");
  writeList(w, Heads, [&](const builder::Head& h) { writeHead(w, h); });
  w.Key("head_indices");
  writeIntList(w, HeadIndices);
  w.Key("bridges");
  writeList(w, Bridges, [&](const Bridge& b) { writeBridge(w, b); });
  w.Key("pillars");
  writeList(w, Pillars, [&](const builder::Pillar& p) { writePillar(w, p); });
  w.Key("pedestals");
  writeList(w, Pedestals, [&](const Pedestal& p) {
    w.BeginObject().Key("id").Int(p.ID).Key("pos");
    p.Pos.WriteJSON(w);
    w.EndObject();
  });
  w.Key("anchors");
  writeList(w, Anchors, [&](const builder::Head& h) { writeHead(w, h); });
  w.Key("crossbridges");
  writeList(w, Crossbridges, [&](const Bridge& b) { writeBridge(w, b); });
  w.EndObject();
}

}  // namespace tessivar::builder
