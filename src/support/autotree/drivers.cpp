// The drivers that run the generator's stages in order, the merged mesh of the result and
// the reply's JSON form.
#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

// Runs the generator's stages in a fixed order on the records the AutoTree holds, and turns the
// finished tree into a mesh or JSON. The straight route first rewrites the support points in place
// with a downward normal, so their old normals are gone afterwards. Cancels pass up to the caller;
// other stage failures do not.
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

namespace {

// A stage's result as the drivers take it: only a cancel stops them.
Status onlyCancel(const Status& st) {
  if (!st && st.error().Is(ErrCancelled())) return st;
  return Ok();
}

}  // namespace

Status AutoTree::RunSimpleSupport(bool bracing, bool b2b, bool tree) {
  TESSIVAR_TRY(onlyCancel(FilterAddHeads()));
  if (tree) {
    TESSIVAR_TRY(onlyCancel(ClusterPillars()));
    TESSIVAR_TRY(onlyCancel(Routing2GroundTree()));
  } else {
    TESSIVAR_TRY(onlyCancel(Classify()));
    TESSIVAR_TRY(onlyCancel(Routing2Ground()));
  }
  TESSIVAR_TRY(onlyCancel(Routing2Model(b2b, tree)));
  if (bracing) TESSIVAR_TRY(onlyCancel(InterconnectPillars()));
  return Ok();
}

Status AutoTree::RouteStraightSupport(bool bracing) {
  Head2Down();
  TESSIVAR_TRY(onlyCancel(FilterAddStraightHeads()));
  // The flag is set in the shared configuration and not reset here, so it outlasts this run.
  Cnfg->groundFacingOnly = true;
  TESSIVAR_TRY(onlyCancel(Classify()));
  TESSIVAR_TRY(onlyCancel(Routing2Ground()));
  if (bracing) TESSIVAR_TRY(onlyCancel(InterconnectPillars()));
  return Ok();
}

Result<Mesh> AutoTree::RunStraightSupport(bool bracing) {
  TESSIVAR_TRY(RouteStraightSupport(bracing));
  // Catches a cancel that came after the last stage, before the merge starts.
  TESSIVAR_TRY(Ctl.Check());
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
  // A missing plate is written as null, not as an empty array.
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
  // WriteJSON returns nothing, so whoever calls it directly has to ask the writer's Finite() as
  // well.
  if (!w.Finite()) return Fail("support tree holds a number that is not finite");
  return w.Take();
}

}  // namespace tessivar::autotree
