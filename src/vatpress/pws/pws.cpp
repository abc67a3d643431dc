/*
 * Writes and reads sectioned printer files: a file mark with absolute addresses, then header,
 * preview, layer table and layer images. Encode codes all layers from their rows first, since the
 * table needs their lengths, and writes only once the addresses are known. DecodeBytes checks the
 * sections and keeps the raw bytes and layer records in the Print, whose LayerImage decodes a
 * layer when asked. SliceFormat, chosen by the suffix, selects the layer coding on both ways: 1
 * for nibble runs with a checksum, 0 for one run-length bitmap per anti-alias level.
 */
#include "vatpress/pws/pws.hpp"

#include <cstring>

#include "core/base/num.hpp"
#include "vatpress/binary/rgb15.hpp"
#include "vatpress/binary/runs.hpp"
#include "vatpress/cbddlp/cbddlp.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::pws {
namespace {

constexpr size_t kSectionSize = pack::SizeOf<Section>();
constexpr size_t kLayerSize = pack::SizeOf<Layer>();

// The layer count that opens the layer table.
struct Count {
  uint32_t N = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(N);
  }
};

// The table of the reflected CRC-16 with polynomial 0xA001, built once on first use. Entry 0 is 0
// and entry 1 is 0xC0C1.
const std::array<uint16_t, 256>& crcTable() {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      t[i] = uint16_t(c);
    }
    return t;
  }();
  return table;
}

// "[65 78 ...]": a mark as a bracketed list of its bytes.
std::string markText(const MarkBytes& m) {
  std::string s = "[";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(m[i]);
  }
  return s + "]";
}

// "[]byte{0x1, 0x2}": bytes in hexadecimal.
std::string bytesText(std::string_view b) {
  std::string s = "[]byte{";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    // The cast to uint8_t comes first because char may be signed: byte 0x80 would otherwise be
    // widened to 0xffffff80.
    s += Sprintf("0x%x", unsigned(uint8_t(b[i])));
  }
  return s + "}";
}

// The stored length counts the body alone, without the section head; sectionBody reads it the same
// way.
std::string section(std::string_view name, std::string_view body) {
  std::string out = pack::Pack(Section{MarkOf(name), uint32_t(body.size())});
  out.append(body);
  return out;
}

// Encode and DecodeLevels share this test, so a level count that is written can also be read back.
bool validLevels(int64_t l) { return l == 1 || l == 2 || l == 4 || l == 8; }

// The bytes of the section at addr after its head, the head checked by name.
Result<std::string_view> sectionBody(std::string_view data, uint64_t addr, std::string_view name) {
  auto head = pack::Unpack<Section>(data, addr, "section head");
  if (!head) return head.error();
  const MarkBytes want = MarkOf(name);
  if (head->Mark != want) return Fail(ErrorKind::kBadInput, "section mark expected " + markText(want) + ", got " + markText(head->Mark));
  // addr is 64 bits wide while the file's addresses have 32, so adding the head size cannot wrap.
  return pack::Bytes(data, addr + kSectionSize, head->Length, std::string(name) + " section");
}

// The record at the start of a section; rest is the section's bytes after it.
template <typename R>
Result<R> readSection(std::string_view data, uint64_t addr, std::string_view name, std::string_view* rest = nullptr) {
  auto body = sectionBody(data, addr, name);
  if (!body) return body.error();
  auto rec = pack::Unpack<R>(*body, 0, name);
  if (!rec) return rec.error();
  // A section may be longer than its record. The surplus is handed out as a view into data, or
  // ignored when the caller passes no rest.
  if (rest) *rest = body->substr(pack::SizeOf<R>());
  return rec;
}

}  // namespace

// Shorter names are padded with zero bytes and longer ones cut to the mark's size. Comparing whole
// marks therefore checks the padding too.
MarkBytes MarkOf(std::string_view name) {
  MarkBytes m{};
  std::memcpy(m.data(), name.data(), std::min(name.size(), m.size()));
  return m;
}

