/*
 * Turns a print into a ".fdg" file and back. Encode settles where the previews, machine name and
 * layer table go, has GraymapRuns code the layers row by row, enciphers them, and completes the
 * header once the offsets and lit pixels are known. Decode takes in the header, previews and layer
 * records, while a layer's runs are deciphered and expanded when LayerImage asks for them. Both
 * directions depend on the seed in the header, because a layer's key is derived from it and the
 * layer's index.
 */
#include "vatpress/fdg/fdg.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vatpress/binary/hash.hpp"

namespace tessivar::vatpress::fdg {

namespace {

constexpr uint64_t kHeaderSize = pack::SizeOf<fdgHeader>();
// Below 0x80, so a count byte never carries the high bit that marks a value byte.
constexpr uint64_t kMaxCount = 125;

// The pixels the runs write, counted without writing them.
uint64_t pixelsOf(std::string_view runs) {
  uint64_t n = 0;
  // A value byte stands for one pixel and a count byte for as many as its own value: 0xFC, 125, 4
  // makes 1 + 125 + 4 = 130.
  for (unsigned char b : runs) n += (b & 0x80) ? 1 : b;
  return n;
}

}  // namespace

binary::CipherKey cipherKey(uint32_t seed, uint32_t layer) {
  // Unsigned arithmetic, wrapping modulo 2^32. The second part of the key is the same for the
  // whole file; only the first varies with the layer.
  const uint32_t f = (seed - 0x1DCB76C3u) ^ 0x257E2431u;
  return {f * (layer ^ 0x110BDACDu) * 0x82391EFDu, f};
}

std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes) {
  if (seed == 0) return std::string(bytes);
  return binary::CipherStream(bytes, cipherKey(seed, layer));
}

namespace {

// The level a grey pixel is written at: grey x 257 >> 9 (the OR of the 16-bit channels of a
// grey pixel), at most 124; and the greys of each level, a range since the rule only grows.
struct Levels {
  // Levels 125 to 127 hold no grey and keep lo = hi = 0; Row never looks them up, since its levels
  // come from this table.
  std::array<uint8_t, 256> of{};
  std::array<uint8_t, 128> lo{}, hi{};
  Levels() {
    for (uint32_t g = 0; g < 256; ++g) of[g] = uint8_t(std::min<uint32_t>((g * 257) >> 9, 124));
    // Walking down leaves the smallest grey of a level in lo, and walking up leaves the largest in
    // hi: level 3 gets 6 and 7, level 124 gets 248 to 255.
    for (int g = 255; g >= 0; --g) lo[of[g]] = uint8_t(g);
    for (int g = 0; g < 256; ++g) hi[of[g]] = uint8_t(g);
  }
};
const Levels& levels() {
  static const Levels l;
  return l;
}

// The end of the run of greys in [lo, hi] from e, at most end.
int runEnd(const uint8_t* row, int e, int end, uint8_t lo, uint8_t hi) {
#if defined(__SSE2__)
  // Sixteen pixels at a time: g - lo (wrapping) at most hi - lo for each of them.
  const __m128i vlo = _mm_set1_epi8(char(lo)), span = _mm_set1_epi8(char(hi - lo));
  // A pixel below lo wraps to a large difference, so one comparison tests both ends: with lo 6 and
  // hi 7, pixel 5 gives 255, above the span of 1. SSE2 has no unsigned byte comparison, hence the
  // maximum followed by a test for equality.
  auto inside = [&](const uint8_t* q) {
    const __m128i t = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), vlo);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(t, span), span));
  };
  // A break leaves e at the start of the block with the first outside pixel; the narrower loops
  // then find its exact place.
  for (; e + 32 <= end; e += 32)
    if ((inside(row + e) & inside(row + e + 16)) != 0xFFFF) break;
  for (; e + 16 <= end; e += 16)
    if (inside(row + e) != 0xFFFF) break;
#endif
  while (e < end && uint8_t(row[e] - lo) <= uint8_t(hi - lo)) ++e;
  return e;
}

}  // namespace

