// UVJ: the plainest printer file and the intermediate of every conversion. A zip archive of
//   "slice/%08d.png"   one PNG a layer (layer index from 0)
//   "config.json"      the description: Properties and the per-layer list (UVJConfig)
//   "preview/tiny.png", "preview/huge.png"   the previews the print has
// all members Deflate. Within an exposure a LightPWM of 255 is written as absent and an absent
// one reads as 255.
//
// The writer puts the layer members in layer order (they are encoded in parallel), then
// "config.json", then the previews. The reader keeps each layer's PNG bytes and decodes a
// layer on every LayerImage call; it accepts 1, 2, 4 and 8-bit grey and 8-bit RGB layers of
// exactly Size.X x Size.Y pixels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"
#include "vatpress/print.hpp"

namespace tessivar::vatpress::uvj {

struct UVJLayer {
  float Z = 0;  // height of the layer's top, mm
  vatpress::Exposure Exposure;
  static const field::Table<UVJLayer>& Fields();
};

struct UVJConfig {
  vatpress::Properties Properties;
  std::vector<UVJLayer> Layers;  // one a layer, in layer order; may be empty
  static const field::Table<UVJConfig>& Fields();
};

// The "config.json" text of a description: two-space indentation, no line feed after it.
std::string ConfigJSON(const UVJConfig& c);

class UVJFormat final : public Formatter {
 public:
  explicit UVJFormat(std::string_view suffix) : Formatter(suffix) {}
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  // Workers of the layer runner (0: one per usable processor); tests and benchmarks set it.
  RunOptions Run;
};

// The print read from a UVJ file.
class UVJ final : public Print {
 public:
  vatpress::Exposure LayerExposure(int64_t index) const override;
  Result<image::Image> LayerImage(int64_t index) const override;
  // Decodes the stored PNG straight into rows; what the fast decoder does not take goes
  // through LayerImage.
  Status LayerRows(int64_t index, const LayerRowFn& row) const override;
  float LayerZ(int64_t index) const override;

  std::vector<UVJLayer> Layers;
  std::vector<std::string> layerPng;  // each layer's PNG bytes, undecoded
};

// The members of a UVJ archive as the reader looks them up: whether one is there, and its
// bytes, each taken once; more than limit bytes fail as "<name>: member <name> is larger than
// <limit> bytes". The archive's own reader uses its zip members; a conversion hands over the
// job folder's files that the archive would hold, without writing it.
class MemberSource {
 public:
  virtual ~MemberSource() = default;
  virtual bool Has(const std::string& name) const = 0;
  virtual Result<std::string> Take(const std::string& name, uint64_t limit) = 0;
};

// The print that members read back as; archiveBytes (the archive's size) bounds what the
// layers may hold together. Every check and failure is the archive reader's.
Result<std::unique_ptr<UVJ>> DecodeMembers(MemberSource& members, uint64_t archiveBytes);

// Reads UVJ bytes in memory (the fuzz target's entry).
Result<std::unique_ptr<UVJ>> DecodeBytes(std::string data);

// Registers ".uvj".
void Register();

}  // namespace tessivar::vatpress::uvj