// Each byte goes through the table twice, and the two halves of the result are looked up once more
// and swapped. The last step adds instead of using xor, which changes the result: the single byte
// 0x01 leaves c = 0x90C1, then 0xC100 + 0x6C00 cut to 16 bits gives 0x2D00. Empty input gives 0.
uint16_t Checksum(std::string_view bytes) {
  const auto& T = crcTable();
  uint32_t c = 0;
  for (unsigned char x : bytes) c = ((c << 8) ^ T[(T[x] ^ (c >> 8)) & 0xFF]) & 0xFFFF;
  return uint16_t(((uint32_t(T[c & 0xFF]) << 8) + T[c >> 8]) & 0xFFFF);
}

// The levels follow one another without separators or lengths; DecodeLevels finds the borders by
// counting pixels.
std::string EncodeLevels(const image::Image& img, int levels) {
  std::string out;
  for (int k = 0; k < levels; ++k) out += cbddlp::rleEncodeBitmap(img, k, levels).Rle;
  return out;
}

Result<image::Image> DecodeLevels(std::string_view data, int levels, int width, int height) {
  if (!validLevels(levels)) return Fail(ErrorKind::kBadInput, "invalid Anti-Alias image set: " + std::to_string(levels) + " levels");
  const uint64_t total = uint64_t(width) * uint64_t(height);
  // Each byte covers at most 127 pixels of a level: data too short for the image is refused
  // before anything is allocated for it.
  if (total > uint64_t(data.size()) * 127) {
    // This is only a lower limit, for a single level: 1440 x 2560 pixels need at least 29027
    // bytes. The loop below finds data that is short for the later levels.
    return Fail(ErrorKind::kBadInput, Sprintf("antialias 0/%d: image ended short: %llu of %llu", levels,
                        (unsigned long long)(uint64_t(data.size()) * 127), (unsigned long long)total));
  }
  // Split the data into its levels: a level ends with the byte that reaches the last pixel.
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (int k = 0; k < levels; ++k) {
    const size_t start = at;
    uint64_t pos = 0;
    while (pos < total) {
      if (at >= data.size()) {
        return Fail(ErrorKind::kBadInput, Sprintf("antialias %d/%d: image ended short: %llu of %llu", k, levels, (unsigned long long)pos,
                            (unsigned long long)total));
      }
      // Only the length matters for the split; the top bit is left to rleDecodeBitmaps. A zero
      // length still moves at forward, so the loop ends.
      const uint64_t len = uint8_t(data[at]) & 0x7F;
      // A run has to stop exactly at the level's last pixel, since the next byte belongs to the
      // next level. pos is below total here, so the subtraction cannot wrap.
      if (len > total - pos) {
        return Fail(ErrorKind::kBadInput, Sprintf("antialias %d/%d: image ran off the end: %llu(%llu) of %llu", k, levels,
                            (unsigned long long)pos, (unsigned long long)len, (unsigned long long)total));
      }
      pos += len;
      ++at;
    }
    // The parts are views into data, which has to outlive the decoding below. Bytes after the last
    // level are not looked at.
    parts.push_back(data.substr(start, at - start));
  }
  const image::Rectangle bounds = image::Rect(0, 0, width, height);
  if (total == 0) return image::Image(image::Model::Gray, bounds);
  return cbddlp::rleDecodeBitmaps(bounds, parts);
}

// Values 0 and 15 take two bytes with a 12-bit length, the others one byte with a 4-bit length,
// and longer runs are split. 5000 pixels of 0 become 0F FF 03 89 (4095 + 905), and 20 pixels of 7
// become 7F 75 (15 + 5).
void NibbleRuns::put(unsigned v, uint64_t n) {
  if (v == 0 || v == 15) {
    for (; n > 0;) {
      const uint64_t m = std::min<uint64_t>(n, 4095);
      const unsigned w = (v << 12) | unsigned(m);
      out_ += char(w >> 8);
      out_ += char(w & 0xFF);
      n -= m;
    }
  } else {
    for (; n > 0;) {
      const uint64_t m = std::min<uint64_t>(n, 15);
      out_ += char((v << 4) | unsigned(m));
      n -= m;
    }
  }
}

