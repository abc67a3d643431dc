// The job's description: what one slicing job draws, as an immutable value. The screen, the
// layers, the colours and one small struct per stage of the layer drawer, each in the units
// that stage works in (the names say which). The layer drawer reads nothing else.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/boundary/boundaries.hpp"
#include "records/format/multicure.hpp"
#include "records/machine/machine.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::description {

// A size or count of the job (screen pixels, layers) as the int the drawing code takes: none
// below 0, and a count past the int range kept at its end rather than wrapped.
inline int ClampedInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// The printer's screen and where the model lies on it.
struct Screen {
  int64_t width_px = 0, height_px = 0;
  double pixel_x_um = 0, pixel_y_um = 0;  // as the settings give them
  double pixel_x_mm = 0, pixel_y_mm = 0;
  // The screen pixel of the model's origin: x grows right, y grows up from origin_y_px down.
  float origin_x_px = 0, origin_y_px = 0;
  machine::DisplayControllerMode layout = machine::DisplayControllerMode::kRGBA;
  // Quarter turns as set; the layers turn once, (x, y) to (-y, x) before mirroring, for any
  // but 0, and the model's placement takes the count.
  uint8_t rotation = 0;
  machine::ImageMirrorMode mirror = machine::ImageMirrorMode::kNone;

  bool Mono() const {
    return layout == machine::DisplayControllerMode::kMonoRGBA ||
           layout == machine::DisplayControllerMode::kMonoBGRA;
  }
  bool ThreeBit() const { return layout == machine::DisplayControllerMode::k3bit; }
  bool Bgra() const { return layout == machine::DisplayControllerMode::kMonoBGRA; }
  // The area of one pixel as the statistics take it (a float product).
  float PixelAreaMm2() const { return float(pixel_x_mm * pixel_y_mm); }
  bool operator==(const Screen&) const = default;
};

struct Layers {
  double thickness_um = 0;      // the layer height
  int64_t support_layers = 0;   // layers 1..support_layers are the support's
  // When not empty, element n-1 is the top of layer n in mm above the slicing base.
  std::vector<float> heights_mm;
  bool operator==(const Layers&) const = default;
};

struct Colours {
  profile::RGBA fill, blank;
  bool operator==(const Colours&) const = default;
};

// The anti-alias settings of the drawing and of the threshold cut.
struct Smoothing {
  uint8_t mode = 0;           // 0 blended edges, 1 thresholded edges
  bool across_layers = false;  // ramps from the neighbouring layers
  float threshold = 0;        // grey level cut after drawing; 0 for none
  bool operator==(const Smoothing&) const = default;
};

// The loops' offsets before drawing (grow outward when positive), in pixels; none where the
// setting is 0.
struct Offsets {
  std::optional<double> support_px, model_px;
  bool operator==(const Offsets&) const = default;
};

struct Dimming {
  int border_px = 0;
  uint64_t skip_layers = 0;
  profile::DimmingMode mode = profile::DimmingMode::kOff;
  uint8_t level = 255;  // what a dimmed pixel keeps, of 255
  bool operator==(const Dimming&) const = default;
};

struct ElephantFoot {
  int border_px = 0;
  int layers = 0;
  profile::DimmingMode mode = profile::DimmingMode::kOff;
  float amount = 0;  // what a darkened pixel keeps, of 255
  bool operator==(const ElephantFoot&) const = default;
};

// The support layers' second, outlined exposure.
struct MidExposure {
  bool on = false;
  std::string suffix;  // of its file name
  bool operator==(const MidExposure&) const = default;
};

struct Barrel {
  double factor = 0;  // 0: no correction
  int64_t centre_x_px = 0, centre_y_px = 0;
  bool operator==(const Barrel&) const = default;
};

struct Mask {
  // The light mask's bytes (see mask::Apply); null or empty for none.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool Empty() const { return !bytes || bytes->empty(); }
  bool operator==(const Mask& o) const {
    return Empty() ? o.Empty() : !o.Empty() && *bytes == *o.bytes;
  }
};

struct Output {
  machine::LayerExport type = machine::LayerExport::kPNG;
  std::string folder;
  std::string suffix;        // appended to every file name
  bool skip_empty = false;   // no file for a layer without loops
  std::string network;       // where the files are posted instead, when set
  std::string archive;       // the archive's path, for the archive export
  bool operator==(const Output&) const = default;
};

// How the layers' heights are found.
struct Planning {
  std::string type;             // the input kind; "kettcut" keeps the count it brings
  int64_t layer_count = 0;      // the count the plate brings
  int64_t start_layer = 0;      // layers below it are left out
  bool from_zero = false;       // layers count from the build plate, not the model's bottom
  float z_offset_mm = 0;        // added to every uniform layer's height
  std::string multi_thickness;  // bands, "up to mm:layer µm,..."
  // Adaptive slicing, between its thinnest and thickest layer.
  uint8_t adaptive = 0;
  double adaptive_min_um = 0, adaptive_max_um = 0;
  std::string heights_folder;   // where the planned heights are written, when set
  bool operator==(const Planning&) const = default;
};

