/*
 * Turns the settings of a machine, a profile and a plate into one JobSpec in the units the drawing
 * stages use, then answers questions about it: cut heights, layer counts, image size and
 * multi-cure positions. Describe migrates the profile, picks the resolution, converts millimetres
 * and ends in Placed, which derives the screen origin from the model box; MakeSpec adds Check to
 * that. ForMaterial alters a finished spec and places it again, because the origin depends on the
 * placement. LayerToZ and CountLayers start from the same base height, so a change to one has to
 * be matched in the other.
 */
#include "slicing/job/description/description.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "core/base/num.hpp"
#include "slicing/job/description/stages.hpp"

namespace tessivar::description {

Offsets OffsetsOf(double support_mm, double model_mm, float pixel_area_mm2) {
  // The root of the area is the side of a square pixel of equal area, so pixels that are not
  // square still get one scale for both axes. With 0.25 mm pixels an offset of 0.5 mm becomes 2
  // px.
  const double scale = std::sqrt(double(pixel_area_mm2));
  Offsets r;
  if (support_mm != 0) r.support_px = support_mm / scale;
  if (model_mm != 0) r.model_px = model_mm / scale;
  return r;
}

Dimming DimmingOf(float border_mm, uint64_t skip_layers, profile::DimmingMode mode, double amount_percent,
                  double pixel_x_mm) {
  Dimming d;
  d.border_px = SaturatingCast<int>(border_mm / float(pixel_x_mm));
  d.skip_layers = skip_layers;
  d.mode = mode;
  // The percentage is what is taken away, the level what is left: 0 leaves 255, 100 leaves
  // nothing.
  d.level = uint8_t(SaturatingCast<int>(255 - 2.55 * amount_percent));
  return d;
}

ElephantFoot ElephantFootOf(float border_mm, float thickness_mm, profile::DimmingMode mode, double amount,
                            double pixel_x_mm, double layer_um) {
  ElephantFoot e;
  e.border_px = SaturatingCast<int>(border_mm / float(pixel_x_mm));
  // The layer height comes in µm and the thickness in mm: 0.5 mm of 125 µm layers is 4 layers.
  e.layers = SaturatingCast<int>(thickness_mm / float(layer_um / 1000));
  e.mode = mode;
  // Unlike the percentage in DimmingOf, this amount is already on the 0 to 255 scale and passes
  // through unconverted.
  e.amount = float(amount);
  return e;
}

std::string MidExposureSuffix(bool multi_material, const std::string& suffix) {
  // The first material of a multi-material job has no suffix of its own, and the second one's
  // is "-1": its layer N would overwrite this copy of layer N, so the copy takes another name.
  return multi_material && suffix.empty() ? "-mid" : "-1";
}

Resolution ResolutionOf(const machine::Configuration& machine, const profile::Struct& profile,
                        const plate::PlateStruct& plate) {
  Resolution r{profile.HRes(machine.XYRes, plate.XRes), profile.VRes(machine.XYRes, machine.YRes, plate.YRes),
               profile.ZRes(plate.ZRes)};
  if (r.z_um == 0) {
    r.z_um = 100;
    r.z_defaulted = true;
  }
  // Only x is tested, but both axes are replaced, so a defaulted pixel is square. A zero y beside
  // a set x stays zero and is left for Check to refuse.
  if (r.x_um == 0) {
    r.x_um = r.y_um = 100;
    r.xy_defaulted = true;
  }
  return r;
}

JobSpec Describe(const machine::Configuration& machine, profile::Struct profile, const plate::PlateStruct& plate,
                 const boundary::Boundaries& model_box, const JobInputs& in) {
  // Migration comes before the first read of a setting, since everything below, the recorded
  // options included, takes the migrated values. The profile is a by-value copy, so the caller's
  // keeps its old form.
  profile.Migrate();
  const Resolution res = ResolutionOf(machine, profile, plate);
  JobSpec s;
  Screen& sc = s.screen;
  sc.width_px = machine.ProjectorWidth;
  sc.height_px = machine.ProjectorHeight;
  sc.pixel_x_um = res.x_um;
  sc.pixel_y_um = res.y_um;
  sc.pixel_x_mm = res.x_um / 1000;
  sc.pixel_y_mm = res.y_um / 1000;
  sc.layout = machine.DisplayController;
  sc.mirror = machine.ImageMirror;
  // The plate stores its rotation one higher, so that 0 can mean "not set": a plate value of 1 is
  // no turn and still overrides the profile, 2 is one quarter turn.
  sc.rotation = plate.ImageRotate != 0 ? uint8_t(plate.ImageRotate - 1) : profile.ImageRotate;
  s.layers.thickness_um = res.z_um;
  s.layers.support_layers = profile.SupportLayerNumber;
  s.layers.heights_mm = plate.DynamicThickness;
  const profile::RGBA f = profile.FillRGB();
  const auto c = in.fill ? in.fill(machine, f.R, f.G, f.B, f.A) : std::array<uint8_t, 4>{f.R, f.G, f.B, f.A};
  s.colours = {{c[0], c[1], c[2], c[3]}, profile.BlankRGB()};
  s.smoothing = {profile.AntiAlias, profile.AntiAlias3D != 0, float(profile.AntiAliasThreshold)};
  s.offsets = OffsetsOf(profile.SupportOffset, profile.Offset, sc.PixelAreaMm2());
  s.hatching = profile.HatchingType;
  s.dimming = DimmingOf(profile.DimBorder, profile.DimSkip, profile.PixelDiming, profile.DimAmount, sc.pixel_x_mm);
  s.elephant_foot = ElephantFootOf(profile.ElephantBorder, profile.ElephantThickness, profile.ElephantType,
                                   profile.ElephantAmount, sc.pixel_x_mm, res.z_um);
  s.mid_exposure = {profile.ElephantMidExposure != 0, MidExposureSuffix(in.multi_material, in.suffix)};
  s.barrel = {machine.BarrelFactor, machine.BarrelX, machine.BarrelY};
  if (profile.IgnoreMask == 0 && !in.mask.empty())
    s.mask.bytes = std::make_shared<const std::vector<uint8_t>>(in.mask);
  s.output.type = in.export_type;
  s.output.folder = in.folder;
  s.output.suffix = in.suffix;
  // Only the wanted count and the gap are set here; PackMultiCure works out the positions later
  // from the placed box.
  s.multi_cure.Count = int64_t(plate.CureTimes.size());
  s.multi_cure.MultiCureGap = float(profile.MultiCureGap);
  s.multi_material = in.multi_material;
  s.placement = in.placement.value_or(plate.AutoCenter);
  s.plate_id = plate.PlateID;
  Planning& p = s.planning;
  p.layer_count = plate.LayersCount;
  p.start_layer = in.start_layer;
  p.z_offset_mm = plate.Offset;
  p.multi_thickness = plate.MultiThickness;
  p.adaptive = profile.AdaptSlicing;
  p.adaptive_min_um = profile.AdaptSlicingMin;
  p.adaptive_max_um = profile.AdaptSlicingMax;
  s.preview = {machine.PreviewWidth, machine.PreviewHeight, in.preview_colour};
  s.recorded = {profile, machine, float(profile.Depth)};
  // Placing comes last because it reads the pixel sizes, screen size, rotation and placement
  // filled in above.
  return Placed(std::move(s), model_box);
}

Status Check(const JobSpec& s) {
  const Screen& sc = s.screen;
  if (s.colours.fill == s.colours.blank)
    return Fail(ErrorKind::kBadInput, "same color for fill and background: " + profile::ColorText(s.colours.fill));
  if (sc.pixel_x_mm == 0 || sc.pixel_y_mm == 0)
    return Fail(ErrorKind::kBadInput,
                "pixel size is zero: " + FormatErrorNumber(sc.pixel_x_mm) + " " + FormatErrorNumber(sc.pixel_y_mm));
  if (sc.height_px == 0 || sc.width_px == 0)
    return Fail(ErrorKind::kBadInput,
                "screen size is zero: " + std::to_string(sc.height_px) + " " + std::to_string(sc.width_px));
  if (sc.pixel_x_um == 0 || s.layers.thickness_um == 0)
    return Fail(ErrorKind::kBadInput, "screen size is zero. Resolution: " + FormatErrorNumber(sc.pixel_x_um) +
                                          ", Raster Resolution: " + FormatErrorNumber(sc.pixel_y_um) +
                                          ", Thickness: " + FormatErrorNumber(s.layers.thickness_um));
  return Ok();
}

Result<JobSpec> MakeSpec(const machine::Configuration& machine, profile::Struct profile,
                         const plate::PlateStruct& plate, const boundary::Boundaries& model_box,
                         const JobInputs& in) {
  JobSpec s = Describe(machine, std::move(profile), plate, model_box, in);
  TESSIVAR_TRY(Check(s));
  return s;
}

JobSpec Placed(JobSpec s, const boundary::Boundaries& box) {
  s.model_box = box;
  Screen& sc = s.screen;
  // Height is passed before width here.
  std::tie(sc.origin_x_px, sc.origin_y_px) = box.OffsetCalc3D(
      s.placement, sc.pixel_x_mm, sc.pixel_y_mm, ClampedInt(sc.height_px), ClampedInt(sc.width_px), sc.rotation);
  return s;
}

// Material 0 keeps the suffix already in s; material 2 gets "-2".
JobSpec ForMaterial(JobSpec s, int64_t n) {
  // (Built by appending: GCC 12 warns wrongly about "-" + a number's text.)
  if (n > 0) s.output.suffix = std::string("-").append(std::to_string(n));
  s.planning.heights_folder = s.output.folder;
  s.planning.from_zero = true;
  s.disable_validator = true;
  s.placement = boundary::Placement::kOriginAtCentre;
  s.output.skip_empty = true;
  s.multi_material = true;
  // This has to follow the new output suffix, which decides the name: an empty one gives "-mid",
  // any other "-1".
  s.mid_exposure.suffix = MidExposureSuffix(true, s.output.suffix);
  // The box is copied out first, as a reference into s would point into an object being moved from
  // in the same call.
  const boundary::Boundaries box = s.model_box;
  return Placed(std::move(s), box);
}

namespace {

float baseOf(const JobSpec& s) { return s.planning.from_zero ? 0.0f : s.model_box.ZMin; }

}  // namespace

float LayerToZ(const JobSpec& s, int64_t n) {
  // Numbers below 1 count as the first layer.
  if (n < 1) n = 1;
  const float b = baseOf(s);
  const std::vector<float>& h = s.layers.heights_mm;
  if (!h.empty()) {
    // Past the list: the last layer's height.
    if (n > int64_t(h.size())) n = int64_t(h.size());
    return h[size_t(n - 1)] + b;
  }
  const double t = s.layers.thickness_um;
  // Half a layer up to the middle of layer 1, then a whole layer for each further one: at 50 µm
  // from a base of 0, layer 3 is cut at 0.025 + 0.1 = 0.125 mm. The z offset applies only here,
  // not to listed heights.
  return ((s.planning.z_offset_mm + b) + float(t / 2000)) + float(t / 1000) * float(n - 1);
}

int64_t CountLayers(const JobSpec& s) {
  if (!s.layers.heights_mm.empty()) return int64_t(s.layers.heights_mm.size());
  const double t = s.layers.thickness_um;
  // No thickness: no layers (the count would be infinite).
  if (t == 0) return 0;
  // This is the middle of layer 1, so a layer counts when its middle is not above the model's top.
  // With 250 µm layers from 0 to 1.125 mm, (1.125 - 0.125) * 1000 / 250 = 4, plus the first layer
  // makes 5.
  const float bottom = float(t / 2000) + (baseOf(s) + s.planning.z_offset_mm);
  const int64_t c = SaturatingCast<int64_t>(double(s.model_box.ZMax - bottom) * 1000 / t);
  // A saturated count is returned as it is, since adding 1 would overflow.
  return c == INT64_MAX ? c : c + 1;
}

std::pair<int64_t, bool> LayerCountOf(const JobSpec& s) {
  const int64_t given = std::max<int64_t>(s.planning.layer_count, 0);
  // Only a box with its top below its bottom takes the plate's count; a flat one goes on to
  // CountLayers.
  if (s.model_box.ZMax - s.model_box.ZMin < 0) return {given, true};
  const int64_t count = CountLayers(s);
  // The false makes Engine::SliceFile log the mismatch. The returned count is what the job shows,
  // while RenderLayers still loops up to CountLayers.
  if (s.planning.type == "kettcut" && count != given) return {given, false};
  return {count, true};
}

std::pair<int64_t, int64_t> DisplayDataSize(const JobSpec& s) {
  // Whole division drops a remainder: 5760 screen pixels become 1920 stored ones.
  if (s.screen.Mono()) return {s.screen.width_px / 3, s.screen.height_px};
  return {s.screen.width_px, s.screen.height_px};
}

// Count goes in as the number of copies wanted and comes out as the number placed. Positions are
// appended to the copy of s.multi_cure, so s must not be packed already; Engine::describe passes
// the placed spec for that reason.
format::MultiCure PackMultiCure(const JobSpec& s) {
  format::MultiCure mc = s.multi_cure;
  if (mc.Count == 0) return mc;
  const boundary::Boundaries& b = s.model_box;
  const Screen& sc = s.screen;
  const float p = float(sc.pixel_x_mm), q = float(sc.pixel_y_mm);
  mc.Width = SaturatingCast<int64_t>((b.XMax - b.XMin) / p);
  mc.Height = SaturatingCast<int64_t>((b.YMax - b.YMin) / q);
  float sx = b.XMin / p + sc.origin_x_px;
  // Model y grows up and screen rows grow down, so the top edge comes from YMax: with the origin
  // at row 540 and 0.25 mm pixels, a YMax of 10 mm gives 540 - 40 = 500.
  float sy = sc.origin_y_px - b.YMax / q;
  // Odd quarter turns exchange the axes; a half turn keeps width and height as they are.
  if (sc.rotation == 1 || sc.rotation == 3) {
    std::swap(mc.Width, mc.Height);
    std::swap(sx, sy);
  }
  mc.StartX = SaturatingCast<int64_t>(sx);
  mc.StartY = SaturatingCast<int64_t>(sy);
  // The gap is in mm, as the divisions by the pixel size below show; 0 means the default of 7.
  if (mc.MultiCureGap == 0) mc.MultiCureGap = 7;
  // The copies go in rows and columns of cells of the box and a gap, from the top left.
  const int64_t gx = SaturatingCast<int64_t>(mc.MultiCureGap / p);
  const int64_t gy = SaturatingCast<int64_t>(mc.MultiCureGap / q);
  int64_t right = 0, bottom = 0;
  // Sizes and gaps saturate for absurd pixel sizes: sums and differences are taken wide.
  const __int128 cellW = __int128(mc.Width) + gx, cellH = __int128(mc.Height) + gy;
  // A cell narrower or lower than a pixel holds no copy (and would divide by zero); one wider
  // than any screen holds none either.
  if (cellW > 0 && cellH > 0 && cellW <= INT64_MAX && cellH <= INT64_MAX) {
    // Every placed cell ends on the screen, so the positions below stay in range.
    const int64_t columns = int64_t((__int128(sc.width_px) - gx) / cellW);
    // One gap is taken off first, so that there is a gap on both outer sides as well as between
    // copies. Across 1920 px with copies 400 px wide and a gap of 140, (1920 - 140) / 540 gives 3
    // columns, at x = 140, 680 and 1220. A screen smaller than the gap gives no positive count,
    // and the loops do not run.
    const int64_t rows = int64_t((__int128(sc.height_px) - gy) / cellH);
    int64_t placed = 0;
    for (int64_t i = 0; i < rows && placed < mc.Count; ++i) {
      for (int64_t k = 0; k < columns && placed < mc.Count; ++k) {
        const int64_t x = int64_t(gx + k * cellW), y = int64_t(gy + i * cellH);
        mc.X.push_back(x);
        mc.Y.push_back(y);
        ++placed;
        right = std::max(right, x + mc.Width);
        bottom = std::max(bottom, y + mc.Height);
      }
    }
  }
  // Copies that found no cell are dropped from the count.
  mc.Count = int64_t(mc.X.size());
  // Then the grid is centred on the screen. Wide, then saturated: screen sizes and gaps from a
  // record can be anything.
  auto clamp = [](__int128 v) {
    return int64_t(v > INT64_MAX ? __int128(INT64_MAX) : v < INT64_MIN ? __int128(INT64_MIN) : v);
  };
  // right still includes the leading gap, so it is taken off both the grid's width and the shift.
  // In the example above right is 1620 and dx is (1920 - 1480) / 2 - 140 = 80, which moves the
  // first copy to 220 and leaves 220 px free on either side.
  const __int128 dx = (__int128(sc.width_px) - (__int128(right) - gx)) / 2 - gx;
  const __int128 dy = (__int128(sc.height_px) - (__int128(bottom) - gy)) / 2 - gy;
  const size_t n = size_t(std::max<int64_t>(mc.Count, 0));
  for (size_t i = 0; i < n && i < mc.X.size(); ++i) mc.X[i] = clamp(mc.X[i] + dx);
  for (size_t i = 0; i < n && i < mc.Y.size(); ++i) mc.Y[i] = clamp(mc.Y[i] + dy);
  return mc;
}

}  // namespace tessivar::description