// The open run is kept in cur_ and n_ between calls, so it goes on across row ends and is written
// only when the value changes or at Finish.
void NibbleRuns::Row(const uint8_t* row, int w) {
  int x = 0;
  while (x < w) {
    // Only the upper four bits count: greys 0xF3 and 0xFF belong to the same run, and both decode
    // as 255.
    const unsigned v = row[x] >> 4;
    // Before the first pixel n_ is 0 and cur_ stands for no run yet, so nothing may be written for
    // it.
    if (n_ > 0 && v != cur_) {
      put(cur_, n_);
      n_ = 0;
    }
    cur_ = v;
    // The rest of the run within this row.
    const int e = binary::MaskedRunEnd(row, x + 1, w, 0xF0, uint8_t(v << 4));
    n_ += uint64_t(e - x);
    x = e;
  }
}

// Writes the open run before the checksum, which covers all run bytes and is stored high byte
// first. The text is moved out, so start a new NibbleRuns for the next layer.
std::string NibbleRuns::Finish() {
  if (n_ > 0) put(cur_, n_);
  n_ = 0;
  const uint16_t sum = Checksum(out_);
  out_ += char(sum >> 8);
  out_ += char(sum & 0xFF);
  return std::move(out_);
}

std::string EncodeNibbles(const image::Image& img) {
  NibbleRuns runs;
  const image::Rectangle b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) runs.Row(img.View().Row(y), b.Dx());
  return runs.Finish();
}

Result<image::Image> DecodeNibbles(std::string_view data, int width, int height) {
  const uint64_t total = uint64_t(width) * uint64_t(height);
  // A 2-byte run covers at most 4095 pixels: refused before anything is allocated.
  if (total > uint64_t(data.size()) / 2 * 4095 + 15) {
    // Pairs of bytes are counted at 4095 pixels each, and the 15 allows for a last one-byte run
    // when the size is odd.
    return Fail(ErrorKind::kBadInput, Sprintf("image ended short: 0 of %llu", (unsigned long long)total));
  }
  image::Image img(image::Model::Gray, image::Rect(0, 0, width, height));
  uint8_t* pix = img.Pix().data();
  uint64_t pos = 0;
  size_t at = 0;
  while (pos < total) {
    if (at >= data.size()) {
      return Fail(ErrorKind::kBadInput, Sprintf("image ended short: %llu of %llu", (unsigned long long)pos, (unsigned long long)total));
    }
    const uint8_t b = uint8_t(data[at]);
    uint8_t value;
    uint64_t len;
    // The upper four bits of the first byte tell the form: 0 and 15 announce a two-byte run, so
    // the second byte must be there before it is read.
    if (b <= 0x0F || b >= 0xF0) {
      if (at + 1 >= data.size()) {
        return Fail(ErrorKind::kBadInput, Sprintf("image ended short: %llu of %llu", (unsigned long long)pos, (unsigned long long)total));
      }
      value = b >= 0xF0 ? 255 : 0;
      // The low four bits are the upper part of the length: 03 89 is 0x389, a run of 905 pixels.
      len = (uint64_t(b & 0x0F) << 8) | uint8_t(data[at + 1]);
      at += 2;
    } else {
      // Times 17 repeats the nibble in both halves: 7 becomes 0x77 = 119. This keeps the steps
      // even between 0 and 255.
      value = uint8_t((b >> 4) * 17);
      len = b & 0x0F;
      at += 1;
    }
    // Has to come before the memset, which would otherwise write past the image. pos counts
    // through the whole image, so a run may cross row ends, and the rows must lie in Pix without
    // gaps.
    if (len > total - pos) {
      return Fail(ErrorKind::kBadInput, Sprintf("image ran off the end: %llu(%llu) of %llu", (unsigned long long)pos, (unsigned long long)len,
                          (unsigned long long)total));
    }
    std::memset(pix + pos, value, len);
    pos += len;
  }
  const std::string_view rest = data.substr(at);
  // Once the last pixel is set, exactly two bytes must remain. They are tested in order: too few,
  // a wrong sum, then anything extra.
  if (rest.size() < 2) return Fail(ErrorKind::kBadInput, "missing expected checksum len(2), got: " + bytesText(rest));
  const uint16_t want = Checksum(data.substr(0, at));
  const uint16_t got = uint16_t(uint8_t(rest[0]) << 8 | uint8_t(rest[1]));
  if (want != got) return Fail(ErrorKind::kBadInput, Sprintf("checksum expected %04x, got %04x", unsigned(want), unsigned(got)));
  if (rest.size() > 2) return Fail(ErrorKind::kBadInput, "extra data after compressed image: " + bytesText(rest.substr(2)));
  return img;
}

