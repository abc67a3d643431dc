#include "vatpress/archive.hpp"

#include <algorithm>
#include <optional>

#include "vatpress/png.hpp"

namespace tessivar::vatpress {
namespace {
// A layer that would not encode is our fault, not the print's.
Error encodeFault(Error e) {
  if (e.Kind() == ErrorKind::kUnspecified) e.WithKind(ErrorKind::kInternal);
  return e;
}

constexpr uint64_t kMaxLayerBytes = uint64_t(256) << 20;
constexpr uint64_t kInflateRatio = 8;
constexpr uint64_t kInflateSlack = uint64_t(256) << 20;

// A layer's PNG written row by row into bytes.
class PngRows {
 public:
  PngRows(std::string& out, const vatpress::Size& size)
      : out_(out), sink_(out), writer_(PngEncoder(PngCompression::Fast), sink_) {
    out_.clear();
    begun_ = writer_.Begin(size.X, size.Y);
  }
  void Row(const uint8_t* row) {
    if (begun_) writer_.Row(row);
  }
  Status Finish() {
    if (!begun_) return begun_;
    return writer_.Finish();
  }

 private:
  std::string& out_;
  StringSink sink_;
  png::GreyRowWriter writer_;
  Status begun_;
};

}  // namespace

Result<LayerMember> LayerPngMember(const Printable& p, const vatpress::Size& size, int64_t i, std::string name) {
  if (size.X >= 1 && size.Y >= 1 && size.X < (int64_t(1) << 31) && size.Y < (int64_t(1) << 31)) {
    // Row by row from the print straight into the PNG writer: no layer image between. The
    // bytes are those EncodePNG(Fast) writes for the layer's image.
    std::string png;
    std::optional<PngRows> w;
    TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
      if (y == 0) w.emplace(png, size);  // a layer started over drops what was written
      w->Row(row);
    }));
    if (!w) return LayerError(i, Error("the layer has no rows"));
    if (Status s = w->Finish(); !s) return LayerError(i, encodeFault(s.error()));
    return LayerMember{std::move(name), std::move(png)};
  }
  auto img = p.LayerImage(i);
  if (!img) return img.error();
  if (Status s = CheckLayerImage(*img, size); !s) return LayerError(i, s.error());
  // The fast deflater, as the UVJ layers: a 4K layer in about a millisecond instead of some
  // fifty, the file about as small, the pixels the same.
  auto png = EncodePNG(*img, PngCompression::Fast);
  if (!png) return LayerError(i, encodeFault(png.error()));
  return LayerMember{std::move(name), std::move(*png)};
}

Result<std::vector<std::string>> ReadLayerMembers(const ZipIn& zip, int64_t count, uint64_t archiveBytes,
                                                  const std::function<std::string(int64_t)>& name) {
  if (count < 0) return Fail("layer count " + std::to_string(count) + " is negative");
  const size_t members = zip.Names().size();
  if (uint64_t(count) > members) {
    return Fail("layer count " + std::to_string(count) + " is more than the archive's " + std::to_string(members) +
                " members");
  }
  std::vector<std::string> out;
  out.reserve(size_t(count));
  const uint64_t budget = kInflateRatio * std::min<uint64_t>(archiveBytes, uint64_t(1) << 40) + kInflateSlack;
  uint64_t used = 0;
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = name(i);
    if (!zip.Has(n)) return Fail(n + ": Missing from archive");
    auto png = zip.Read(n, std::min(kMaxLayerBytes, budget - used));
    if (!png) return png.error();
    used += png->size();
    out.push_back(std::move(*png));
  }
  return out;
}

Result<image::Image> DecodeLayerPng(std::string_view png, const vatpress::Size& size, bool convert) {
  auto h = ReadPngHeader(png);
  if (!h) return h.error();
  if (int64_t(h->Width) != size.X || int64_t(h->Height) != size.Y) {
    return Fail("image is " + std::to_string(h->Width) + " x " + std::to_string(h->Height) + " pixels, the print is " +
                std::to_string(size.X) + " x " + std::to_string(size.Y));
  }
  // The header matched the size above, so the product cannot wrap.
  const uint64_t maxPixels = std::min(kMaxPngPixels, uint64_t(size.X) * uint64_t(size.Y));
  auto img = convert ? DecodePNGToGray(png, maxPixels) : DecodePNG(png, maxPixels);
  if (!img) return img.error();
  if (img->ColorModel() == image::Model::Gray) return std::move(*img);
  if (convert) return AsGray(*img);
  return Fail("layer image is " + std::string(image::ModelName(img->ColorModel())) + ", not 8-bit grey");
}

Status ReadPreviewMember(const ZipIn& zip, const std::string& name, PreviewType type, Properties& props) {
  if (!zip.Has(name)) return Ok();
  auto png = zip.Read(name, kMaxLayerBytes);
  if (!png) return png.error();
  auto img = DecodePNG(*png);
  if (!img) return Error::Wrap(name + ": ", img.error());
  props.Preview[type] = std::move(*img);
  return Ok();
}

Status AddPreviewMember(ZipOut& zip, const std::string& name, const image::Image& img) {
  auto png = EncodePNG(img);
  if (!png) return Error::Wrap(name + ": ", png.error());
  return zip.Add(name, *png);
}

Result<image::Image> PngLayerPrint::LayerImage(int64_t index) const {
  if (index < 0 || uint64_t(index) >= layerPng.size()) return LayerError(index, Error("no such layer"));
  auto img = DecodeLayerPng(layerPng[size_t(index)], Properties.Size, convertColour);
  if (!img) return LayerError(index, img.error());
  return img;
}

}  // namespace tessivar::vatpress
