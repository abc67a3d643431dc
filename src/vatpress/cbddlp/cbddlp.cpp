/*
 * Writes and reads layered print files whose layers are stored as one-bit run-length bitmaps, one
 * per anti-aliasing level. Encoding thresholds each grey row once per level, lays out header,
 * previews, parameter record, layer table and image blocks by absolute offset, and lets identical
 * blocks share a place. The header and table are packed last, since they carry offsets found on
 * the way. Decoding regroups the table by layer; a layer's image is then rebuilt on request by
 * counting, for each pixel, the levels that light it and mapping the count to grey.
 */
#include "vatpress/cbddlp/cbddlp.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vatpress/binary/hash.hpp"

namespace tessivar::vatpress::cbddlp {

namespace {

constexpr uint64_t kHeaderSize = pack::SizeOf<cbddlpHeader>();
constexpr uint64_t kParamSize = pack::SizeOf<cbddlpParam>();
constexpr uint32_t kLongestRun = 125;

}  // namespace

uint8_t LevelThreshold(int level, int levels) {
  // One level: lit where the pixel is at least half covered, so the lit area is the grey
  // layer's coverage; a threshold of 255 would darken every anti-aliased edge pixel.
  if (levels == 1) return 128;
  // With 4 levels the step is 64: level 0 gives -1, which wraps to 255, and levels 1 to 3 give 63,
  // 127 and 191. Level 0 is thus the strictest, lit by pixels of 255 alone.
  return uint8_t(level * (256 / levels) - 1);
}

// Ends the open run. The pixel count is added first because the loop uses n_ up; 300 dark pixels
// become lengths 125, 125 and 50, and with n_ at 0 nothing is written.
void BitmapRuns::flush() {
  if (lit_) r_.BitsOn += n_;
  const char flag = lit_ ? char(0x80) : 0;
  for (; n_ > kLongestRun; n_ -= kLongestRun) r_.Rle += char(flag | kLongestRun);
  if (n_ > 0) r_.Rle += char(flag | n_);
  n_ = 0;
}

// The last run of a row stays open in lit_ and n_, so a run goes on into the next row; rows must
// therefore come in order from the top.
void BitmapRuns::Row(const uint8_t* row, int w) {
  const uint8_t t = threshold_;
  int x = 0;
  while (x < w) {
    const bool on = row[x] >= t;
    if (on != lit_ && n_ > 0) flush();
    lit_ = on;
    // The rest of the run within this row, sixteen pixels at a time while they all fall on
    // the same side of the threshold (long dark runs make up most of a layer).
    int e = x + 1;
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi8(char(t));
    const int want = on ? 0xFFFF : 0;
    for (; e + 16 <= w; e += 16) {
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + e));
      // q >= t exactly where max(q, t) is q.
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(q, tv), q)) != want) break;
    }
#endif
    while (e < w && (row[e] >= t) == on) ++e;
    n_ += uint64_t(e - x);
    x = e;
  }
}

// Closes the run still open before hashing, so the hash covers the complete bytes. The result is
// moved out, which leaves the coder spent: call it once.
binary::Runs BitmapRuns::Finish() {
  if (n_ > 0) flush();
  r_.Hash = binary::hash64(r_.Rle);
  return std::move(r_);
}

binary::Runs rleEncodeBitmap(const image::Image& img, int level, int levels) {
  BitmapRuns runs(level, levels);
  const image::Rectangle b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) runs.Row(img.View().Row(y), b.Dx());
  return runs.Finish();
}

Result<std::vector<binary::LayerResult>> EncodeBitmapLayers(const Printable& p, int levels) {
  const int width = int(p.Size().X);
  return binary::EncodeLayersBy(p, levels, [&](int64_t i, std::span<binary::Runs> out) -> Status {
    // Every level's coder takes each row as it comes: one pass over the layer's rows.
    std::vector<BitmapRuns> runs;
    auto fresh = [&] {
      runs.clear();
      for (int j = 0; j < levels; ++j) runs.emplace_back(j, levels);
    };
    // Needed before the first row as well: if no row arrives, the Finish loop still finds a coder
    // for each level.
    fresh();
    TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
      if (y == 0) fresh();  // a layer started over drops its rows so far
      for (BitmapRuns& r : runs) r.Row(row, width);
    }));
    for (int j = 0; j < levels; ++j) out[size_t(j)] = runs[size_t(j)].Finish();
    return Ok();
  });
}