// Scales to the fixed preview size by picking the nearest source pixel, without averaging. An
// image with no pixels gives an all-black preview of full length.
std::string PreviewPixels(const image::Image& img) {
  std::string out;
  out.reserve(size_t(kPreviewWidth) * kPreviewHeight * 2);
  const image::Rectangle b = img.Bounds();
  const uint64_t sw = uint64_t(std::max(b.Dx(), 0)), sh = uint64_t(std::max(b.Dy(), 0));
  for (int dy = 0; dy < kPreviewHeight; ++dy) {
    for (int dx = 0; dx < kPreviewWidth; ++dx) {
      uint16_t w = 0;
      if (sw > 0 && sh > 0) {
        // The source pixel under the destination pixel's centre.
        const int sx = b.Min.X + int((2 * uint64_t(dx) + 1) * sw / (2 * kPreviewWidth));
        const int sy = b.Min.Y + int((2 * uint64_t(dy) + 1) * sh / (2 * kPreviewHeight));
        const image::RGBA64 c = img.At(sx, sy);
        const unsigned r = c.R >> 8, g = c.G >> 8, bl = c.B >> 8;
        // Five bits of red, six of green and five of blue: (255, 128, 0) becomes 0xFC00. Alpha is
        // not used.
        w = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | bl >> 3);
      }
      pack::PutLe16(out, w);
    }
  }
  return out;
}

Format::Format(std::string_view suffix) : Formatter(suffix) {
  Options().Uint32(&AntiAlias, "anti-alias", "a", 1, "Override antialias level (1,2,4,8)");
  SliceFormat = suffix == ".pw0" ? 1 : 0;
}

