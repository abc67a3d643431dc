// The result of support generation: the support tree as flat lists of elements (heads,
// pillars, bridges, cross-bridges, pedestals, anchors, junction and joint balls) that refer to
// each other by position. The generator's stages append elements through the Add operations
// and link them by ID; the JSON form is what the web application builds its meshes from, and
// MergedMesh turns the same records into one contour here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/tri/vertex.hpp"
#include "support/mesher/mesher.hpp"

namespace tessivar::builder {

using mesher::Contour3D;
using tri::Vertex;

// A list that remembers whether it was ever created: JSON writes a list never created as
// null and an empty one as []. References to elements stay valid while the list grows.
template <typename T>
class List {
 public:
  void Make() { made_ = true; }
  bool Made() const { return made_; }
  T& Append(T v) {
    made_ = true;
    items_.push_back(std::move(v));
    return items_.back();
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::deque<T> items_;
  bool made_ = false;
};

// A support head; the same record serves as an anchor.
struct Head {
  int64_t ID = -1;
  Vertex Dir;
  Vertex Pos;
  float RBackMM = 0;
  float RPinMM = 0;
  float WidthMM = 0;
  float PenetrationMM = 0;
  int64_t PillarID = -1;
  int64_t BridgeID = -1;
  int64_t IsStartBridge = 0;

  float RealWidth() const { return 2 * RPinMM + WidthMM + 2 * RBackMM; }
  float Fullwidth() const { return RealWidth() - PenetrationMM; }
  // The back ball's centre, where pillars and bridges attach.
  Vertex JunctionPoint() const {
    return Pos.Add(Dir.MulScalar(2 * RPinMM + WidthMM + 2 * RBackMM - PenetrationMM - RBackMM));
  }
  void Invalidate() { ID = -1; }
  bool IsValid() const { return ID >= 0; }
};

struct Pillar {
  int64_t ID = -1;
  float Height = 0;
  float R = 0;
  Vertex Endpt;  // the foot
  bool StartsFromHead = false;
  int64_t StartJunctionID = -1;
  uint32_t BridgesCount = 0;
  List<int64_t> Bridges;
  List<uint32_t> IsStartBridge;
  List<int64_t> CrossBridges;
  List<uint32_t> IsStartCBridge;
  List<int64_t> Junctions;
  List<int64_t> Joints;
  int64_t BaseId = 0;  // 0 when the pillar has no pedestal
  uint32_t Links = 0;

  Vertex Startpoint() const { return {Endpt.X, Endpt.Y, Endpt.Z + Height}; }
};

// A straight rod; the same record serves as a cross-bridge.
struct Bridge {
  int64_t ID = -1;
  float R = 0;
  Vertex Startp, Endp;
  List<int64_t> Junctions;
  List<int64_t> Joints;

  float Length() const { return Startp.Distance(Endp); }
  Vertex Dir() const { return Endp.Sub(Startp).DivScalar(Length()); }
};

struct Junction {
  int64_t ID = -1;
  float R = 0;
  Vertex Pos;
};

struct Joint {
  int64_t ID = -1;
  float R = 0;
  Vertex Pos;
  Vertex Dir;
};

struct Pedestal {
  int64_t ID = -1;
  float Height = 0;
  float RBottom = 0;
  float RTop = 0;
  Vertex Pos;  // centre of the bottom circle
};

// A rod whose radius changes from R at the start to EndR at the end.
struct DiffBridge {
  int64_t ID = -1;
  float R = 0;
  float EndR = 0;
  Vertex Startp, Endp;

  float Length() const { return Startp.Distance(Endp); }
  Vertex Dir() const { return Endp.Sub(Startp).DivScalar(Length()); }
};

class TreeBuild {
 public:
  List<builder::Head> Heads;
  List<uint32_t> HeadIndices;
  float GroundLevel = 0;
  List<DiffBridge> Diffbridges;
  List<Bridge> Bridges;
  List<Junction> Junctions;
  List<Joint> Joints;
  List<builder::Pillar> Pillars;
  List<Pedestal> Pedestals;
  List<builder::Head> Anchors;
  List<Bridge> Crossbridges;

  // Heads created empty and one zero head index per support point; every other list absent.
  explicit TreeBuild(size_t supportPoints = 0);

  builder::Head& AddHead(int64_t index, const builder::Head& h);
  builder::Head& AddAnchor(float rBack, float rPin, float width, float penetration, Vertex dir, Vertex pos);
  Bridge& AddBridge(Vertex start, Vertex end, float r);
  Bridge& AddCrossbridge(Vertex start, Vertex end, float r);
  Bridge& AddNewBridge(int64_t headIndex, Vertex end);
  DiffBridge& AddDiffBridge(const DiffBridge& b);
  int64_t AddPillar(int64_t headIndex, float height);
  int64_t AddNewPillar(Vertex foot, float height, float r);
  int64_t AddExistPillar(builder::Pillar p);
  Junction& AddJunction(float r, Vertex pos);
  Joint& AddJoint(float r, Vertex pos, Vertex dir);

  // The head of support point index.
  builder::Head& Head(int64_t index) { return Heads[HeadIndices[size_t(index)]]; }
  builder::Pillar& Pillar(int64_t index) { return Pillars[size_t(index)]; }
  int64_t Pillarcount() const { return static_cast<int64_t>(Pillars.size()); }
  uint32_t Bridgecount(const builder::Pillar& p) const { return p.BridgesCount; }
  // Raise the counter of the listed pillar at p's ID; nothing when the ID names none.
  void IncrementBridges(const builder::Pillar& p);
  void IncrementLinks(const builder::Pillar& p);

  // The whole tree as one contour, s facets around each cylinder (half for cross-bridges).
  Result<Contour3D> MergedMesh(uint32_t steps) const;

  void WriteJSON(json::Writer& w) const;
};

Result<Contour3D> MeshHead(const Head& h, uint32_t s);
Result<Contour3D> MeshPillar(const Pillar& p, uint32_t s);
Contour3D MeshBridge(const Bridge& b, uint32_t s);
Contour3D MeshDiffBridge(const DiffBridge& b, uint32_t s);
Contour3D MeshJunction(const Junction& j, uint32_t s);
Contour3D MeshJoint(const Joint& j, uint32_t s);
Result<Contour3D> MeshPedestal(const Pedestal& p, uint32_t s);

}  // namespace tessivar::builder
