// The drivers that run the generator's stages in order, the merged mesh of the result and
// the reply's JSON form.
#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

void AutoTree::Head2Down() {
  for (SupportPoint& p : SupportPts) {
    SupportPoint n;
    n.ID = p.ID;
    n.HeadFrontRadius = p.HeadFrontRadius;
    n.X = p.X;
    n.Y = p.Y;
    n.Z = p.Z;
    n.Nx = 0;
    n.Ny = 0;
    n.Nz = -1;
    n.IsNewIsland = false;
    p = n;
  }
}

void AutoTree::RunSimpleSupport(bool bracing, bool b2b, bool tree) {
  (void)FilterAddHeads();
  if (tree) {
    (void)ClusterPillars();
    (void)Routing2GroundTree();
  } else {
    (void)Classify();
    (void)Routing2Ground();
  }
  (void)Routing2Model(b2b, tree);
  if (bracing) (void)InterconnectPillars();
}

Result<Mesh> AutoTree::RunStraightSupport(bool bracing) {
  Head2Down();
  (void)FilterAddStraightHeads();
  Cnfg->groundFacingOnly = true;
  (void)Classify();
  (void)Routing2Ground();
  if (bracing) (void)InterconnectPillars();
  return MergeResult(8);
}

Result<Mesh> AutoTree::MergeResult(uint32_t steps) const {
  auto c = Build->MergedMesh(steps);
  if (!c) return Fail(c.error());
  return c->ToMesh();
}

void AutoTree::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("tree");
  Build->WriteJSON(w);
  w.Key("orient").BeginArray();
  for (float v : OrientMtrx) w.Float32(v);
  w.EndArray().Key("baseV");
  if (BaseplateV) {
    w.BeginArray();
    for (const Vertex& v : *BaseplateV) v.WriteJSON(w);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("baseT");
  if (BaseplateT) {
    w.BeginArray();
    for (uint32_t t : *BaseplateT) w.Uint(t);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("unsupported").Uint(Unsupported);
  w.EndObject();
}

Result<std::string> AutoTree::MarshalJSON() const {
  json::Writer w;
  WriteJSON(w);
  if (!w.Finite()) return Fail("support tree holds a number that is not finite");
  return w.Take();
}

}  // namespace tessivar::autotree