Status Format::Encode(Output& out, const Printable& p) {
  // The reader takes only these level counts (and fewer than one level would store no image).
  if (!validLevels(AntiAlias)) {
    return Fail(ErrorKind::kBadInput, "illegal --anti-alias setting: " + std::to_string(AntiAlias) + " (must be 1, 2, 4 or 8)");
  }
  const Size size = p.Size();
  const Exposure exp = p.Exposure();
  const Bottom bottom = p.Bottom();
  // Negative sizes and counts are taken as 0 first, as the cast to unsigned would make them huge.
  auto resX = binary::Fit32(uint64_t(std::max<int64_t>(size.X, 0)), "resolution X");
  if (!resX) return resX.error();
  auto resY = binary::Fit32(uint64_t(std::max<int64_t>(size.Y, 0)), "resolution Y");
  if (!resY) return resY.error();
  auto count = binary::Fit32(uint64_t(std::max<int64_t>(size.Layers, 0)), "layer count");
  if (!count) return count.error();

  Header h;
  // Micrometres per pixel: 68.04 mm over 1440 pixels gives 47.25. DecodeBytes multiplies it back.
  h.PixelSize = size.Millimeter.X / float(size.X) * 1000;
  h.LayerHeight = size.LayerHeight;
  h.LightOnTime = exp.LightOnTime;
  h.LightOffTime = exp.LightOffTime;
  h.BottomLightOnTime = bottom.LightOnTime;
  h.BottomLayers = float(bottom.Count);
  h.LiftHeight = exp.LiftHeight;
  // The file holds mm/s and the print model mm/min: 180 is stored as 3. DecodeBytes, LayerExposure
  // and the layer records below use the same factor of 60.
  h.LiftSpeed = exp.LiftSpeed / 60;
  h.RetractSpeed = exp.RetractSpeed / 60;
  h.AntiAlias = AntiAlias;
  h.ResolutionX = *resX;
  h.ResolutionY = *resY;
  // Makes the reader take light-on time and lift from the layer records. The header has no field
  // set for Bottom.Transition, so blended layers survive only through those records.
  h.PerLayerOverride = 1;

  Preview pv;
  std::string pixels;
  if (const image::Image* tiny = p.Preview(PreviewType::Tiny)) {
    pv = {kPreviewWidth, 42, kPreviewHeight};
    pixels = PreviewPixels(*tiny);
  }

  const int levels = int(AntiAlias);
  const bool nibbles = SliceFormat == 1;
  // Each layer's runs straight from its decoded rows: no layer image in between. Every level's
  // coder takes each row as it comes; the levels are concatenated at the end.
  const int width = int(size.X);
  auto results = binary::EncodeLayersBy(
      p, 1,
      [&](int64_t i, std::span<binary::Runs> runs) -> Status {
        // The coders belong to this one call because layers may be coded at the same time, and
        // they hold the open run of their layer.
        NibbleRuns nib;
        std::vector<cbddlp::BitmapRuns> bits;
        auto fresh = [&] {
          nib = NibbleRuns();
          bits.clear();
          if (!nibbles)
            for (int k = 0; k < levels; ++k) bits.emplace_back(k, levels);
        };
        fresh();
        TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
          if (y == 0) fresh();  // a layer started over drops its rows so far
          if (nibbles) nib.Row(row, width);
          else
            for (cbddlp::BitmapRuns& b : bits) b.Row(row, width);
        }));
        if (nibbles) {
          runs[0].Rle = nib.Finish();
        } else {
          // Level 0 comes first, the order in which DecodeLevels splits the data.
          for (cbddlp::BitmapRuns& b : bits) runs[0].Rle += b.Finish().Rle;
        }
        return Ok();
      },
      Run);
  if (!results) return results.error();

  const std::string header = section("HEADER", pack::Pack(h));
  const std::string preview = section("PREVIEW", pack::Pack(pv) + pixels);
  Filemark fm;
  fm.Mark = MarkOf("ANYCUBIC");
  fm.Version = 1;
  fm.AreaNum = 4;
  fm.HeaderAddr = uint32_t(pack::SizeOf<Filemark>());
  // Each address is the one before plus the size of what lies there, so these sums have to follow
  // the order of the writes at the end.
  fm.PreviewAddr = fm.HeaderAddr + uint32_t(header.size());
  fm.LayerDefAddr = fm.PreviewAddr + uint32_t(preview.size());
  // The section head, the 4-byte layer count and the records. Computed in 64 bits so that Fit32
  // sees an overflow instead of a wrapped value; a table that passes also fits the 32-bit length
  // in its section head.
  const uint64_t tableSize = kSectionSize + 4 + kLayerSize * uint64_t(*count);
  auto imageAddr = binary::Fit32(uint64_t(fm.LayerDefAddr) + tableSize, "layer image offset");
  if (!imageAddr) return imageAddr.error();
  fm.LayerImageAddr = *imageAddr;

  std::string table;
  pack::PutLe32(table, *count);
  // Runs ahead by the length of each image: with images of 100 and 250 bytes, the second starts
  // 100 and a third 350 after the first. Being 64 bits wide, it reaches Fit32 unwrapped.
  uint64_t at = fm.LayerImageAddr;
  for (const binary::LayerResult& r : *results) {
    Layer l;
    auto addr = binary::Fit32(at, "layer image offset");
    if (!addr) return addr.error();
    auto len = binary::Fit32(r.Rle.size(), "layer image length");
    if (!len) return len.error();
    l.ImageAddr = *addr;
    l.ImageLength = *len;
    l.LiftHeight = r.Exposure.LiftHeight;
    l.LiftSpeed = r.Exposure.LiftSpeed / 60;
    l.LightOnTime = r.Exposure.LightOnTime;
    l.LayerHeight = size.LayerHeight;
    pack::PackTo(table, l);
    at += r.Rle.size();
  }
  // Nothing is written before this point, so a layer that fails to encode leaves the output
  // untouched.
  TESSIVAR_TRY(out.Write(pack::Pack(fm)));
  TESSIVAR_TRY(out.Write(header));
  TESSIVAR_TRY(out.Write(preview));
  TESSIVAR_TRY(out.Write(section("LAYERDEF", table)));
  for (const binary::LayerResult& r : *results) TESSIVAR_TRY(out.Write(r.Rle));
  return Ok();
}

