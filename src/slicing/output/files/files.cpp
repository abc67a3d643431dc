/*
 * Encodes images as PNG or BMP and delivers them either to a local file or to an installed
 * uploader, and reads image files back as pixels. The savers settle the file name first, then pass
 * an encoder callback to one shared routine that writes a temporary file and renames it. With a
 * non-empty target the same encoders fill a memory buffer instead, which goes to the upload
 * function. That function is process-wide and guarded by a mutex, while encoder state is kept per
 * thread, so layers can be encoded in parallel without sharing it.
 */
#include "slicing/output/files/files.hpp"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/gob/gob.hpp"
#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"
#include "slicing/output/rgbpng/encoder.hpp"
#include "slicing/output/png/encoder.hpp"

namespace tessivar::files {
namespace {

// Guards postFile, which one thread may replace while others upload.
std::mutex postMu;
PostFileFunc postFile;

void post(const std::string& url, std::vector<uint8_t> body) {
  PostFileFunc f;
  {
    std::lock_guard<std::mutex> lock(postMu);
    // The function is copied under the lock and called after it is released, so a slow upload
    // holds up no other thread and the uploader may itself call SetPostFile.
    f = postFile;
  }
  if (f) return f(url, std::move(body));
  mlog::Add("IMG", mlog::kError, "no uploader installed, dropped upload to", url);
}

// Writes to a file descriptor, retrying short writes.
class FdSink final : public zstream::Sink {
 public:
  // Borrows the descriptor and never closes it; the open file in saveVia must outlive the sink.
  explicit FdSink(int fd) : fd_(fd) {}
  Status Write(const uint8_t* p, size_t n) override {
    return WriteAll(fd_, reinterpret_cast<const char*>(p), n, "layer image");
  }