// Adds one bitmap to the counters instead of setting them, so calls for several levels sum up per
// pixel. Runs that stop short are accepted and leave the remaining counters as they were; empty
// runs are refused.
template <typename Counter>
Status rleDecodeInto(std::span<Counter> counters, std::string_view runs) {
  if (runs.empty()) return Fail(ErrorKind::kBadInput, "What? Bytes left: -1");
  const uint64_t total = counters.size();
  uint64_t at = 0;
  for (unsigned char b : runs) {
    const uint64_t len = b & 0x7F;
    // at never passes total, so the subtraction cannot wrap; testing before the loop keeps every
    // write inside the counters.
    if (len > total - at) {
      return Fail(ErrorKind::kBadInput, "bitmap runs reach past the image of " + std::to_string(total) + " pixels");
    }
    if (b & 0x80)
      for (uint64_t k = 0; k < len; ++k) ++counters[at + k];
    at += len;
  }
  return Ok();
}
template Status rleDecodeInto<uint8_t>(std::span<uint8_t>, std::string_view);
template Status rleDecodeInto<uint32_t>(std::span<uint32_t>, std::string_view);

// With 4 levels a pixel of 130 is lit at thresholds 63 and 127, so its count of 2 decodes to 64 x
// 2 - 1 = 127; a count of 4 gives 255. No levels at all gives the fresh image back.
Result<image::Image> rleDecodeBitmaps(image::Rectangle bounds, std::span<const std::string_view> levels) {
  image::Image img(image::Model::Gray, bounds);
  std::vector<uint8_t>& pix = img.Pix();
  const int64_t L = int64_t(levels.size());
  if (L == 0) return img;
  const int64_t step = 256 / L;
  // Grey of count c: (256 / L) x c - 1, taken as an 8-bit value.
  auto grey = [&](uint64_t c) { return c == 0 ? uint8_t(0) : uint8_t(step * int64_t(c) - 1); };
  // An 8-bit counter holds up to 255; with 256 levels a pixel lit in each would wrap to 0 and turn
  // black, hence the wider counters below.
  if (L <= 255) {
    // Counts fit the pixels themselves.
    for (std::string_view runs : levels) TESSIVAR_TRY(rleDecodeInto<uint8_t>(pix, runs));
    for (uint8_t& p : pix) p = grey(p);
    return img;
  }
  std::vector<uint32_t> counts(pix.size());
  for (std::string_view runs : levels) TESSIVAR_TRY(rleDecodeInto<uint32_t>(counts, runs));
  for (size_t k = 0; k < pix.size(); ++k) pix[k] = grey(counts[k]);
  return img;
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  // The suffix picks the default: 2 for ".cbddlp", 1 for others, where Encode accepts only one
  // anti-aliasing level.
  Options().Int(&Version, "version", "v", suffix == ".cbddlp" ? 2 : 1, "Override header Version");
  Options().Int(&AntiAlias, "anti-alias", "a", 1, "Override antialias level (1..16)");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  if (Version == 1) {
    if (AntiAlias != 1) return Fail(ErrorKind::kBadInput, "illegal --anti-alias setting: must be '1' for Version 1 files");
  } else if (Version == 2) {
    if (AntiAlias < 1 || AntiAlias > 16) {
      return Fail(ErrorKind::kBadInput, "illegal --anti-alias setting: " + std::to_string(AntiAlias) + " (must be from 1..16)");
    }
  } else {
    return Fail(ErrorKind::kBadInput, "illegal version: " + std::to_string(Version));
  }
  const int levels = int(AntiAlias);
  const vatpress::Size size = p.Size();
  const vatpress::Exposure exp = p.Exposure();
  const vatpress::Bottom bot = p.Bottom();
  if (size.Layers <= 0) return Fail(ErrorKind::kBadInput, "the print has no layers");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();
  const uint64_t n = uint64_t(size.Layers);

  cbddlpHeader h;
  h.Magic = kMagic;
  h.Version = uint32_t(Version);

  pack::BlockMap blocks;
  const binary::PreviewRules rules{true, 4};
  auto previewsEnd = binary::PlacePreviews(p, kHeaderSize, rules, blocks, h);
  if (!previewsEnd) return previewsEnd.error();

  const uint64_t paramAt = *previewsEnd;
  const uint64_t tableAt = Version == 2 ? paramAt + kParamSize : paramAt;
  // Image blocks start behind the whole table: 1000 layers at 4 levels take 36 x 4000 = 144000
  // bytes of records.
  uint64_t cursor = tableAt + binary::kLayerDefSize * n * uint64_t(levels);

  // Each layer's runs straight from its decoded rows: no layer image in between.
  auto results = EncodeBitmapLayers(p, levels);
  if (!results) return results.error();

  uint64_t lit = 0;
  std::vector<binary::LayerDef> defs(n * uint64_t(levels));
  std::vector<std::pair<uint64_t, size_t>> placed;  // new blocks: offset, result index
  binary::SharedBlocks shared;
  for (uint64_t i = 0; i < n; ++i) {
    for (int j = 0; j < levels; ++j) {
      const size_t k = size_t(i) * size_t(levels) + size_t(j);
      const binary::LayerResult& r = (*results)[k];
      lit += r.BitsOn;
      auto len = binary::Fit32(r.Rle.size(), "layer image length");
      if (!len) return len.error();
      // Blocks are shared across layers and levels alike; only a new one advances the cursor, so a
      // repeat costs just its table record.
      std::optional<uint32_t> off = shared.Find(r.Hash, r.Rle);
      if (!off) {
        auto at = binary::Fit32(cursor, "layer image offset");
        if (!at) return at.error();
        off = *at;
        shared.Add(r.Hash, r.Rle, *at);
        placed.emplace_back(cursor, k);
        cursor = binary::AlignUp(cursor + r.Rle.size(), 4);
      }
      // Results run layer by layer, the table level by level: with 100 layers and 4 levels, layer
      // 5 at level 2 is result 22 but record 205. Decode relies on the same order.
      binary::LayerDef& d = defs[i + n * uint64_t(j)];
      d = binary::LayerDefOf(r);
      d.ImageOffset = *off;
      d.ImageLength = *len;
    }
  }
  // The shared table views the results' bytes; move them into the map only now.
  for (const auto& [at, k] : placed) TESSIVAR_TRY(blocks.Place(at, std::move((*results)[k].Rle)));

  auto table = binary::Fit32(tableAt, "layer table offset");
  auto param = binary::Fit32(paramAt, "parameter offset");
  if (!table) return table.error();
  if (!param) return param.error();
  // Must precede the version branch: it sets AntiAliasLevel to 1 and the PWM fields, which the
  // branch may override, and BottomCount, which the parameter record copies.
  binary::FillHeader(h, p, *layerCount, *table);
  if (Version == 2) {
    h.ParamOffset = *param;
    h.ParamSize = uint32_t(kParamSize);
    h.AntiAliasLevel = uint32_t(levels);
    cbddlpParam pr;
    binary::FillParam(pr, exp, bot, binary::ResinVolume(lit, size), h.BottomCount);
    TESSIVAR_TRY(blocks.Place(paramAt, pack::Pack(pr)));
  } else {
    // Version 1 has no anti-aliasing or PWM fields.
    h.AntiAliasLevel = 0;
    h.LightPWM = h.BottomLightPWM = 0;
  }
  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(tableAt, binary::PackLayerTable(defs)));
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto print = std::make_unique<Print>();
  auto h = binary::ReadHeader<cbddlpHeader>(in, size, kMagic, *print);
  if (!h) return h.error();
  const std::string_view file = print->Data;
  Properties& props = print->Properties;
  TESSIVAR_TRY(binary::ReadPreviews(file, *h, props));

  if (h->Version < 2) h->LightPWM = h->BottomLightPWM = 255;
  // Level 0 is what the version 1 writer stores and means a single bitmap per layer.
  const uint64_t levels = h->AntiAliasLevel == 0 ? 1 : h->AntiAliasLevel;
  const uint64_t n = h->LayerCount;
  // n and levels are 32-bit values: their product fits 64 bits; ReadLayerDefs caps it by the
  // file's size before anything is allocated.
  auto all = binary::ReadLayerDefs(file, h->LayerDefs, n * levels);
  if (!all) return all.error();
  // The first n records are level 0's; LayerExposure takes its times from them, while Levels holds
  // every level's record for the image.
  print->LayerDefs.assign(all->begin(), all->begin() + ptrdiff_t(n));
  print->Levels.resize(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    auto& list = print->Levels[size_t(i)];
    list.reserve(size_t(levels));
    for (uint64_t k = 0; k < levels; ++k) list.push_back((*all)[size_t(i + k * n)]);
  }

  // Comes before the parameter record, whose bottom count and light-off times replace the
  // header's.
  binary::ApplyHeader(*h, props);
  if (h->Version > 1 && h->ParamSize != 0 && h->ParamOffset != 0) {
    auto pr = pack::Unpack<cbddlpParam>(file, h->ParamOffset, "parameter record");
    if (!pr) return pr.error();
    binary::ApplyParam(*pr, props);
  } else {
    binary::ApplyParamDefaults(props);
  }
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  if (index < 0 || uint64_t(index) >= Levels.size()) return Block(index).error();
  auto bounds = LayerBounds(Properties.Size);
  if (!bounds) return LayerError(index, bounds.error());
  std::vector<std::string_view> runs;
  for (const binary::LayerDef& d : Levels[size_t(index)]) {
    auto b = pack::Bytes(Data, d.ImageOffset, d.ImageLength, "layer image");
    if (!b) return LayerError(index, b.error());
    runs.push_back(*b);
  }
  auto img = rleDecodeBitmaps(*bounds, runs);
  if (!img) return LayerError(index, img.error());
  return img;
}

