/*
 * Checks the UVJ format by writing small prints to memory and reading them back, and by feeding
 * the decoder hand-made archives. The helpers build those archives in layers: be32 and chunk
 * assemble a PNG in rawPng, archive packs it beside a config.json, and DecodeBytes opens the
 * result. Opening checks the description, the presence of the layer members and the previews,
 * while a layer's picture is decoded only when LayerImage asks for it. That is why a bad preview
 * fails the open, but a bad layer picture fails later.
 */
#include "vatpress/uvj/uvj.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "records/unzip/unzip.hpp"
#include "vatpress/png.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::vatpress::uvj {
namespace {

// A print whose layer i is a gradient shifted by i.
class Gradient : public Print {
 public:
  // Pixel k of layer i is 7k + 31i modulo 256, so pixel 2 of layer 1 is 45. With the 24 pixels and
  // three layers used here the largest value is 223, so nothing wraps and a swapped pixel or layer
  // shows up.
  Result<image::Image> LayerImage(int64_t i) const override {
    image::Image img(image::Model::Gray, Bounds());
    for (size_t k = 0; k < img.Pix().size(); ++k) img.Pix()[k] = uint8_t(k * 7 + size_t(i) * 31);
    return img;
  }
};

Properties sampleProps(int64_t layers) {
  Properties p;
  p.Size = Size{6, 4, {1.5f, 1}, layers, 0.05f};
  p.Exposure = Exposure{8, 1, 255, 5, 300, 0, 0};
  // The cast assigns only the Exposure part of Bottom, so Count and Transition have to be set
  // separately. The values differ from the normal exposure in each field, which makes a mixed-up
  // field visible.
  static_cast<Exposure&>(p.Bottom) = Exposure{60, 2, 200, 7, 100, 6, 150};
  p.Bottom.Count = 1;
  p.Bottom.Transition = 1;
  return p;
}

std::string encode(const Printable& p, int workers = 0) {
  UVJFormat f(".uvj");
  f.Run.Workers = workers;
  StringOutput out;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(f.Encode(out, p));
  return out.Bytes;
}

std::vector<std::string> memberNames(const std::string& zip) {
  auto z = ZipIn::FromBytes(zip);
  EXPECT_TRUE(z);
  return z ? z->Names() : std::vector<std::string>{};
}

// An archive of the given members, in order.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
  StringOutput out;
  {
    // The inner scope matters: ZipOut's destructor finishes the archive, so it must run before the
    // bytes are returned.
    ZipOut zip(out);
    for (const auto& [name, data] : members) EXPECT_TRUE(zip.Add(name, data));
  }
  return out.Bytes;
}

// PNG stores its integers with the high byte first: 0x01020304 is appended as 01 02 03 04.
void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
}
// The length counts the data alone, while the CRC covers the type and the data together.
void chunk(std::string& png, const std::string& type, const std::string& data) {
  be32(png, uint32_t(data.size()));
  const std::string body = type + data;
  png += body;
  be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}