Result<std::unique_ptr<Print>> DecodeBytes(std::string data, std::string_view suffix) {
  auto print = std::make_unique<Print>();
  // The bytes move into the print before any view is taken: views of the old string could dangle,
  // and LayerImage needs the data later.
  print->Data = std::move(data);
  const std::string_view d = print->Data;
  auto fm = pack::Unpack<Filemark>(d, 0, "file mark");
  if (!fm) return fm.error();
  const MarkBytes want = MarkOf("ANYCUBIC");
  if (fm->Mark != want) return Fail(ErrorKind::kBadInput, "invalid Filemark mark " + markText(fm->Mark) + ", expected " + markText(want));
  if (fm->Version != 1) return Fail(ErrorKind::kBadInput, "invalid Version " + std::to_string(fm->Version) + ", exepcted 1");

  auto h = readSection<Header>(d, fm->HeaderAddr, "HEADER");
  if (!h) return h.error();
  std::string_view pixels;
  auto pv = readSection<Preview>(d, fm->PreviewAddr, "PREVIEW", &pixels);
  if (!pv) return pv.error();
  const uint64_t want16 = uint64_t(pv->Width) * uint64_t(pv->Height) * 2;
  if (pixels.size() != want16) {
    return Fail(ErrorKind::kBadInput, Sprintf("preview image %ux%u: Expected %llu bytes of image, got %zu", pv->Width, pv->Height,
                        (unsigned long long)want16, pixels.size()));
  }
  Properties& props = print->Properties;
  // A preview with a zero side is accepted and simply not stored, so Preview returns nullptr for
  // it.
  if (pv->Width > 0 && pv->Height > 0) {
    image::Image img(image::Model::RGBA, image::Rect(0, 0, int(pv->Width), int(pv->Height)));
    uint8_t* px = img.Pix().data();
    for (size_t k = 0; k < size_t(pv->Width) * pv->Height; ++k) {
      const uint16_t w = pack::Le16(pixels.data() + 2 * k);
      const unsigned r5 = w >> 11, g6 = (w >> 5) & 0x3F, b5 = w & 0x1F;
      // The freed low bits are filled from the channel itself, so that 0 stays 0 and 31 becomes
      // 255 (248 + 7).
      px[4 * k] = uint8_t((r5 << 3) | (r5 & 7));
      px[4 * k + 1] = uint8_t((g6 << 2) | (g6 & 3));
      px[4 * k + 2] = uint8_t((b5 << 3) | (b5 & 7));
      px[4 * k + 3] = 255;
    }
    props.Preview[PreviewType::Tiny] = std::move(img);
  }

  // The count precedes its records; records the section cannot hold are refused.
  auto body = sectionBody(d, fm->LayerDefAddr, "LAYERDEF");
  if (!body) return body.error();
  auto count = pack::Unpack<Count>(*body, 0, "LAYERDEF");
  if (!count) return count.error();
  // Must come before the reserve, since the count is whatever the file says. The subtraction
  // cannot wrap: unpacking the count has shown that the body holds 4 bytes.
  TESSIVAR_TRY(pack::CheckCount(count->N, kLayerSize, body->size() - 4, "layer records"));
  print->Layers.reserve(count->N);
  for (uint32_t i = 0; i < count->N; ++i) {
    auto l = pack::Unpack<Layer>(*body, 4 + uint64_t(i) * kLayerSize, "layer record");
    if (!l) return l.error();
    // The sum is taken in 64 bits, as two 32-bit fields could wrap. LayerImage relies on this
    // check when it cuts the image out of Data.
    if (uint64_t(l->ImageAddr) + l->ImageLength > d.size()) {
      return Fail(ErrorKind::kBadInput, "layer " + std::to_string(i + 1) + ": image of " + std::to_string(l->ImageLength) + " bytes at " +
                  std::to_string(l->ImageAddr) + " lies outside the file of " + std::to_string(d.size()) + " bytes");
    }
    print->Layers.push_back(*l);
  }
  print->perLayerOverride = h->PerLayerOverride != 0;
  print->SliceFormat = suffix == ".pw0" ? 1 : 0;
  // Taken as read: DecodeLevels tests the count when a layer is asked for, and nibble files do not
  // use it.
  print->Levels = h->AntiAlias;

  props.Size.X = h->ResolutionX;
  props.Size.Y = h->ResolutionY;
  props.Size.Millimeter = {float(h->ResolutionX) * h->PixelSize / 1000, float(h->ResolutionY) * h->PixelSize / 1000};
  props.Size.Layers = int64_t(print->Layers.size());
  props.Size.LayerHeight = h->LayerHeight;
  Exposure& e = props.Exposure;
  e.LightOnTime = h->LightOnTime;
  e.LightOffTime = h->LightOffTime;
  e.LightPWM = 255;
  e.LiftHeight = h->LiftHeight;
  e.LiftSpeed = h->LiftSpeed * 60;
  e.RetractHeight = 0;
  e.RetractSpeed = h->RetractSpeed * 60;
  Bottom& b = props.Bottom;
  // The normal exposure must be complete before it is copied. The header gives the bottom layers
  // only a light-on time of their own, so the other values are shared.
  static_cast<Exposure&>(b) = e;
  b.LightOnTime = h->BottomLightOnTime;
  b.Count = SaturatingCast<int64_t>(h->BottomLayers);
  b.Transition = 0;
  return print;
}