// The model's preview picture beside the layers.
struct Preview {
  int64_t width_px = 0, height_px = 0;
  std::string colour;  // the resin's
  bool operator==(const Preview&) const = default;
};

// The settings as the profile (migrated) and the screen hold them: what the job's options
// file records in their own units and spellings. The stages never read them.
struct Recorded {
  profile::SliceOptions profile;
  machine::ConfigSlicerOptions machine;
  float support_depth_um = 0;  // the profile's layer depth
};

struct JobSpec {
  Screen screen;
  Layers layers;
  Colours colours;
  Smoothing smoothing;
  Offsets offsets;
  profile::HatchingMode hatching = profile::HatchingMode::kNone;  // any other leaves the corrections out
  Dimming dimming;
  ElephantFoot elephant_foot;
  MidExposure mid_exposure;
  Barrel barrel;
  Mask mask;
  Output output;
  format::MultiCure multi_cure;  // placed copies
  bool multi_material = false;
  bool debug = false;
  // The model's box and how it is placed on the screen (the screen's origin follows them).
  boundary::Boundaries model_box;
  boundary::Placement placement = boundary::Placement::kCentreBox;
  int64_t plate_id = 0;
  bool disable_validator = false;  // no overhang guard
  Planning planning;
  Preview preview;
  Recorded recorded;
};

// What a job adds to the machine, the profile and the plate.
struct JobInputs {
  std::string folder;  // where the job's files go
  std::string suffix;  // of every file name
  machine::LayerExport export_type = machine::LayerExport::kPNG;
  std::optional<boundary::Placement> placement;  // in place of the plate's
  // The light mask as read from its file or fetched from the printer; left out when the
  // profile ignores the mask.
  std::vector<uint8_t> mask;
  bool multi_material = false;
  int64_t start_layer = 0;
  std::string preview_colour;  // of the model's preview picture
  // Applied once to the profile's fill colour; none keeps it.
  std::function<std::array<uint8_t, 4>(const machine::Configuration&, uint8_t r, uint8_t g, uint8_t b, uint8_t a)>
      fill;
};

// Pixel sizes and layer height in µm: the plate's overrides, else the profile's, else the
// machine's, corrected by the profile's percentages; 100 where nothing is set (and said so).
struct Resolution {
  double x_um = 0, y_um = 0, z_um = 0;
  bool xy_defaulted = false, z_defaulted = false;
};
Resolution ResolutionOf(const machine::Configuration& machine, const profile::Struct& profile,
                        const plate::PlateStruct& plate);

// Every setting of a job as its stages use it: the profile's legacy settings migrated, the
// resolution chosen, the model box of the plate or mesh placed on the screen, millimetres
// turned into pixels and layers. Pure: no file is read, nothing is logged. Fails as Check
// does.
Result<JobSpec> MakeSpec(const machine::Configuration& machine, profile::Struct profile,
                         const plate::PlateStruct& plate, const boundary::Boundaries& model_box,
                         const JobInputs& in);
// MakeSpec without its checks: what a job that is run in spite of them draws.
JobSpec Describe(const machine::Configuration& machine, profile::Struct profile, const plate::PlateStruct& plate,
                 const boundary::Boundaries& model_box, const JobInputs& in);

// What makes a description unusable: one colour for fill and background, a pixel size, the
// screen, the resolution or the layer height of zero.
Status Check(const JobSpec& s);

// The description placed on another model box: the box, and the screen's origin as the
// placement puts that box on the screen.
JobSpec Placed(JobSpec s, const boundary::Boundaries& box);

// The n-th material of a multi-material job (n from 0): its files named "-n" (none for the
// first), its layers from the build plate with the model's origin at the screen's centre, no
// file for an empty layer, no overhang guard.
JobSpec ForMaterial(JobSpec s, int64_t n);

// The height in mm at which layer n (from 1) is cut: the planned height, else the middle of
// the uniform layer.
float LayerToZ(const JobSpec& s, int64_t n);
// The layers of the plan, or those of uniform height up to the model's top.
int64_t CountLayers(const JobSpec& s);
// The job's layer count: CountLayers, except that an input bringing its own count keeps it
// (the second is false where they differ) and a box with no height keeps the plate's.
std::pair<int64_t, bool> LayerCountOf(const JobSpec& s);
// The copies of a multi-cure job placed in a grid centred on the screen.
format::MultiCure PackMultiCure(const JobSpec& s);
// Width and height of the layer image in stored pixels: a third of the screen's width for
// screens of three pixels a stored pixel.
std::pair<int64_t, int64_t> DisplayDataSize(const JobSpec& s);

}  // namespace tessivar::description