void GraymapRuns::Row(const uint8_t* row, int w) {
  const Levels& lv = levels();
  const int mid = w / 2;
  // A run of n pixels takes at most n bytes; the full counts are stored sixteen at a time, up
  // to fifteen bytes past the last.
  constexpr size_t kSpare = 16;
  if (w <= 0) return;
  // Room for the worst case of the row is made up front, because put writes without checking.
  // Doubling the capacity spreads the cost of copying over many rows.
  if (cap_ - len_ < size_t(w) + kSpare) {
    const size_t cap = std::max(2 * cap_, len_ + size_t(w) + kSpare + (size_t(64) << 10));
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (len_) std::memcpy(grown.get(), buf_.get(), len_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  char* out = buf_.get() + len_;
  static constexpr char kFull[kSpare] = {kMaxCount, kMaxCount, kMaxCount, kMaxCount, kMaxCount, kMaxCount,
                                         kMaxCount, kMaxCount, kMaxCount, kMaxCount, kMaxCount, kMaxCount,
                                         kMaxCount, kMaxCount, kMaxCount, kMaxCount};
  auto put = [&](uint8_t v, uint64_t len) {
    *out++ = char(0x80 | v);
    uint64_t rest = len - 1;
    if (rest > kMaxCount) {
      // For a run of 300, rest is 299 and full is 298 / 125 = 2, which leaves 49: the bytes are
      // the value, 125, 125, 49. Subtracting one first makes a rest of 250 end in 125 instead of a
      // zero count.
      uint64_t full = (rest - 1) / kMaxCount;  // leaves 1 to kMaxCount for the last byte
      rest -= full * kMaxCount;
      for (; full >= kSpare; full -= kSpare, out += kSpare) std::memcpy(out, kFull, kSpare);
      std::memcpy(out, kFull, kSpare);
      out += full;
    }
    if (rest > 0) *out++ = char(rest);
    // Greys 0 and 1 share level 0, so neither counts as lit.
    if (v != 0) r_.BitsOn += len;
  };
  int x = 0;
  while (x < w) {
    const uint8_t v = lv.of[row[x]];
    const int end = x < mid ? mid : w;  // the middle column always starts a run
    // Comparing with the level's range joins different greys of one level: 6, 7, 7, 6 is a single
    // run. Starting at x + 1 makes e greater than x, so the loop advances.
    const int e = runEnd(row, x + 1, end, lv.lo[v], lv.hi[v]);
    put(v, uint64_t(e - x));
    x = e;
  }
  len_ = size_t(out - buf_.get());
}

binary::Runs GraymapRuns::Finish() {
  r_.Rle.assign(buf_.get(), len_);
  buf_.reset();
  len_ = cap_ = 0;
  // Taken from the plain runs; enciphering comes after this.
  r_.Hash = binary::hash64(r_.Rle);
  return std::move(r_);
}

binary::Runs rleEncodeGraymap(const image::Image& img) {
  return binary::RunsOfImage<GraymapRuns>(img);
}

Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs) {
  const uint64_t expected = uint64_t(bounds.Dx()) * uint64_t(bounds.Dy());
  const uint64_t saw = pixelsOf(runs);
  // The fill loop below has no bounds check of its own. It stays inside the image because it
  // counts pixels by the same rule as pixelsOf.
  if (saw != expected) {
    return Fail(ErrorKind::kBadInput, "expected " + std::to_string(expected) + " pixels, saw " + std::to_string(saw));
  }
  image::Image img(image::Model::Gray, bounds);
  uint8_t* pix = img.Pix().data();
  uint8_t grey = 0;
  uint64_t at = 0;
  for (unsigned char b : runs) {
    uint64_t n = b;
    if (b & 0x80) {
      // The level's lowest bit is repeated below it: 0x83 gives 7, and 0xFE gives 252, which is
      // raised to 255.
      grey = uint8_t(((b & 0x7F) << 1) | (b & 1));
      if (grey > 251) grey = 255;
      n = 1;
    }
    std::fill(pix + at, pix + at + n, grey);
    at += n;
  }
  return img;
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  // A seed left at 0 asks Encode to draw one.
  Options().Uint32(&EncryptionSeed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
  Options().Int(&Version, "version", "v", 2, "Specify the CTB version (2 or 3)");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  if (Version != 2 && Version != 3) return Fail(ErrorKind::kBadInput, "unsupported version " + std::to_string(Version));
  const vatpress::Size size = p.Size();
  if (size.Layers <= 0) return Fail(ErrorKind::kBadInput, "the print has no layers");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();
  const uint64_t n = uint64_t(size.Layers);

  // Zero must not get through: cipher reads seed 0 as plain bytes, while the layer tasks below
  // encipher without testing for it.
  uint32_t seed = EncryptionSeed;
  while (seed == 0) seed = Random32();

  fdgHeader h;
  h.Magic = kMagic;
  h.Version = uint32_t(Version);
  h.EncryptionSeed = seed;

  pack::BlockMap blocks;
  const binary::PreviewRules rules{true, 1};
  auto previewsEnd = binary::PlacePreviews(p, kHeaderSize, rules, blocks, h);
  if (!previewsEnd) return previewsEnd.error();

  // The name follows the previews, then the table, then the layer data. With previews ending at
  // 10000, the 15-byte name puts the table at 10015. The table's size depends only on the layer
  // count, so cursor is known before any layer is encoded.
  const uint64_t machineAt = *previewsEnd;
  const uint64_t tableAt = machineAt + kMachineName.size();
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  // Each layer is enciphered by its own task, in place: no serial pass copying every layer.
  auto results = binary::EncodeRowLayers<GraymapRuns>(p, [seed](uint32_t layer, std::string& runs) {
    binary::CipherInPlace(runs, cipherKey(seed, layer));
  });
  if (!results) return results.error();

  std::vector<binary::LayerDef> defs;
  auto lit = ctb::PlaceEncipheredLayers(*results, Version == 3, cursor, blocks, defs);
  if (!lit) return lit.error();

  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto table = binary::Fit32(tableAt, "layer table offset");
  if (!machineOff) return machineOff.error();
  if (!table) return table.error();

  binary::FillHeader(h, p, *layerCount, *table);
  h.AntiAliasDepth = 4;
  h.EncryptionMode = 0x4C;
  // This format's volume carries a factor of 200 that printers expect.
  h.VolumeMilliliters = binary::ResinVolume(*lit, size, 200);
  // Derived in a chain, so the volume must be set first: 100 ml gives 110 g and a cost of 11.
  h.WeightGrams = 1.1f * h.VolumeMilliliters;
  h.CostDollars = 0.1f * h.WeightGrams;
  h.MachineOffset = *machineOff;
  h.MachineSize = uint32_t(kMachineName.size());
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  // Whole minutes; a clock set before 1970 is stored as 0.
  h.Timestamp = uint32_t(std::clamp<int64_t>(secs / 60, 0, UINT32_MAX));
  h.ChiTuBoxVersion = {0, 0, 7, 1};

  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(machineAt, std::string(kMachineName)));
  TESSIVAR_TRY(blocks.Place(tableAt, binary::PackLayerTable(defs)));
  // The output is first touched here, so an earlier failure writes nothing to it.
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto print = std::make_unique<Print>();
  auto h = binary::ReadHeader<fdgHeader>(in, size, kMagic, *print);
  if (!h) return h.error();
  // A view into the print's own data, so it is valid only while the print lives.
  const std::string_view file = print->Data;
  Properties& props = print->Properties;
  TESSIVAR_TRY(binary::ReadPreviews(file, *h, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  print->Seed = h->EncryptionSeed;
  auto infos = ctb::ReadImageInfos(file, print->LayerDefs, h->Version);
  if (!infos) return infos.error();
  print->ImageInfo = std::move(*infos);

  binary::ApplyHeader(*h, props);
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  // Works from the stored seed on each call; a file with seed 0 passes through cipher unchanged.
  return DecodeLayer(index, Seed, cipher, rleDecodeGraymap);
}

vatpress::Exposure Print::LayerExposure(int64_t index) const {
  // ImageInfo has one entry per layer, so this check covers both lists; other indexes get the
  // exposure that the general properties give.
  if (index < 0 || size_t(index) >= LayerDefs.size()) return Properties.LayerExposure(index);
  return ctb::LayerExposureOf(Properties, LayerDefs[size_t(index)], ImageInfo[size_t(index)], index);
}

void Register() {
  // The machine's result is dropped: its one failure is a name already taken, and then the earlier
  // entry stays. Both axes give the same pixel pitch, 68.04 / 1440 = 120.96 / 2560 = 0.04725 mm.
  RegisterFormatter(".fdg", [](std::string_view s) { return std::make_unique<Formatter>(s); });
  (void)RegisterMachine("polaris", "Voxelab", "Polaris", 1440, 2560, 68.04f, 120.96f, ".fdg");
}

}  // namespace tessivar::vatpress::fdg
