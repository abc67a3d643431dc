/*
 * Checks the settings of a print and what is computed from them: the exposure and height of a
 * layer, durations, the JSON form, and the answers of a Print built from Properties alone.
 * LayerExposure picks bottom, blended or normal values by layer index and reads a PWM of 0 as 255,
 * whereas Exposure() and Bottom() return the stored value. Tables of cases hold the expected
 * numbers, with extreme counts and sizes beside ordinary ones.
 */
#include "vatpress/print.hpp"

#include <gtest/gtest.h>

#include "vatpress/layers.hpp"

namespace tessivar::vatpress {
namespace {

// The braces fill Exposure by position, so the arguments must keep the order of its members.
// Retract values left at 0 mean that the way back runs at the lift speed, as the duration cases
// show.
Exposure exposure(float on, float off, uint8_t pwm, float liftH, float liftS, float retH = 0, float retS = 0) {
  return Exposure{on, off, pwm, liftH, liftS, retH, retS};
}

Properties props(int64_t count, int64_t transition) {
  Properties p;
  p.Size = Size{100, 50, {10, 5}, 10, 0.05f};
  p.Exposure = exposure(8, 1, 0, 5, 300, 0, 0);
  // The cast assigns only the exposure part of Bottom; Count and Transition follow separately.
  static_cast<Exposure&>(p.Bottom) = exposure(60, 2, 0, 7, 100, 0, 0);
  p.Bottom.Count = count;
  p.Bottom.Transition = transition;
  return p;
}

TEST(LayerExposureTest, BottomTransitionAndNormal) {
  // Transition layers divide the way from bottom to normal into transition + 1 steps. With count 1
  // and transition 3, layer 1 is a quarter along, 60 - 52 / 4 = 47, layer 3 is three quarters
  // along, 60 - 39 = 21, and layer 4 is normal.
  struct Case {
    int64_t count, transition, layer;
    float on, liftHeight;
    uint8_t pwm;
  };
  // In the extreme rows, layer minus a count of INT64_MIN does not fit into int64_t, and neither
  // does a transition of INT64_MAX plus 1. With the latter the blend moves by 1 / 2^63, so the
  // time stays 60.
  const Case cases[] = {
      {0, 0, 0, 8, 5, 255},      // no bottom: normal exposure, PWM 0 read as 255
      {2, 0, 0, 60, 7, 255},     // bottom layers
      {2, 0, 1, 60, 7, 255},
      {2, 0, 2, 8, 5, 255},      // first normal layer
      {2, 1, 2, 34, 6, 255},     // halfway: (60 + 8) / 2, (7 + 5) / 2
      {1, 3, 1, 47, 6.5f, 255},  // a quarter of the way
      {1, 3, 3, 21, 5.5f, 255},  // three quarters
      {1, 3, 4, 8, 5, 255},
      // Counts from a hostile file: the distance to the transition and the blend's
      // denominator are formed without overflowing.
      {INT64_MIN, 5, 0, 8, 5, 255},  // far past every bottom and transition layer
      {0, INT64_MAX, 0, 60, 7, 255},  // a transition too long to move off the bottom values
      {INT64_MIN + 1, INT64_MAX, 3, 8, 5, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " transition " + std::to_string(c.transition) +
                 " layer " + std::to_string(c.layer));
    const Exposure e = props(c.count, c.transition).LayerExposure(c.layer);
    EXPECT_FLOAT_EQ(e.LightOnTime, c.on);
    EXPECT_FLOAT_EQ(e.LiftHeight, c.liftHeight);
    EXPECT_EQ(e.LightPWM, c.pwm);
  }
}

TEST(LayerExposureTest, StoredPwmKeptButTransitionIsFullPower) {
  // Layers 0 and 1 are bottom layers, 2 is the one transition layer and 3 the first normal one.
  // Layer 2 gets 255 although its neighbours have 100 and 128.
  Properties p = props(2, 1);
  p.Exposure.LightPWM = 128;
  p.Bottom.LightPWM = 100;
  EXPECT_EQ(p.LayerExposure(0).LightPWM, 100);
  EXPECT_EQ(p.LayerExposure(2).LightPWM, 255);  // interpolated: 0, then read as 255
  EXPECT_EQ(p.LayerExposure(3).LightPWM, 128);
  Print print(p);
  EXPECT_EQ(print.Exposure().LightPWM, 128);
  EXPECT_EQ(print.Bottom().LightPWM, 100);
  p.Exposure.LightPWM = 0;
  EXPECT_EQ(Print(p).Exposure().LightPWM, 0);  // the stored value, unmapped
}

TEST(LayerExposureTest, TimesBlendWithTheProductInDouble) {
  // 0.1 of the way from 1 to 1.3 (float32): the difference is formed in float32, widened,
  // multiplied in double and narrowed, which differs from an all-float32 product here.
  const Exposure a = exposure(1.0f, 0, 0, 0, 0), b = exposure(1.3f, 0, 0, 0, 0);
  const float f = 0.1f;
  const float want = 1.0f + float(double(1.3f - 1.0f) * double(f));
  EXPECT_EQ(a.Interpolate(b, f).LightOnTime, want);
  // Interpolate itself leaves the PWM at 0; it is LayerExposure that turns this into 255.
  EXPECT_EQ(a.Interpolate(b, f).LightPWM, 0);
}

TEST(LayerZTest, RoundsToHundredths) {
  // The height is that of the layer's top, (layer + 1) * height with layers counted from 0: layer
  // 2 at 0.035 gives 3 * 0.035 = 0.105, and layer 9 at 0.05 gives 0.5.
  struct Case {
    float height;
    int64_t layer;
    float z;
  };
  const Case cases[] = {
      {0.05f, 0, 0.05f}, {0.035f, 2, 0.11f},  // 0.105 rounds up
      {0.05f, 9, 0.5f},  {0.025f, 0, 0.03f},  // 0.025 (float) is just above: 0.03
      {0.1f, 1999, 200.0f},
  };
  for (const Case& c : cases) {
    Properties p;
    p.Size.LayerHeight = c.height;
    EXPECT_EQ(p.LayerZ(c.layer), c.z) << c.height << " layer " << c.layer;
  }
}

TEST(DurationTest, TruncatesNanoseconds) {
  // Speeds are per minute, so a lift of 5 at 300 takes 1 s, and the same again down when no
  // retract is set. In the second case the times add up to 2 + 1 + 1 + 6 = 10 s.
  struct Case {
    Exposure e;
    int64_t ns;
  };
  // 0.1f is slightly more than 0.1, so a product in double would be cut to 100000001 ns; in
  // float32 it is exactly 100000000.
  const Case cases[] = {
      {exposure(2, 1, 0, 5, 300), 5'000'000'000},       // 3 s + up 1 s + down 1 s
      {exposure(2, 1, 0, 5, 300, 5, 150), 10'000'000'000},  // back (2 x 5 + 5) / 150 min = 6 s
      {exposure(1.5f, 0, 0, 0, 0), 1'500'000'000},
      {exposure(0.1f, 0, 0, 0, 0), 100'000'000},        // the float32 product rounds to a multiple of 8
      {exposure(2, 0, 0, 5, -1), 2'000'000'000},        // a negative speed adds nothing
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.Duration(), c.ns) << c.e.LightOnTime;
}

TEST(PrintDurationTest, SumsEveryLayer) {
  // With no bottom and no transition, all seven layers take the same 1.5 s.
  Properties p = props(0, 0);
  p.Exposure = exposure(1.5f, 0, 0, 0, 0);
  p.Size.Layers = 7;
  EXPECT_EQ(PrintDuration(Print(p)), 7 * 1'500'000'000LL);
}

TEST(PrintJsonTest, ExposureLeavesOutZeroPwmAndRetract) {
  // Only the PWM and the retract values vanish at 0; a light-off time, lift height or lift speed
  // of 0 is still written, as the second text shows.
  EXPECT_EQ(field::ToJson(exposure(8, 1, 0, 5, 300)),
            R"({"LightOnTime":8,"LightOffTime":1,"LiftHeight":5,"LiftSpeed":300})");
  EXPECT_EQ(field::ToJson(exposure(0.05f, 0, 200, 0, 0, 6, 150)),
            R"({"LightOnTime":0.05,"LightOffTime":0,"LightPWM":200,"LiftHeight":0,"LiftSpeed":0,"RetractHeight":6,"RetractSpeed":150})");
}

TEST(PrintJsonTest, PropertiesTwoSpaceIndentAndBottomFlattened) {
  Properties p = props(3, 1);
  p.Size.Layers = 2;
  const std::string want = R"({
  "Size": {
    "X": 100,
    "Y": 50,
    "Millimeter": {
      "X": 10,
      "Y": 5
    },
    "Layers": 2,
    "LayerHeight": 0.05
  },
  "Exposure": {
    "LightOnTime": 8,
    "LightOffTime": 1,
    "LiftHeight": 5,
    "LiftSpeed": 300
  },
  "Bottom": {
    "LightOnTime": 60,
    "LightOffTime": 2,
    "LiftHeight": 7,
    "LiftSpeed": 100,
    "Count": 3,
    "Transition": 1
  }
})";
  EXPECT_EQ(field::ToJson(p, json::WriteOptions{.indent = true, .indentUnit = "  "}), want);

  Properties back;
  // The text holds no PWM or retract values, so the comparisons below also need a fresh Properties
  // to start with 0 in them.
  ASSERT_TRUE(field::FromJson(back, want));
  EXPECT_EQ(back.Bottom, p.Bottom);
  EXPECT_EQ(back.Exposure, p.Exposure);
  EXPECT_EQ(back.Size.Millimeter.X, 10);
}

TEST(PrintJsonTest, MetadataWrittenOnlyWhenPresentAndTextsReadAsText) {
  Properties p;
  p.Metadata["Machine"] = std::string("Elf <1>");
  const std::string text = field::ToJson(p);
  EXPECT_NE(text.find(R"("Metadata":{"Machine":"Elf \u003c1\u003e"})"), std::string::npos) << text;
  Properties back;
  ASSERT_TRUE(field::FromJson(back, R"({"Metadata":{"Machine":"Elf","Level":3}})"));
  ASSERT_TRUE(MetadataText(back.Metadata["Machine"]));
  EXPECT_EQ(*MetadataText(back.Metadata["Machine"]), "Elf");
  EXPECT_EQ(MetadataText(back.Metadata["Level"]), nullptr);  // a number is not a text
  EXPECT_EQ(field::ToJson(Properties{}).find("Metadata"), std::string::npos);
}

TEST(BasePrintTest, AnswersFromProperties) {
  Properties p = props(1, 0);
  p.Metadata["Machine"] = std::string("m");
  p.Metadata["Level"] = uint8_t(7);
  p.Preview[PreviewType::Huge] = image::Image(image::Model::RGBA, image::Rect(0, 0, 4, 3));
  const Print print(p);
  // Only Properties went in, so the image takes its shape from Size, and it has to pass the same
  // check as a real layer.
  auto img = print.LayerImage(3);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Bounds(), image::Rect(0, 0, 100, 50));
  EXPECT_TRUE(CheckLayerImage(*img, print.Size()));
  EXPECT_EQ(print.Bounds(), image::Rect(0, 0, 100, 50));
  EXPECT_EQ(print.Preview(PreviewType::Tiny), nullptr);
  ASSERT_NE(print.Preview(PreviewType::Huge), nullptr);
  EXPECT_EQ(print.Preview(PreviewType::Huge)->Bounds().Dx(), 4);
  // The keys come back sorted, although "Machine" was set first.
  EXPECT_EQ(print.MetadataKeys(), (std::vector<std::string>{"Level", "Machine"}));
  EXPECT_EQ(print.Metadata("none"), nullptr);
  EXPECT_EQ(print.GetMetadataUint8("Level", 1), 7);
  // A text under the key gives the fallback, with no error and no conversion.
  EXPECT_EQ(print.GetMetadataUint8("Machine", 1), 1);
}

TEST(BasePrintTest, LayerImageOfAnImpossibleSizeFails) {
  // A zero width, a negative height and a width of 2^40 in a single row. Building the Print
  // succeeds in each case; the failure comes when a layer is asked for.
  for (auto [x, y] : {std::pair<int64_t, int64_t>{0, 10}, {10, -1}, {int64_t(1) << 40, 1}}) {
    Properties p;
    p.Size.X = x;
    p.Size.Y = y;
    auto img = Print(p).LayerImage(4);
    ASSERT_FALSE(img);
    // rfind with position 0 matches only at the start, so the message has to open with the layer
    // number.
    EXPECT_EQ(img.error().Message().rfind("Layer 4: print size", 0), 0u) << img.error().Message();
  }
}

TEST(CheckLayerImageTest, RefusesWrongShapeOrModel) {
  Size s;
  s.X = 6;
  s.Y = 4;
  EXPECT_TRUE(CheckLayerImage(image::Image(image::Model::Gray, image::Rect(0, 0, 6, 4)), s));
  // The slicer's packed layouts put three pixels into one RGB pixel: a third of the width.
  EXPECT_FALSE(CheckLayerImage(image::Image(image::Model::Gray, image::Rect(0, 0, 2, 4)), s));
  // The size is right this time, so it is the colour model alone that is refused.
  EXPECT_FALSE(CheckLayerImage(image::Image(image::Model::RGBA, image::Rect(0, 0, 6, 4)), s));
}

}  // namespace
}  // namespace tessivar::vatpress
