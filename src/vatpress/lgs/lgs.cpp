/*
 * Converts between a Printable and a file made of a fixed header, a preview and one run-length
 * block per layer. Encode compresses all layers before it writes anything, so a layer that fails
 * leaves the output untouched. DecodeBytes only records where each block lies; LayerImage expands
 * a block when its layer is asked for, so damaged runs surface there and not on opening. Rle4Runs
 * and walkRuns are the two sides of the run coding and must agree on digit order and on black as
 * the starting level.
 */
#include "vatpress/lgs/lgs.hpp"

#include <cmath>
#include <cstring>

#include "core/base/num.hpp"
#include "vatpress/binary/rgb15.hpp"
#include "vatpress/binary/runs.hpp"

namespace tessivar::vatpress::lgs {
namespace {

constexpr size_t kHeaderSize = pack::SizeOf<lgsHeader>();
// Run lengths stop growing here: far beyond any image (2^30 pixels at most), far below a wrap.
constexpr uint64_t kMaxRun = uint64_t(1) << 40;

}  // namespace

// The digits come out lowest first and are reversed on output: 300 is 0x12C, so with c 0xF0 the
// bytes are F1 F2 FC. A length of 0 writes nothing, and 16 digits hold any 64-bit length.
void Rle4Runs::put(uint8_t c, uint64_t n) {
  char digits[16];
  int k = 0;
  for (; n > 0; n >>= 4) digits[k++] = char(c | (n & 0xF));
  while (k > 0) out_ += digits[--k];
}

void Rle4Runs::Row(const uint8_t* row, int w) {
  int x = 0;
  while (x < w) {
    // Only the high four bits count, so 0x81 and 0x8F join one run and both read back as 0x88.
    const uint8_t v = row[x] & 0xF0;
    // A first lit pixel writes nothing for the empty black run before it.
    if (v != cur_) {
      put(cur_, n_);
      cur_ = v;
      n_ = 0;
    }
    // The rest of the run within this row.
    const int e = binary::MaskedRunEnd(row, x + 1, w, 0xF0, v);
    // The run stays open at the row's end, for the next Row to extend or close. Two runs of one
    // level must not be adjacent, since the reader would take the second's digits as a
    // continuation of the first's.
    n_ += uint64_t(e - x);
    x = e;
  }
}

std::string Rle4Runs::Finish() {
  // The last run is still open here; without this its pixels would be missing from the block.
  put(cur_, n_);
  n_ = 0;
  return std::move(out_);
}

std::string Rle4Encode(const image::Image& img) {
  Rle4Runs runs;
  const image::Rectangle b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) runs.Row(img.View().Row(y), b.Dx());
  return runs.Finish();
}

namespace {

// Walks the runs, writing them into pix when it is given: the first pass checks that the runs
// fill exactly total pixels before anything is allocated for them.
Status walkRuns(std::string_view runs, uint64_t total, uint8_t* pix) {
  uint64_t at = 0;
  uint8_t cur = 0;
  uint64_t count = 0;
  auto flush = [&]() -> Status {
    // at never passes total, so the subtraction cannot wrap, and the check before memset keeps the
    // write inside pix.
    const uint64_t room = total - at;
    if (count > room) return Fail(ErrorKind::kBadInput, std::to_string(count - room) + " bytes too many");
    if (pix) std::memset(pix + at, cur, count);
    at += count;
    return Ok();
  };
  for (unsigned char b : runs) {
    // A nibble times 17 spreads over the full byte: 8 gives 136, 15 gives 255. A byte of the
    // current level adds a digit, another level ends the run: F1 F2 FC counts 1, 18, 300.
    const uint8_t value = uint8_t((b >> 4) * 17);
    if (value == cur) {
      // Capped: a run longer than the image is refused when it is written anyway.
      count = std::min(count * 16 + (b & 0x0F), kMaxRun);
    } else {
      TESSIVAR_TRY(flush());
      cur = value;
      count = b & 0x0F;
    }
  }
  TESSIVAR_TRY(flush());
  if (at < total) return Fail(ErrorKind::kBadInput, std::to_string(total - at) + " bytes missing of " + std::to_string(total) + "\n");
  return Ok();
}

}  // namespace

Result<image::Image> Rle4Decode(std::string_view runs, int width, int height) {
  const uint64_t total = uint64_t(width) * uint64_t(height);
  TESSIVAR_TRY(walkRuns(runs, total, nullptr));
  image::Image img(image::Model::Gray, image::Rect(0, 0, width, height));
  TESSIVAR_TRY(walkRuns(runs, total, img.Pix().data()));
  return img;
}

std::string RGB15Encode(const image::Image& img) {
  std::string out;
  const image::Rectangle b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y)
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const uint16_t w = binary::ColorWord(img.At(x, y));
      out += char(w >> 8);
      out += char(w & 0xFF);
    }
  return out;
}