 private:
  int fd_;
};

// Encodes into name + ".tmp" and renames it to name. A failed encode leaves the temporary file
// and the old file under the final name untouched.
Status saveVia(const std::string& name, unsigned mode, const std::function<Status(zstream::Sink&)>& encode) {
  // The temporary file sits beside the final name, so the rename stays within one directory.
  const std::string tmp = name + ".tmp";
  auto f = os::OpenFile(tmp, os::Open::kReadWrite | os::Open::kCreate | os::Open::kTruncate, mode);
  if (!f) return os::Named("open " + tmp + ": ", f.error());
  FdSink file(f->Fd());
  zstream::BufferedSink buffered(file, 64 * 1024);
  Status s = encode(buffered);
  // Up to 64 KiB may still wait in the buffer, so it must be flushed before the descriptor is
  // closed. After a failed encode there is nothing worth flushing.
  if (s) s = buffered.Flush();
  // A write-back failure (a full disk) may only show when the file is closed.
  Status closed = f->Close();
  // A close error counts only if nothing failed earlier, so it does not hide the cause.
  if (s && !closed) s = os::Named("write " + tmp + ": ", closed.error());
  if (!s) return s;
  // Reached only after encode, flush and close have all succeeded; an earlier rename could put a
  // partial file under the final name.
  if (auto r = os::Rename(tmp, name); !r) return os::Named("rename " + tmp + ": ", r.error());
  return Ok();
}

}  // namespace

void PostFile(const std::string& url, std::vector<uint8_t> body) { post(url, std::move(body)); }

void SetPostFile(PostFileFunc f) {
  std::lock_guard<std::mutex> lock(postMu);
  postFile = std::move(f);
}

std::string WithExtension(std::string name, const std::string& ext) {
  // The match is case-sensitive: "a.png" is kept, "A.PNG" becomes "A.PNG.png", and ".png" with its
  // four bytes becomes ".png.png". Here ext must be at most five bytes, or the subtraction could
  // wrap.
  if (name.size() >= 5 && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return name;
  return name + ext;
}

namespace {

// Each thread keeps its encoder state (compressor, staging rows) from one image to the next:
// a fresh one is over half a MiB to allocate, zero and fault in for every layer. The encoder
// makes the same image data from kept state as from fresh.
class KeptBuffer final : public png::EncoderBufferPool {
 public:
  // Moving out leaves the slot empty, so a second Get before Put returns null and the encoder
  // makes a buffer of its own.
  std::unique_ptr<png::EncoderBuffer> Get() override { return std::move(kept_); }
  void Put(std::unique_ptr<png::EncoderBuffer> b) override { kept_ = std::move(b); }

 private:
  std::unique_ptr<png::EncoderBuffer> kept_;
};

png::EncoderBufferPool* threadBuffer() {
  // One pool per thread needs no lock. The pointer is valid only until the thread ends, so it must
  // not be handed to another thread.
  thread_local KeptBuffer kept;
  return &kept;
}

}  // namespace

Status encodePNG(zstream::Sink& w, const image::ImageView& img) {
  png::Encoder e;
  e.Level = png::BestSpeed;
  e.BufferPool = threadBuffer();
  return e.Encode(w, img);
}

Status encodeLayer(zstream::Sink& w, const image::ImageView& img) {
  // Only 8-bit grey takes the general encoder, which writes it as one byte a pixel; 16-bit grey
  // goes to the RGB encoder with the rest.
  if (img.ColorModel() == image::Model::Gray) return encodePNG(w, img);
  rgbpng::Encoder e;
  e.Level = rgbpng::BestSpeed;
  e.BufferPool = threadBuffer();
  return e.Encode(w, img);
}

Status SaveLayer(std::string name, const image::ImageView& img) {
  name = WithExtension(std::move(name), ".png");
  return saveVia(name, 0666, [&](zstream::Sink& w) { return encodeLayer(w, img); });
}

Status SavePNG(std::string name, const image::ImageView& img) {
  name = WithExtension(std::move(name), ".png");
  return saveVia(name, 0666, [&](zstream::Sink& w) { return encodePNG(w, img); });
}

Status SaveBMP(std::string name, const image::ImageView& img) {
  name = WithExtension(std::move(name), ".bmp");
  return saveVia(name, 0666, [&](zstream::Sink& w) { return encodeBMP(w, img); });
}

Result<std::vector<uint8_t>> LayerString(const image::ImageView& img) {
  zstream::BufferSink out;
  TESSIVAR_TRY(encodeLayer(out, img));
  // Moved explicitly, since a member of a local is not moved on return by itself.
  return std::move(out.Bytes);
}

Result<std::vector<uint8_t>> PNGString(const image::ImageView& img) {
  zstream::BufferSink out;
  TESSIVAR_TRY(encodePNG(out, img));
  return std::move(out.Bytes);
}

Status TransferAndSaveLayer(machine::LayerExport kind, std::string name,
                            const image::ImageView& img, const std::string& target) {
  using machine::LayerExport;
  // The name is settled here because the upload needs it too; the savers below find the extension
  // present and leave it. Any other kind is uploaded under the name as given, but saved with
  // ".png".
  if (kind == LayerExport::kPNG) name = WithExtension(std::move(name), ".png");
  else if (kind == LayerExport::kBMP) name = WithExtension(std::move(name), ".bmp");
  if (!target.empty()) {
    // The upload carries PNG bytes whatever the kind.
    auto bytes = LayerString(img);
    if (!bytes) return bytes.error();
    // The upload function returns nothing, so Ok means only that the bytes were encoded and handed
    // over.
    post(target + name, std::move(*bytes));
    return Ok();
  }
  if (kind == LayerExport::kBMP) return SaveBMP(std::move(name), img);
  return SaveLayer(std::move(name), img);
}

Status SaveImage(std::string name, const image::ImageView& img, const std::string& target) {
  name = WithExtension(std::move(name), ".png");
  if (!target.empty()) {
    auto bytes = PNGString(img);
    if (!bytes) return bytes.error();
    post(target + name, std::move(*bytes));
    return Ok();
  }
  return SavePNG(std::move(name), img);
}

Result<int> SaveElevation(const std::string& name, const std::vector<float>& grid, const std::string& target) {
  // Encoded once before the choice of destination, so the upload and the file carry the same
  // bytes.
  const std::string bytes = gob::Encode(grid);
  if (!target.empty()) {
    post(target + name + ".meta", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return int(bytes.size());
  }
  // Like the images, through a temporary name: a crash mid-write never leaves a torn grid.
  TESSIVAR_TRY(saveVia(name + ".meta", 0644, [&](zstream::Sink& w) {
    return w.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }));
  return 0;
}

image::Image ToRGBA(const image::ImageView& src) {
  const image::Rectangle b = src.Bounds();
  image::Image out(image::Model::RGBA, b);
  if (b.Empty()) return out;
  uint8_t* d = out.Pix().data();
  if (src.ColorModel() == image::Model::RGBA) {
    // Copied row by row because a view's stride may be wider than its pixels, while the new image
    // is exactly as wide as its bounds.
    for (int y = b.Min.Y; y < b.Max.Y; ++y, d += out.Stride()) std::memcpy(d, src.Row(y), size_t(out.Stride()));
    return out;
  }
  for (int y = b.Min.Y; y < b.Max.Y; ++y)
    for (int x = b.Min.X; x < b.Max.X; ++x, d += 4) {
      // At gives 16 bits a channel, and the high byte is kept: 0xABCD becomes 0xAB. The running
      // pointer relies on the new image having no gap between rows.
      const image::RGBA64 c = src.At(x, y);
      d[0] = uint8_t(c.R >> 8);
      d[1] = uint8_t(c.G >> 8);
      d[2] = uint8_t(c.B >> 8);
      d[3] = uint8_t(c.A >> 8);
    }
  return out;
}

Result<image::Image> ReadImage(const std::string& path) {
  Result<std::string> data = ReadFile(path);
  if (!data) return data.error();
  return DecodeImage(reinterpret_cast<const uint8_t*>(data->data()), data->size());
}

Result<Pix> ReadPix(const std::string& path) {
  auto m = ReadImage(path);
  if (!m) return m.error();
  Pix out;
  out.Bounds = m->Bounds();
  if (m->ColorModel() == image::Model::Gray || m->ColorModel() == image::Model::RGBA) {
    out.Stride = m->Stride();
    // The pixels are moved, not copied, so bounds and stride are read from the image first.
    out.Bytes = std::move(m->Pix());
    return out;
  }
  mlog::Add("IMG", mlog::kWarning, path, "converted to RGBA from", image::ModelName(m->ColorModel()));
  image::Image rgba = ToRGBA(*m);
  out.Stride = rgba.Stride();
  out.Bytes = std::move(rgba.Pix());
  return out;
}

}  // namespace tessivar::files
