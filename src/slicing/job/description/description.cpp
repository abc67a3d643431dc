#include "slicing/job/description/description.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "core/base/num.hpp"
#include "records/format/options.hpp"
#include "slicing/job/description/stages.hpp"

namespace tessivar::description {

namespace {

int screenInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

}  // namespace

Offsets OffsetsOf(double support_mm, double model_mm, float pixel_area_mm2) {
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
  d.level = uint8_t(SaturatingCast<int>(255 - 2.55 * amount_percent));
  return d;
}

ElephantFoot ElephantFootOf(float border_mm, float thickness_mm, profile::DimmingMode mode, double amount,
                            double pixel_x_mm, double layer_um) {
  ElephantFoot e;
  e.border_px = SaturatingCast<int>(border_mm / float(pixel_x_mm));
  e.layers = SaturatingCast<int>(thickness_mm / float(layer_um / 1000));
  e.mode = mode;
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
  if (r.x_um == 0) {
    r.x_um = r.y_um = 100;
    r.xy_defaulted = true;
  }
  return r;
}

JobSpec Describe(const machine::Configuration& machine, profile::Struct profile, const plate::PlateStruct& plate,
                 const boundary::Boundaries& model_box, const JobInputs& in) {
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
  const uint8_t turns = plate.ImageRotate != 0 ? uint8_t(plate.ImageRotate - 1) : profile.ImageRotate;
  sc.rotation = turns;
  std::tie(sc.origin_x_px, sc.origin_y_px) =
      model_box.OffsetCalc3D(in.placement.value_or(plate.AutoCenter), sc.pixel_x_mm, sc.pixel_y_mm,
                             screenInt(sc.height_px), screenInt(sc.width_px), turns);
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
  s.output = {in.export_type, in.folder, in.suffix, in.skip_empty, in.network};
  s.multi_cure.Count = int64_t(plate.CureTimes.size());
  s.multi_cure.MultiCureGap = float(profile.MultiCureGap);
  s.multi_material = in.multi_material;
  return s;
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

std::shared_ptr<const JobSpec> FromOptions(const format::Options& o) {
  auto s = std::make_shared<JobSpec>();
  s->screen.width_px = o.PWidth;
  s->screen.height_px = o.PHeight;
  s->screen.pixel_x_um = o.XRes;
  s->screen.pixel_y_um = o.format::Raster::YRes;
  s->screen.pixel_x_mm = o.XPixelSize;
  s->screen.pixel_y_mm = o.YPixelSize;
  s->screen.origin_x_px = o.XOffset;
  s->screen.origin_y_px = o.YOffset;
  s->screen.layout = o.DisplayController;
  s->screen.rotation = o.ImageRotate;
  s->screen.mirror = o.ImageMirror;
  s->layers.thickness_um = o.Thickness;
  s->layers.support_layers = o.SupportLayerNumber;
  s->layers.heights_mm = o.DynamicThickness;
  s->colours = {o.FillColorRGB, o.BlankColorRGB};
  s->smoothing = {o.AntiAlias, o.AntiAlias3D != 0, float(o.AntiAliasThreshold)};
  s->offsets = OffsetsOf(o.SupportOffset, o.Offset, s->screen.PixelAreaMm2());
  s->hatching = o.HatchingType;
  s->dimming = DimmingOf(o.DimBorder, o.DimSkip, o.PixelDiming, o.DimAmount, o.XPixelSize);
  s->elephant_foot =
      ElephantFootOf(o.ElephantBorder, o.ElephantThickness, o.ElephantType, o.ElephantAmount, o.XPixelSize, o.Thickness);
  s->mid_exposure = {o.ElephantMidExposure != 0, MidExposureSuffix(o.MultiMaterial, o.Suffix)};
  s->barrel = {o.BarrelFactor, o.BarrelX, o.BarrelY};
  if (!o.Mask.empty()) s->mask.bytes = std::make_shared<const std::vector<uint8_t>>(o.Mask);
  s->output = {o.ExportType, o.OutputPath, o.Suffix, o.SkipEmpty == 1, o.NetworkSave};
  s->multi_cure = o.MC;
  s->multi_material = o.MultiMaterial;
  s->debug = o.Debug;
  return s;
}

}  // namespace tessivar::description