Result<image::Image> RGB15Decode(int width, int height, std::string_view words) {
  const uint64_t n = uint64_t(width) * uint64_t(height);
  if (words.size() < 2 * n) return Fail(ErrorKind::kBadInput, "preview of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is cut short");
  image::Image img(image::Model::RGBA, image::Rect(0, 0, width, height));
  uint8_t* px = img.Pix().data();
  for (uint64_t k = 0; k < n; ++k) {
    // Bits 11 to 15, 6 to 10 and 0 to 4 hold the colours; bit 5 is ignored. The low three bits are
    // filled with ones, so a channel runs from 7 to 255: 0xF800 gives 255, 7, 7.
    const unsigned w = unsigned(uint8_t(words[2 * k])) << 8 | uint8_t(words[2 * k + 1]);
    px[4 * k] = uint8_t(((w >> 11) & 0x1F) << 3 | 7);
    px[4 * k + 1] = uint8_t(((w >> 6) & 0x1F) << 3 | 7);
    px[4 * k + 2] = uint8_t((w & 0x1F) << 3 | 7);
    px[4 * k + 3] = 255;
  }
  return img;
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) { Model = suffix == ".lgs30" ? 30 : 10; }

Status Formatter::Encode(Output& out, const Printable& p) {
  const Size size = p.Size();
  const Exposure exp = p.Exposure();
  const Bottom bottom = p.Bottom();
  const image::Image* preview = p.Preview(PreviewType::Tiny);
  auto count = binary::Fit32(uint64_t(std::max<int64_t>(size.Layers, 0)), "layer count");
  if (!count) return count.error();

  lgsHeader h;
  std::memcpy(h.Name.data(), "Longer3D", 8);
  h.Uint_08 = 0xFF000001;
  h.Uint_0c = 1;
  h.Uint_10 = Model;
  h.Uint_14 = 0;
  h.Uint_18 = 34;
  h.PixelPerMmY = float(size.Y) / size.Millimeter.Y;
  h.PixelPerMmX = float(size.X) / size.Millimeter.X;
  h.ImageY = float(size.Y);
  h.ImageX = float(size.X);
  h.LayerHeight = size.LayerHeight;
  h.ExposureTimeMs = exp.LightOnTime * 1000;
  h.BottomExposureTimeMs = bottom.LightOnTime * 1000;
  h.Float_38 = 10;
  h.LightOffDelayMs = exp.LightOffTime * 1000;
  h.BottomLightOffDelayMs = bottom.LightOffTime * 1000;
  // The bottom count is not stored as such; DecodeBytes recovers it from this height, 5 layers of
  // 0.05 being stored as 0.25.
  h.BottomHeight = float(bottom.Count) * size.LayerHeight;
  h.Float_48 = 0.6f;
  h.BottomLiftHeight = bottom.LiftHeight;
  h.LiftHeight = exp.LiftHeight;
  h.LiftSpeed = h.LiftSpeed_ = exp.LiftSpeed;
  h.BottomLiftSpeed = h.BottomLiftSpeed_ = bottom.LiftSpeed;
  h.Float_64 = 5;
  h.Float_68 = 60;
  h.Float_6c = 10;
  h.Float_70 = 600;
  h.Float_74 = 600;
  h.Float_78 = 2;
  h.Float_7c = 0.2f;
  h.Float_80 = 60;
  h.Float_84 = 1;
  h.Float_88 = 6;
  h.Float_8c = 150;
  h.Float_90 = 1001;
  h.Float_94 = Model == 30 ? 170 : 140;
  h.LayerCount = *count;
  h.Uint_a8 = 4;
  // Without a preview both sizes stay 0, no colour words are written, and the first layer block
  // follows the header directly.
  if (preview) {
    h.PreviewSizeX = uint32_t(std::max(preview->Bounds().Dx(), 0));
    h.PreviewSizeY = uint32_t(std::max(preview->Bounds().Dy(), 0));
  }

  // Each layer's runs straight from its decoded rows: no layer image in between.
  const int width = int(size.X);
  auto results = binary::EncodeLayersBy(
      p, 1,
      [&](int64_t i, std::span<binary::Runs> runs) -> Status {
        Rle4Runs rle;
        TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
          if (y == 0) rle = Rle4Runs();  // a layer started over drops its rows so far
          rle.Row(row, width);
        }));
        runs[0].Rle = rle.Finish();
        return Ok();
      },
      Run);
  if (!results) return results.error();

  TESSIVAR_TRY(out.Write(pack::Pack(h)));
  if (preview && h.PreviewSizeX != 0 && h.PreviewSizeY != 0) TESSIVAR_TRY(out.Write(RGB15Encode(*preview)));
  for (const binary::LayerResult& r : *results) {
    auto len = binary::Fit32(r.Rle.size(), "layer block length");
    if (!len) return len.error();
    std::string head;
    pack::PutLe32(head, *len);
    TESSIVAR_TRY(out.Write(head));
    TESSIVAR_TRY(out.Write(r.Rle));
  }
  return Ok();
}