// A PNG of any colour type and bit depth from packed rows (filter byte added here).
std::string rawPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const std::vector<std::string>& rows,
                   const std::string& trns = "") {
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += char(depth);
  ihdr += char(colorType);
  // The last three IHDR bytes are the compression, filter and interlace methods, where zero means
  // deflate, the standard filters and no interlacing.
  ihdr += std::string(3, '\0');
  chunk(png, "IHDR", ihdr);
  // PNG requires tRNS to come before the image data.
  if (!trns.empty()) chunk(png, "tRNS", trns);
  std::string raw;
  for (const auto& r : rows) raw += '\0' + r;
  // n goes in as the room available and comes out as the compressed size, so z is cut to it
  // afterwards; otherwise unused bytes would end up in IDAT.
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  ::compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(n);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// A one-layer UVJ of a 4 x 2 print holding the given layer PNG.
Result<std::unique_ptr<UVJ>> oneLayer(const std::string& png) {
  // Exposure and Layers are left out on purpose: the decoder accepts a description without them,
  // and these tests look only at the picture.
  const std::string cfg = R"({"Properties":{"Size":{"X":4,"Y":2,"Layers":1,"LayerHeight":0.05}}})";
  return DecodeBytes(archive({{"slice/00000000.png", png}, {"config.json", cfg}}));
}

TEST(UVJTest, WritesLayersInOrderThenConfigThenPreviews) {
  Gradient p;
  p.Properties = sampleProps(3);
  image::Image preview(image::Model::RGBA, image::Rect(0, 0, 3, 2));
  // Huge is set before Tiny, yet tiny.png is expected first, so the order in the archive does not
  // follow the order of assignment.
  p.Properties.Preview[PreviewType::Huge] = preview;
  p.Properties.Preview[PreviewType::Tiny] = preview;
  const std::string bytes = encode(p);
  EXPECT_EQ(memberNames(bytes),
            (std::vector<std::string>{"slice/00000000.png", "slice/00000001.png", "slice/00000002.png",
                                      "config.json", "preview/tiny.png", "preview/huge.png"}));
  EXPECT_EQ(encode(p, 1), bytes);  // the same bytes on one worker as on many
}

// Pins the written document to the byte, including the order of the fields and the indent. Zero
// values are left out, which is why the normal exposure has no retract fields. Layer 1 lies midway
// between bottom and normal: light-on (60 + 8) / 2 = 34, light-off (2 + 1) / 2 = 1.5, lift speed
// (100 + 300) / 2 = 200. Its LightPWM is not averaged but is the normal 255, and so is absent.
TEST(UVJTest, ConfigJsonBytes) {
  Gradient p;
  p.Properties = sampleProps(3);
  auto z = ZipIn::FromBytes(encode(p));
  ASSERT_TRUE(z);
  // LightPWM 255 is written as absent; layer 1 is the transition layer, halfway.
  const std::string want = R"({
  "Properties": {
    "Size": {
      "X": 6,
      "Y": 4,
      "Millimeter": {
        "X": 1.5,
        "Y": 1
      },
      "Layers": 3,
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
      "LightPWM": 200,
      "LiftHeight": 7,
      "LiftSpeed": 100,
      "RetractHeight": 6,
      "RetractSpeed": 150,
      "Count": 1,
      "Transition": 1
    }
  },
  "Layers": [
    {
      "Z": 0.05,
      "Exposure": {
        "LightOnTime": 60,
        "LightOffTime": 2,
        "LightPWM": 200,
        "LiftHeight": 7,
        "LiftSpeed": 100,
        "RetractHeight": 6,
        "RetractSpeed": 150
      }
    },
    {
      "Z": 0.1,
      "Exposure": {
        "LightOnTime": 34,
        "LightOffTime": 1.5,
        "LiftHeight": 6,
        "LiftSpeed": 200,
        "RetractHeight": 3,
        "RetractSpeed": 75
      }
    },
    {
      "Z": 0.15,
      "Exposure": {
        "LightOnTime": 8,
        "LightOffTime": 1,
        "LiftHeight": 5,
        "LiftSpeed": 300
      }
    }
  ]
}
)";
  EXPECT_EQ(*z->Read("config.json"), want);
}

