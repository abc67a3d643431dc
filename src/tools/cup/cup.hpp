// Cup and resin-trap detection: hollows that matter in a resin vat. A cup is a hollow whose
// bottom is closed by solid material (it holds resin when the part leaves the vat); a resin
// trap is open at the bottom and closed at the top (it holds a bubble or a suction pocket).
// The model is cut into vector layers with holes, each hole is linked to the hole below it,
// and every chain of linked holes is judged by what lies under its first hole and over its
// last one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/mesh/mesh.hpp"
#include "tools/detect/detect.hpp"

namespace tessivar::cup {

using detect::Hole;
using tri::Vertex;

struct Issue {
  std::string Type;         // "cup" or "trap"
  std::vector<Hole> Holes;  // the chain, bottom up
  float Volume = 0;         // sum of the holes' areas, mm² (not multiplied by the step)
  Vertex StartCenter;       // centre of the chain's first hole
  Vertex EndCenter;         // centre of the last hole in Holes

  void WriteJSON(json::Writer& w) const;
};

// A hole by identity: its layer and its polygon's position in that layer. Centres are no
// key: concentric holes share one.
struct HoleKey {
  int Layer = 0;
  int Polygon = 0;
  friend auto operator<=>(const HoleKey&, const HoleKey&) = default;
};

// Chains by the key of their first hole, in key order (bottom up).
struct Chain {
  Hole First;
  std::vector<Hole> Holes;
};
using Chains = std::map<HoleKey, Chain>;

// Slices the mesh (SliceVector) and returns the issues; the mesh's triangles are left sorted
// by height. The error of SliceVector when the mesh has no triangle. The control is observed
// every layer of the slicing and of the chaining: a cancel ends it with ErrCancelled() and no
// issues. Progress is the slicing's (layers cut, layers planned).
Result<std::vector<Issue>> Detect(mesh::Mesh& m, std::string_view name, float step,
                                  const Control& ctl = Control());

// Builds the chains of the sliced layers: the cup chains and the trap chains (a trap chain
// whose top stays open has an empty list).
std::pair<Chains, Chains> detectIssues(const detect::SliceExport& ex);
// The same, observing ctl every layer.
Result<std::pair<Chains, Chains>> detectIssues(const detect::SliceExport& ex, const Control& ctl);

// One issue per cup chain, then one per trap chain with holes.
std::vector<Issue> ConvertToIssue(const Chains& cups, const Chains& traps);

// The reply's JSON: the array of issues, or null when there is none.
std::string IssuesJSON(const std::vector<Issue>& issues);

// True when the layer covers the hole with solid material.
bool check(const Hole& h, const detect::Layer& layer);
// The first expolygon whose shrunk contour box overlaps the hole's shrunk box; null if none.
const detect::Expolygon* hole2Polygon(const Hole& h, const detect::Layer& layer);

}  // namespace tessivar::cup