Result<std::unique_ptr<Printable>> Format::Decode(const Input& in, int64_t size) {
  auto data = binary::ReadFile(in, size);
  if (!data) return data.error();
  auto r = DecodeBytes(std::move(*data), SliceFormat == 1 ? ".pw0" : ".pws");
  if (!r) return r.error();
  return std::unique_ptr<Printable>(std::move(*r));
}

// Only the three values set here come from the layer record; light-off time and retract values
// stay those of Properties. An index outside the table gets the general exposure.
vatpress::Exposure Print::LayerExposure(int64_t index) const {
  vatpress::Exposure e = Properties.LayerExposure(index);
  if (perLayerOverride && index >= 0 && uint64_t(index) < Layers.size()) {
    const Layer& l = Layers[size_t(index)];
    e.LightOnTime = l.LightOnTime;
    e.LiftHeight = l.LiftHeight;
    e.LiftSpeed = l.LiftSpeed * 60;
  }
  return e;
}

// Reads only members set by DecodeBytes, so several tasks may call it at once. Messages count
// layers from 1: index 0 is reported as layer 1.
Result<image::Image> Print::LayerImage(int64_t index) const {
  auto fail = [&](const std::string& cause) { return Fail(ErrorKind::kBadInput, Sprintf("pws: layer %lld: %s", (long long)index + 1, cause.c_str())); };
  if (index < 0 || uint64_t(index) >= Layers.size()) return fail("no such layer");
  auto bounds = LayerBounds(Properties.Size);
  if (!bounds) return fail(bounds.error().Message());
  const Layer& l = Layers[size_t(index)];
  const std::string_view data = std::string_view(Data).substr(l.ImageAddr, l.ImageLength);
  const int w = bounds->Dx(), h = bounds->Dy();
  // The limit of 2^30 keeps a huge level count from turning negative as an int, and DecodeLevels
  // then refuses it.
  auto img = SliceFormat == 1 ? DecodeNibbles(data, w, h) : DecodeLevels(data, int(std::min<uint32_t>(Levels, 1u << 30)), w, h);
  if (!img) return fail(img.error().Message());
  return img;
}

void Register() {
  for (const char* suffix : {".pws", ".pw0"})
    RegisterFormatter(suffix, [](std::string_view s) { return std::make_unique<Format>(s); });
  // The second machine is registered only if the first one was.
  if (!RegisterMachine("photons", "Anycubic", "Photon S", 1440, 2560, 68.04f, 120.96f, ".pws")) return;
  (void)RegisterMachine("photon0", "Anycubic", "Photon Zero", 480, 854, 55.44f, 98.64f, ".pw0");
}

}  // namespace tessivar::vatpress::pws