TEST(UVJTest, ReadsBackWhatItWrote) {
  Gradient p;
  p.Properties = sampleProps(3);
  image::Image preview(image::Model::RGBA, image::Rect(0, 0, 3, 2));
  // Red 200 with alpha 255 makes the first pixel opaque, so its colour can be compared after the
  // trip through PNG.
  preview.Pix()[0] = 200;
  preview.Pix()[3] = 255;
  p.Properties.Preview[PreviewType::Tiny] = preview;
  auto back = DecodeBytes(encode(p));
  ASSERT_TRUE(back) << back.error().Message();
  // The decoder returns a Result holding a unique_ptr, hence the two dereferences. The reference
  // is valid only while back lives.
  const UVJ& u = **back;
  EXPECT_EQ(u.Size().X, 6);
  EXPECT_EQ(u.Size().Millimeter.X, 1.5f);
  EXPECT_EQ(u.Exposure().LightPWM, 255);  // absent, read as 255
  EXPECT_EQ(u.Bottom().LightPWM, 200);
  for (int64_t i = 0; i < 3; ++i) {
    auto img = u.LayerImage(i);
    ASSERT_TRUE(img) << img.error().Message();
    EXPECT_EQ(img->Pix(), p.LayerImage(i)->Pix());
    EXPECT_EQ(u.LayerZ(i), p.LayerZ(i));
    EXPECT_EQ(u.LayerExposure(i), p.LayerExposure(i));
  }
  ASSERT_NE(u.Preview(PreviewType::Tiny), nullptr);
  EXPECT_EQ(u.Preview(PreviewType::Tiny)->Pix()[0], 200);
  EXPECT_EQ(u.Preview(PreviewType::Huge), nullptr);
}

// An empty list counts as no list, so heights and exposures are derived from the print's
// properties. Layer 2 ends at 3 x 0.035 = 0.105, which is expected as 0.11, rounded to hundredths.
// Layer 0 is the bottom layer, layer 1 the transition at (60 + 8) / 2 = 34 with the normal PWM of
// 255, and layer 2 has the normal 8.
TEST(UVJTest, EmptyLayerListFollowsTheRules) {
  const std::string cfg =
      R"({"Properties":{"Size":{"X":1,"Y":1,"Layers":3,"LayerHeight":0.035},)"
      R"("Exposure":{"LightOnTime":8,"LightOffTime":1,"LiftHeight":5,"LiftSpeed":300},)"
      R"("Bottom":{"LightOnTime":60,"LightOffTime":1,"LightPWM":100,"LiftHeight":5,"LiftSpeed":300,"Count":1,"Transition":1}},"Layers":[]})";
  const std::string px = rawPng(1, 1, 8, 0, {"\x7f"});
  auto u = DecodeBytes(archive({{"slice/00000000.png", px}, {"slice/00000001.png", px},
                                {"slice/00000002.png", px}, {"config.json", cfg}}));
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ((*u)->LayerZ(2), 0.11f);
  EXPECT_EQ((*u)->LayerExposure(0).LightOnTime, 60);
  EXPECT_EQ((*u)->LayerExposure(0).LightPWM, 100);
  EXPECT_EQ((*u)->LayerExposure(1).LightOnTime, 34);
  EXPECT_EQ((*u)->LayerExposure(1).LightPWM, 255);
  EXPECT_EQ((*u)->LayerExposure(2).LightOnTime, 8);
}

TEST(UVJTest, LayerEntriesKeepTheirPwm) {
  // When entries are present they win over the derived values: layer 1 reports its own Z of 0.7,
  // not 2 x 0.05 = 0.1. An entry without LightPWM reads as 255.
  const std::string cfg =
      R"({"Properties":{"Size":{"X":1,"Y":1,"Layers":2,"LayerHeight":0.05}},)"
      R"("Layers":[{"Z":0.5,"Exposure":{"LightOnTime":3,"LightPWM":200}},{"Z":0.7,"Exposure":{"LightOnTime":4}}]})";
  const std::string px = rawPng(1, 1, 8, 0, {"\x7f"});
  auto u = DecodeBytes(archive({{"slice/00000000.png", px}, {"slice/00000001.png", px}, {"config.json", cfg}}));
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ((*u)->LayerExposure(0).LightPWM, 200);
  EXPECT_EQ((*u)->LayerExposure(1).LightPWM, 255);
  EXPECT_EQ((*u)->LayerZ(1), 0.7f);
}

