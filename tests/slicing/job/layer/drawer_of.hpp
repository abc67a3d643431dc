// A layer drawer of a job given by its settings as a profile and a screen hold them, with the
// model's place and the pixel size set directly: the description is made through the job's
// own stage conversions, and the areas go to the settings' table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/area/area.hpp"
#include "records/format/multicure.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"
#include "slicing/job/description/stages.hpp"
#include "slicing/job/layer/layer.hpp"

namespace tessivar::layer {

struct JobSettings : profile::SliceOptions, machine::ConfigSlicerOptions {
  int64_t PWidth = 0, PHeight = 0;        // screen, px
  double XPixelSize = 0, YPixelSize = 0;  // mm per px
  float XOffset = 0, YOffset = 0;         // screen pixel of the model's origin
  double Thickness = 0;                   // µm
  int64_t SupportLayerNumber = 0;
  profile::RGBA FillColorRGB, BlankColorRGB;
  machine::LayerExport ExportType = machine::LayerExport::kPNG;
  std::string OutputPath;
  uint8_t SkipEmpty = 0;
  std::vector<uint8_t> Mask;
  format::MultiCure MC;
  std::shared_ptr<area::AreaStruct> Area;
};

inline std::shared_ptr<const description::JobSpec> DescriptionOf(const JobSettings& o) {
  using namespace description;
  auto s = std::make_shared<JobSpec>();
  s->screen.width_px = o.PWidth;
  s->screen.height_px = o.PHeight;
  s->screen.pixel_x_mm = o.XPixelSize;
  s->screen.pixel_y_mm = o.YPixelSize;
  s->screen.origin_x_px = o.XOffset;
  s->screen.origin_y_px = o.YOffset;
  s->screen.layout = o.DisplayController;
  s->screen.rotation = o.ImageRotate;
  s->screen.mirror = o.ImageMirror;
  s->layers.thickness_um = o.Thickness;
  s->layers.support_layers = o.SupportLayerNumber;
  s->colours = {o.FillColorRGB, o.BlankColorRGB};
  s->smoothing = {o.AntiAlias, o.AntiAlias3D != 0, float(o.AntiAliasThreshold)};
  s->offsets = OffsetsOf(o.SupportOffset, o.Offset, s->screen.PixelAreaMm2());
  s->hatching = o.HatchingType;
  s->dimming = DimmingOf(o.DimBorder, o.DimSkip, o.PixelDiming, o.DimAmount, o.XPixelSize);
  s->elephant_foot =
      ElephantFootOf(o.ElephantBorder, o.ElephantThickness, o.ElephantType, o.ElephantAmount, o.XPixelSize, o.Thickness);
  s->mid_exposure = {o.ElephantMidExposure != 0, MidExposureSuffix(false, "")};
  s->barrel = {o.BarrelFactor, o.BarrelX, o.BarrelY};
  if (!o.Mask.empty()) s->mask.bytes = std::make_shared<const std::vector<uint8_t>>(o.Mask);
  s->output = {o.ExportType, o.OutputPath, "", o.SkipEmpty == 1, "", ""};
  s->multi_cure = o.MC;
  return s;
}

inline LayerDrawer DrawerOf(int n, const JobSettings& o) {
  auto sink = std::make_shared<Sink>();
  sink->Area = o.Area;
  return LayerDrawer(n, DescriptionOf(o), std::move(sink));
}

}  // namespace tessivar::layer