Result<std::unique_ptr<Print>> DecodeBytes(std::string data) {
  auto print = std::make_unique<Print>();
  // Data takes its final place before views are made, because rleMap points into it. Print lives
  // on the heap, so handing on the unique_ptr keeps the views valid; changing Data later would
  // not.
  print->Data = std::move(data);
  const std::string_view d = print->Data;
  if (d.size() < 8 || d.substr(0, 8) != "Longer3D") return Fail(ErrorKind::kBadInput, "unexpected header magic number");
  auto h = pack::Unpack<lgsHeader>(d, 0, "header");
  if (!h) return h.error();

  Properties& props = print->Properties;
  const uint64_t previewBytes = 2 * uint64_t(h->PreviewSizeX) * uint64_t(h->PreviewSizeY);
  auto words = pack::Bytes(d, kHeaderSize, previewBytes, "preview");
  if (!words) return words.error();
  if (h->PreviewSizeX > 0 && h->PreviewSizeY > 0) {
    // The product above can wrap for sizes near 2^32. With both sizes at most INT32_MAX it stays
    // below 2^63, so past this check previewBytes is the true length.
    if (h->PreviewSizeX > INT32_MAX || h->PreviewSizeY > INT32_MAX) return Fail(ErrorKind::kTooLarge, "preview is too large");
    auto img = RGB15Decode(int(h->PreviewSizeX), int(h->PreviewSizeY), *words);
    if (!img) return img.error();
    props.Preview[PreviewType::Tiny] = std::move(*img);
  }
  // Blocks are read up to the end of the data, whatever LayerCount says. A block of 100 bytes at
  // 180 puts the next length at 284.
  for (uint64_t at = kHeaderSize + previewBytes; at < d.size();) {
    auto len = pack::Bytes(d, at, 4, "layer block length");
    if (!len) return len.error();
    const uint32_t n = pack::Le32(len->data());
    auto runs = pack::Bytes(d, at + 4, n, "layer block " + std::to_string(print->rleMap.size()));
    if (!runs) return runs.error();
    print->rleMap.push_back(*runs);
    at += 4 + uint64_t(n);
  }

  // The sizes are floats from the file, and a plain cast of a NaN or a value outside int64_t would
  // be undefined.
  props.Size.X = SaturatingCast<int64_t>(h->ImageX);
  props.Size.Y = SaturatingCast<int64_t>(h->ImageY);
  props.Size.Millimeter = {h->ImageX / h->PixelPerMmX, h->ImageY / h->PixelPerMmY};
  props.Size.Layers = h->LayerCount;
  props.Size.LayerHeight = h->LayerHeight;
  Exposure& e = props.Exposure;
  e.LightOnTime = h->ExposureTimeMs / 1000;
  e.LightOffTime = h->LightOffDelayMs / 1000;
  // Encode stores neither LightPWM nor Transition, so reading back gives the fixed 255 and 0.
  e.LightPWM = 255;
  e.LiftHeight = h->LiftHeight;
  e.LiftSpeed = h->LiftSpeed;
  Bottom& b = props.Bottom;
  b.LightOnTime = h->BottomExposureTimeMs / 1000;
  b.LightOffTime = h->BottomLightOffDelayMs / 1000;
  b.LightPWM = 255;
  b.LiftHeight = h->BottomLiftHeight;
  b.LiftSpeed = h->BottomLiftSpeed;
  // To nearest: the single-precision quotient of 15 x 0.01 by 0.01 lies just below 15.
  b.Count = SaturatingRound<int64_t>(h->BottomHeight / h->LayerHeight);
  b.Transition = 0;
  return print;
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto data = binary::ReadFile(in, size);
  if (!data) return data.error();
  auto r = DecodeBytes(std::move(*data));
  if (!r) return r.error();
  return std::unique_ptr<Printable>(std::move(*r));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  if (index < 0 || index >= Properties.Size.Layers) return LayerError(index, Error("no such layer"));
  // The header may promise more layers than the file has blocks, so passing the first check does
  // not make the index valid for rleMap.
  if (uint64_t(index) >= rleMap.size()) {
    return LayerError(index, Error("the file holds " + std::to_string(rleMap.size()) + " layer blocks"));
  }
  auto bounds = LayerBounds(Properties.Size);
  if (!bounds) return LayerError(index, bounds.error());
  auto img = Rle4Decode(rleMap[size_t(index)], bounds->Dx(), bounds->Dy());
  if (!img) return LayerError(index, img.error());
  return img;
}

void Register() {
  for (const char* suffix : {".lgs", ".lgs30"})
    RegisterFormatter(suffix, [](std::string_view s) { return std::make_unique<Formatter>(s); });
  // A taken name ends registration here and orange30 is then not added; both suffixes are already
  // registered by this point.
  if (!RegisterMachine("orange10", "Longer", "Orange 10", 480, 854, 55.44f, 98.64f, ".lgs")) return;
  (void)RegisterMachine("orange30", "Longer", "Orange 30", 1440, 2560, 68.04f, 120.96f, ".lgs30");
}

}  // namespace tessivar::vatpress::lgs