TEST(UVJTest, BrokenArchivesFailWithTheirReason) {
  const std::string px = rawPng(1, 1, 8, 0, {"\x7f"});
  std::vector<std::pair<std::string, std::string>> eight;
  // Seven members, numbered 0 to 6, against a declared count of eight, so the last index is the
  // one reported.
  for (int i = 0; i < 7; ++i) eight.push_back({"slice/0000000" + std::to_string(i) + ".png", px});
  eight.push_back({"config.json", R"({"Properties":{"Size":{"X":1,"Y":1,"Layers":8}}})"});
  // An empty message means that only the failure is checked, not its wording. The case with five
  // layers and four entries holds no slices at all, so it also pins the order of the checks: the
  // entry count is compared before the members are looked up. The preview case has no layers,
  // which lets the decoder get as far as the previews.
  struct Case {
    std::string zip;
    std::string message;
  };
  const Case cases[] = {
      {archive({{"slice/00000000.png", px}}), "config.json not found in archive"},
      {archive(eight), "slice/00000007.png: Missing from archive"},
      {archive({{"config.json", R"({"Properties":{"Size":{"Layers":5}},"Layers":[{},{},{},{}]})"}}),
       "config.json: expected 5 layers, found 4 layers"},
      // A count no archive could back ends at the first missing member, nothing allocated.
      {archive({{"config.json", R"({"Properties":{"Size":{"X":1,"Y":1,"Layers":9000000000000000000}}})"}}),
       "slice/00000000.png: Missing from archive"},
      {archive({{"config.json", R"({"Properties":{"Size":{"X":"wide"}}})"}}), ""},
      {archive({{"config.json", "{"}}), ""},
      // Brackets nested far deeper than any description: refused before they are parsed (their
      // copies and checks recurse per level and would exhaust the stack).
      {archive({{"config.json", R"({"Properties":{"Metadata":{"a":)" + std::string(1000000, '[') +
                                    std::string(1000000, ']') + "}}}"}}),
       "json: arrays and objects nested deeper than 512 levels"},
      {archive({{"config.json", "{}"}, {"preview/huge.png", "not a png"}}), "preview/huge.png: png: not a PNG file"},
      {"PK\x03\x04 truncated", ""},
  };
  for (const Case& c : cases) {
    auto u = DecodeBytes(c.zip);
    ASSERT_FALSE(u) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(u.error().Message(), c.message);
    }
  }
}