// A layer record's time counts only when above 0; a zero keeps the value the properties give.
vatpress::Exposure Print::LayerExposure(int64_t index) const {
  vatpress::Exposure e = Properties.LayerExposure(index);
  if (index < 0 || uint64_t(index) >= LayerDefs.size()) return e;
  const binary::LayerDef& d = LayerDefs[size_t(index)];
  if (d.LayerExposure > 0) e.LightOnTime = d.LayerExposure;
  if (d.LayerOffTime > 0) e.LightOffTime = d.LayerOffTime;
  return e;
}

// One constructor serves both suffixes and passes its suffix on, which sets the default version.
void Register() {
  auto ctor = [](std::string_view s) { return std::make_unique<Formatter>(s); };
  RegisterFormatter(".cbddlp", ctor);
  RegisterFormatter(".photon", ctor);
  static const binary::MachineEntry machines[] = {
      {"photon", "Anycubic", "Photon", 1440, 2560, 68.04f, 120.96f, ".photon"},
      {"mars", "Elegoo", "Mars", 1440, 2560, 68.04f, 120.96f, ".cbddlp"},
      {"x1", "EPAX", "X1", 1440, 2560, 68.04f, 120.96f, ".cbddlp"},
      {"x9", "EPAX", "X9", 1600, 2560, 120, 192, ".cbddlp"},
      {"x10", "EPAX", "X10", 1600, 2560, 135, 216, ".cbddlp"},
      {"x133", "EPAX", "X133", 2160, 3840, 165, 293, ".cbddlp"},
      {"x156", "EPAX", "X156", 2160, 3840, 194, 345, ".cbddlp"},
  };
  binary::RegisterMachines(machines);
}

}  // namespace tessivar::vatpress::cbddlp
