/*
 * Checks how MakeSpec turns machine, profile, plate, box and job inputs into a JobSpec whose
 * values are in the units the stages use: pixels, layers, micrometres. The first two tests are
 * tables: a fresh Setting is changed by the case, passed to MakeSpec, and either the spec or the
 * refusal is checked. The last test builds the same job a second way, through slicer::Describe,
 * compares the two specs part by part, and then compares the options file made from the spec with
 * the settings.
 */
#include "slicing/job/description/description.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "slicing/job/slicer/slicer.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar::description {
namespace {

using profile::DimmingMode;

// A 2560 x 1440 screen of 50 µm pixels, layers of 50 µm, white on black, a 10 mm cube.
struct Setting {
  machine::Configuration machine;
  profile::Struct profile;
  plate::PlateStruct plate;
  boundary::Boundaries box{0, 10, 0, 10, 0, 10};
  JobInputs in;
  // The base values alone must make a job that MakeSpec accepts, so a case sets only what it is
  // about. The two colours have to differ, and the screen and pixel sizes have to be non-zero, or
  // the spec is refused.
  Setting() {
    machine.ProjectorWidth = 2560;
    machine.ProjectorHeight = 1440;
    machine.XYRes = 50;
    profile.Depth = 50;
    profile.FillColor = "#ffffff";
    profile.BlankColor = "#000000";
  }
};

TEST(MakeSpec, SettingsBecomeStageUnits) {
  // The set function changes the inputs before MakeSpec runs; want sees only the finished spec, so
  // whatever it checks must have come through the conversion.
  struct Case {
    const char* name;
    std::function<void(Setting&)> set;
    std::function<void(const JobSpec&)> want;
  };
  const Case cases[] = {
      {"elephant foot in pixels and layers",
       [](Setting& s) {
         // With 0.05 mm pixels and layers, 0.5 mm gives 10 pixels and 0.25 mm gives 5 layers. The
         // type and the amount of 200 pass through unchanged.
         s.profile.ElephantBorder = 0.5f;
         s.profile.ElephantThickness = 0.25f;
         s.profile.ElephantType = DimmingMode::kAll;
         s.profile.ElephantAmount = 200;
       },
       [](const JobSpec& j) {
         EXPECT_EQ(j.elephant_foot, (ElephantFoot{10, 5, DimmingMode::kAll, 200}));
       }},
      {"legacy settings migrate, newer ones win",
       [](Setting& s) {
         s.profile.ElephantWall = 5;     // 1 mm
         s.profile.ElephantLayers = 10;  // 1 mm
         s.profile.DimWall = 5;          // newer border set: kept
         s.profile.DimBorder = 0.25f;
       },
       [](const JobSpec& j) {
         // The migrated 1 mm is 20 pixels and also 20 layers at 0.05 mm each. The dimming border
         // comes from DimBorder alone: 0.25 / 0.05 = 5.
         EXPECT_EQ(j.elephant_foot.border_px, 20);
         EXPECT_EQ(j.elephant_foot.layers, 20);
         EXPECT_EQ(j.dimming.border_px, 5);
       }},
      {"plate overrides the resolution",
       [](Setting& s) {
         // XRes changes the pixel width only; the height stays the machine's 50. The border is
         // counted in pixel widths, 0.5 / 0.025 = 20, where the height would give 10. Layers
         // follow the plate's ZRes: 0.5 / 0.1 = 5.
         s.plate.XRes = 25;
         s.plate.ZRes = 100;
         s.profile.ElephantBorder = 0.5f;
         s.profile.ElephantThickness = 0.5f;
       },
       [](const JobSpec& j) {
         EXPECT_EQ(j.screen.pixel_x_um, 25);
         EXPECT_EQ(j.screen.pixel_y_um, 50);
         EXPECT_DOUBLE_EQ(j.screen.pixel_x_mm, 0.025);
         EXPECT_EQ(j.layers.thickness_um, 100);
         EXPECT_EQ(j.elephant_foot.border_px, 20);
         EXPECT_EQ(j.elephant_foot.layers, 5);
       }},
      {"profile corrections in percent",
       [](Setting& s) {
         s.profile.ZResPerc = 25;  // 50 / 1.25
         s.profile.XYRes = 40;
       },
       [](const JobSpec& j) {
         EXPECT_DOUBLE_EQ(j.layers.thickness_um, 40);
         EXPECT_EQ(j.screen.pixel_x_um, 40);
         EXPECT_EQ(j.screen.pixel_y_um, 50);  // the machine's: the profile sets no height
       }},
      {"nothing set falls back to 100 µm",
       [](Setting& s) {
         // Zero counts as not set. Here no source gives a pixel width, height or layer thickness,
         // so all three take the default.
         s.machine.XYRes = 0;
         s.profile.Depth = 0;
       },
       [](const JobSpec& j) {
         EXPECT_EQ(j.screen.pixel_x_um, 100);
         EXPECT_EQ(j.screen.pixel_y_um, 100);
         EXPECT_EQ(j.layers.thickness_um, 100);
       }},
      {"wall dimming level and skip",
       [](Setting& s) {
         // DimAmount is a percentage taken off full brightness: 255 * (100 - 20) / 100 = 204. The
         // elephant foot's amount, by contrast, is used as given. The border is 0.1 / 0.05 = 2
         // pixels.
         s.profile.DimAmount = 20;
         s.profile.DimBorder = 0.1f;
         s.profile.DimSkip = 3;
         s.profile.PixelDiming = DimmingMode::kCheckerboard;
       },
       [](const JobSpec& j) { EXPECT_EQ(j.dimming, (Dimming{2, 3, DimmingMode::kCheckerboard, 204})); }},
      {"offsets in pixels, none where 0",
       [](Setting& s) { s.profile.SupportOffset = 0.1; },
       [](const JobSpec& j) {
         // An offset of 0 leaves the optional empty rather than holding 0, so presence is asserted
         // before it is dereferenced. The assertion leaves only this lambda, not the whole test.
         ASSERT_TRUE(j.offsets.support_px);
         EXPECT_NEAR(*j.offsets.support_px, 2, 1e-5);
         EXPECT_FALSE(j.offsets.model_px);
       }},
      {"the plate's rotation over the profile's",
       [](Setting& s) {
         s.profile.ImageRotate = 3;
         // The two fields count differently: the plate's 2 becomes rotation 1, while the profile's
         // 3 in the next case stays 3.
         s.plate.ImageRotate = 2;
       },
       [](const JobSpec& j) { EXPECT_EQ(j.screen.rotation, 1); }},
      {"the profile's rotation",
       [](Setting& s) { s.profile.ImageRotate = 3; },
       [](const JobSpec& j) { EXPECT_EQ(j.screen.rotation, 3); }},
      {"the box centred on the screen",
       [](Setting&) {},
       [](const JobSpec& j) {
         // The 10 mm box is 200 pixels wide at 50 µm. Y is flipped: the margin of 620 is
         // subtracted from the screen height.
         EXPECT_FLOAT_EQ(j.screen.origin_x_px, 1180);  // (2560 - 200) / 2
         EXPECT_FLOAT_EQ(j.screen.origin_y_px, 820);  // 1440 - (1440 - 200) / 2
       }},
      {"the origin at the centre when asked",
       [](Setting& s) { s.in.placement = boundary::Placement::kOriginAtCentre; },
       [](const JobSpec& j) {
         // The box plays no part in this placement; the origin is simply half the screen in each
         // direction.
         EXPECT_EQ(j.screen.origin_x_px, 1280);
         EXPECT_EQ(j.screen.origin_y_px, 720);
       }},
      {"the mask kept",
       [](Setting& s) { s.in.mask = {1, 2, 3}; },
       [](const JobSpec& j) {
         ASSERT_FALSE(j.mask.Empty());
         EXPECT_EQ(*j.mask.bytes, (std::vector<uint8_t>{1, 2, 3}));
       }},
      {"the mask ignored by the profile",
       [](Setting& s) {
         s.in.mask = {1, 2, 3};
         s.profile.IgnoreMask = 1;
       },
       [](const JobSpec& j) { EXPECT_TRUE(j.mask.Empty()); }},
      {"the fill colour filtered, the blank one not",
       [](Setting& s) {
         s.profile.BlankColor = "#102030";
         // The filter ignores the colour it is given and returns a fixed one, so a blank colour
         // sent through it by mistake would no longer be 16, 32, 48. Alpha is handed on, and is
         // 255 for a six-digit colour.
         s.in.fill = [](const machine::Configuration&, uint8_t, uint8_t, uint8_t, uint8_t a) {
           return std::array<uint8_t, 4>{1, 2, 3, a};
         };
       },
       [](const JobSpec& j) {
         EXPECT_EQ(j.colours.fill, (profile::RGBA{1, 2, 3, 255}));
         EXPECT_EQ(j.colours.blank, (profile::RGBA{16, 32, 48, 255}));
       }},
      {"mid-exposure copies of a first material",
       [](Setting& s) {
         s.profile.ElephantMidExposure = 1;
         s.in.multi_material = true;
       },
       [](const JobSpec& j) { EXPECT_EQ(j.mid_exposure, (MidExposure{true, "-mid"})); }},
      {"mid-exposure copies of a second material",
       [](Setting& s) {
         s.profile.ElephantMidExposure = 1;
         s.in.multi_material = true;
         // A suffix already set is reused for the mid-exposure copies; with an empty one, as in
         // the case before, they get "-mid".
         s.in.suffix = "-1";
       },
       [](const JobSpec& j) { EXPECT_EQ(j.mid_exposure, (MidExposure{true, "-1"})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting s;
    c.set(s);
    auto j = MakeSpec(s.machine, s.profile, s.plate, s.box, s.in);
    // A refusal ends the whole test, later cases included, because want dereferences the result.
    ASSERT_TRUE(j) << j.error().Message();
    c.want(*j);
  }
}

TEST(MakeSpec, RefusesUnusableSettings) {
  struct Case {
    const char* name;
    std::function<void(Setting&)> set;
    // The full message is compared, including its order: the screen size is printed height first,
    // hence "1440 0" for a zero width. The colours are compared once parsed, so "#fff" equals
    // "#ffffff".
    const char* error;
  };
  const Case cases[] = {
      {"one colour", [](Setting& s) { s.profile.BlankColor = "#fff"; },
       "same color for fill and background: {255 255 255 255}"},
      {"no screen width", [](Setting& s) { s.machine.ProjectorWidth = 0; }, "screen size is zero: 1440 0"},
      {"no pixel height",
       [](Setting& s) {
         // The 100 µm default does not help here: the plate gives a width, so the height stays at
         // the machine's 0 and the job is refused.
         s.machine.XYRes = 0;
         s.plate.XRes = 50;
       },
       "pixel size is zero: 0.05 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting s;
    c.set(s);
    auto j = MakeSpec(s.machine, s.profile, s.plate, s.box, s.in);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().Message(), c.error);
    EXPECT_EQ(j.error().Kind(), ErrorKind::kBadInput);
    // The job that runs in spite of the checks still has its description.
    EXPECT_FALSE(Check(Describe(s.machine, s.profile, s.plate, s.box, s.in)));
  }
}

// A plate's job is described as MakeSpec describes it, stage by stage, and its options file
// keeps the settings as they were set beside what the stages were given.
TEST(MakeSpec, PlateJobAndItsOptionsFile) {
  const std::function<void(Setting&)> settings[] = {
      [](Setting&) {},
      [](Setting& s) {
        // The older fields are set on purpose, so that the options file is also checked on values
        // that exist only after migration.
        s.profile.ElephantWall = 3;
        s.profile.ElephantLayers = 7;
        s.profile.ElephantType = DimmingMode::kCheckerboard;
        s.profile.ElephantAmount = 90;
        s.profile.DimAmount = 33;
        s.profile.DimBorder = 0.3f;
        s.profile.PixelDiming = DimmingMode::kAll;
        s.profile.SupportOffset = -0.05;
        s.profile.Offset = 0.02;
        s.profile.AntiAlias3D = 1;
        s.profile.AntiAliasThreshold = 40;
        s.profile.SupportLayerNumber = 4;
        s.plate.ImageRotate = 2;
        s.plate.ZRes = 30;
        s.machine.BarrelFactor = 0.01;
        s.machine.BarrelX = 3;
        s.machine.DisplayController = machine::DisplayControllerMode::kMonoBGRA;
        s.machine.ImageMirror = machine::ImageMirrorMode::kXY;
      },
      [](Setting& s) {
        s.profile.XYRes = 35;
        s.profile.YRes = 45;
        s.profile.ZResPerc = -10;
        s.plate.AutoCenter = boundary::Placement::kOriginAtCorner;
        s.plate.CureTimes = {1, 2, 3};
        s.profile.MultiCureGap = 2;
      },
  };
  for (size_t i = 0; i < std::size(settings); ++i) {
    SCOPED_TRACE(i);
    testing::TempFolder folder;
    Setting s;
    settings[i](s);
    // slicer::Describe takes no box argument, so the box has to reach it through the plate's
    // fields; otherwise the model box and the screen origin of the two specs could not agree.
    s.plate.XMin = s.box.XMin, s.plate.XMax = s.box.XMax, s.plate.YMin = s.box.YMin;
    s.plate.YMax = s.box.YMax, s.plate.ZMin = s.box.ZMin, s.plate.ZMax = s.box.ZMax;
    const JobSpec b =
        slicer::Describe(s.machine, folder.path().string(), 0, slicer::IdentityFilter, s.plate, s.profile);
    // Folder and export type are inputs to MakeSpec but are settled by slicer::Describe, so they
    // are copied before the second spec is made; the output comparison depends on it.
    s.in.folder = b.output.folder;
    s.in.export_type = b.output.type;
    auto made = MakeSpec(s.machine, s.profile, s.plate, s.box, s.in);
    ASSERT_TRUE(made) << made.error().Message();
    const JobSpec& a = *made;
    // Comparing part by part, rather than whole specs, lets a failure name the stage that differs.
    EXPECT_EQ(a.screen, b.screen);
    EXPECT_EQ(a.layers, b.layers);
    EXPECT_EQ(a.colours, b.colours);
    EXPECT_EQ(a.smoothing, b.smoothing);
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.hatching, b.hatching);
    EXPECT_EQ(a.dimming, b.dimming);
    EXPECT_EQ(a.elephant_foot, b.elephant_foot);
    EXPECT_EQ(a.mid_exposure, b.mid_exposure);
    EXPECT_EQ(a.barrel, b.barrel);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.multi_cure.Count, b.multi_cure.Count);
    EXPECT_EQ(a.multi_cure.MultiCureGap, b.multi_cure.MultiCureGap);
    EXPECT_EQ(a.model_box, b.model_box);
    EXPECT_EQ(a.placement, b.placement);
    EXPECT_EQ(a.planning, b.planning);
    // The file: the profile's settings in its own units (migrated), the turn and the sizes
    // the stages were given.
    const format::OptionsFile f = slicer::OptionsFileOf(a);
    // The file is compared with a migrated copy because a legacy ElephantWall shows up in it as
    // ElephantBorder.
    profile::Struct migrated = s.profile;
    migrated.Migrate();
    EXPECT_EQ(f.ElephantBorder, migrated.ElephantBorder);
    EXPECT_EQ(f.ElephantThickness, migrated.ElephantThickness);
    EXPECT_EQ(f.DimAmount, migrated.DimAmount);
    EXPECT_EQ(f.SupportOffset, migrated.SupportOffset);
    EXPECT_EQ(f.BarrelX, s.machine.BarrelX);
    // The file holds the turn the stages use, not the plate's own number: a plate value of 2 is
    // written as 1.
    EXPECT_EQ(f.ImageRotate, a.screen.rotation);
    EXPECT_EQ(f.XPixelSize, a.screen.pixel_x_mm);
    EXPECT_EQ(f.Thickness, a.layers.thickness_um);
    EXPECT_EQ(f.SupportLayerNumber, a.layers.support_layers);
    EXPECT_EQ(f.MC.Count, a.multi_cure.Count);
    EXPECT_EQ(f.AutoCenter, a.placement);
  }
}

}  // namespace
}  // namespace tessivar::description