// Unsuitable pictures still open as a print, and the refusal comes from LayerImage with the
// layer's number in front. Accepted kinds come back as 8-bit grey at the print's size. RGB is
// weighted by luma, so pure red becomes 76 and pure green 150. The cut case keeps 50 bytes: the
// 8-byte signature, the 25-byte IHDR chunk and the beginning of IDAT.
TEST(UVJTest, LayerImageKindsAndSizes) {
  struct Case {
    const char* what;
    std::string png;
    std::vector<uint8_t> grey;  // empty: refused
  };
  // Samples are packed from the high bits down and stretched to 0..255. 0xA0 starts with the bits
  // 1, 0, 1, 0, giving 255, 0, 255, 0. 0x1B holds 0, 1, 2, 3, each times 85. 0x0F 0x8F holds 0,
  // 15, 8, 15, each times 17, so 8 becomes 136.
  const std::string packed1 = "\xA0", packed2 = "\x1B", packed4 = "\x0F\x8F";  // one row each
  const Case cases[] = {
      {"8-bit grey", rawPng(4, 2, 8, 0, {std::string("\x00\x40\x80\xff", 4), "\x01\x02\x03\x04"}),
       {0, 64, 128, 255, 1, 2, 3, 4}},
      {"1-bit grey", rawPng(4, 2, 1, 0, {packed1, packed1}), {255, 0, 255, 0, 255, 0, 255, 0}},
      {"2-bit grey", rawPng(4, 2, 2, 0, {packed2, packed2}), {0, 85, 170, 255, 0, 85, 170, 255}},
      {"4-bit grey", rawPng(4, 2, 4, 0, {packed4, packed4}), {0, 255, 136, 255, 0, 255, 136, 255}},
      {"8-bit RGB", rawPng(4, 2, 8, 2, {std::string("\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\xff\x00", 12),
                                        std::string(12, '\0')}),
       {255, 76, 0, 150, 0, 0, 0, 0}},
      {"16-bit grey", rawPng(4, 2, 16, 0, {std::string(8, '\0'), std::string(8, '\0')}), {}},
      {"grey with alpha", rawPng(4, 2, 8, 4, {std::string(8, '\0'), std::string(8, '\0')}), {}},
      {"RGBA", rawPng(4, 2, 8, 6, {std::string(16, '\0'), std::string(16, '\0')}), {}},
      {"palette", rawPng(4, 2, 8, 3, {std::string(4, '\0'), std::string(4, '\0')}), {}},
      {"grey with tRNS", rawPng(4, 2, 8, 0, {std::string(4, '\0'), std::string(4, '\0')}, std::string("\0\0", 2)), {}},
      {"narrower than the print", rawPng(2, 2, 8, 0, {"ab", "cd"}), {}},
      {"not a PNG", "garbage", {}},
      {"cut short", rawPng(4, 2, 8, 0, {"abcd", "efgh"}).substr(0, 50), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = oneLayer(c.png);
    ASSERT_TRUE(u) << u.error().Message();
    auto img = (*u)->LayerImage(0);
    if (c.grey.empty()) {
      ASSERT_FALSE(img);
      // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
      // message depends on the case.
      EXPECT_EQ(img.error().Message().rfind("Layer 0: ", 0), 0u) << img.error().Message();
      continue;
    }
    ASSERT_TRUE(img) << img.error().Message();
    EXPECT_EQ(img->ColorModel(), image::Model::Gray);
    EXPECT_EQ(img->Bounds(), image::Rect(0, 0, 4, 2));
    EXPECT_EQ(img->Pix(), c.grey);
  }
  // The print has one layer, so index 1 is just past the end and must give an error, not a
  // picture.
  auto u = oneLayer(cases[0].png);
  ASSERT_TRUE(u);
  EXPECT_EQ((*u)->LayerImage(1).error().Message(), "Layer 1: no such layer");
  // A colour type PNG does not name is refused by its number.
  auto odd = oneLayer(rawPng(4, 2, 8, 5, {std::string(4, '\0'), std::string(4, '\0')}));
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)->LayerImage(0).error().Message(),
            "Layer 0: unsupported layer image: colour type 5 at 8 bits (8-bit grey or RGB expected)");
}

TEST(UVJTest, WriterRefusesLayersOfTheWrongShape) {
  // Returns pictures 2 pixels wide for a print that sampleProps declares as 6 x 4, so the very
  // first layer is refused.
  class Narrow : public Print {
   public:
    Result<image::Image> LayerImage(int64_t) const override {
      return image::Image(image::Model::Gray, image::Rect(0, 0, 2, 4));
    }
  } p;
  p.Properties = sampleProps(2);
  UVJFormat f(".uvj");
  StringOutput out;
  Status s = f.Encode(out, p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "Layer 0: image is 2 x 4 pixels, the print is 6 x 4");
  EXPECT_TRUE(ZipIn::FromBytes(out.Bytes));  // still a finished archive
}

TEST(RegistryTest, KnownSuffixesOnly) {
  const std::vector<std::string> known = {".uvj", ".ctb", ".cbddlp", ".photon", ".fdg", ".phz", ".pws",
                                          ".pw0", ".lgs", ".lgs30", ".cws", ".zip", ".sl1", ".zcodex"};
  const auto got = RegisteredSuffixes();
  for (const auto& s : got) {
    if (s == ".fk" || s == ".fk30") continue;  // the registry tests' own fake format
    EXPECT_NE(std::find(known.begin(), known.end(), s), known.end()) << s;
  }
  EXPECT_NE(std::find(got.begin(), got.end(), ".uvj"), got.end());
  // The format is chosen by the file name's suffix. Plain words are kept as the formatter's
  // remaining arguments, while an option it does not know makes NewFormat fail.
  auto f = NewFormat("job.uvj", {"out.ctb"});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Formatter().Args(), (std::vector<std::string>{"out.ctb"}));
  EXPECT_FALSE(NewFormat("job.uvj", {"--anything"}));
}

}  // namespace
}  // namespace tessivar::vatpress::uvj
