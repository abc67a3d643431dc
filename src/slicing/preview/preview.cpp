#include "slicing/preview/preview.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>

#include "core/mlog/mlog.hpp"
#include "slicing/output/files/files.hpp"

namespace tessivar::preview {

namespace {

using tri::Vertex;

const gl::Color kDefaultObjectColor = gl::HexColor(kDefaultColor);

// Beyond this the buffers (12 bytes a pixel) cannot be allocated anyway; refusing early also
// keeps every pixel index inside int64 and every side inside int.
constexpr int64_t kMaxPixels = int64_t(1) << 31;

// What a render shares with the caller that waits for it. The final renames run under the
// lock only while the render has not been given up, so once Abandon returned true nothing
// appears under the final names any more.
struct Gate {
  std::mutex mu;
  CancelToken stop;
  bool committed = false;

  template <typename F>
  bool Commit(F&& fn) {
    std::lock_guard lock(mu);
    if (stop.Canceled()) return false;
    committed = true;
    fn();
    return true;
  }
  // False when the render had already put its files in place.
  bool Abandon() {
    std::lock_guard lock(mu);
    if (committed) return false;
    stop.Cancel();
    return true;
  }
};

const Error& errStopped() {
  static const Error e = Error::Sentinel("preview stopped");
  return e;
}

void removeQuietly(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(name, ec);
}

Status renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return SysError("rename " + from + ": ", errno);
  return Ok();
}

struct Saved {
  Rendered out;
  Status status;
};

// Trims the drawing, crops the image and the grid to it, releases the drawing and saves both.
Saved savePreview(std::unique_ptr<gl::Context>& ctx, const std::string& path,
                  const std::string& network, Gate& gate) {
  const Trim t = trimImage(ctx->ColorBuffer);
  auto grid = pixelgrid::Crop(ctx->PixElev, t.X0, t.Y0, t.X1, t.Y1);
  if (!grid) return {{}, Error::Wrap("pixel crop failed: ", grid.error())};
  const image::Image& buf = ctx->ColorBuffer;
  const size_t offset = size_t(t.Y0) * size_t(buf.Stride()) + size_t(t.X0) * 4;
  const image::ImageView cropped(image::Model::NRGBA, image::Rect(0, 0, t.X1 - t.X0, t.Y1 - t.Y0),
                                 buf.Stride(), buf.Pix().data() + offset, buf.Pix().size() - offset);
  Saved s{{files::ToRGBA(cropped), std::move(*grid)}, Ok()};
  ctx.reset();  // the full-size buffers are not needed for encoding

  const Rendered& r = s.out;
  if (!network.empty()) {
    if (!gate.Commit([&] {
          if (auto e = files::SaveElevation(path, r.Elevation.Elevs, network); !e)
            s.status = Error::Wrap("elevation save failed: ", e.error());
          else if (auto p = files::SaveImage(path, r.Image, network); !p)
            s.status = Error::Wrap("image save failed: ", p.error());
        }))
      s.status = errStopped();
    return s;
  }

  // Both files go to staging names first, so a failure of either leaves the previous pair
  // (or nothing) in place, never a grid of one drawing beside the image of another.
  static std::atomic<uint64_t> serial{0};
  const std::string stage = path + ".part" + std::to_string(serial.fetch_add(1));
  const std::string stageMeta = stage + ".meta", stagePNG = stage + ".png";
  auto cleanup = [&] {
    for (const auto& n : {stageMeta, stageMeta + ".tmp", stagePNG, stagePNG + ".tmp"}) removeQuietly(n);
  };
  if (gate.stop.Canceled()) return {s.out, errStopped()};
  if (auto e = files::SaveElevation(stage, r.Elevation.Elevs, ""); !e) {
    cleanup();
    s.status = Error::Wrap("elevation save failed: ", e.error());
    return s;
  }
  if (auto p = files::SaveImage(stagePNG, r.Image, ""); !p) {
    cleanup();
    s.status = Error::Wrap("image save failed: ", p.error());
    return s;
  }
  const std::string finalMeta = path + ".meta", finalPNG = files::WithExtension(path, ".png");
  const bool committed = gate.Commit([&] {
    if (auto e = renameFile(stageMeta, finalMeta); !e) {
      s.status = Error::Wrap("elevation save failed: ", e.error());
    } else if (auto p = renameFile(stagePNG, finalPNG); !p) {
      // The grid just put in place would describe an image that is not there.
      removeQuietly(finalMeta);
      s.status = Error::Wrap("image save failed: ", p.error());
    }
  });
  if (!committed) s.status = errStopped();
  cleanup();
  return s;
}

Rendered renderImpl(const tri::Tris& tris, const boundary::Boundaries& box, int width, int height,
                    const std::string& path, const std::string& color, Position position,
                    const std::string& network, Gate& gate) {
  try {
    if (width <= 0 || height <= 0) width = kDefaultWidth, height = kDefaultHeight;
    const int64_t w = int64_t(kSupersample) * width, h = int64_t(kSupersample) * height;
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max() ||
        w * h > kMaxPixels) {
      mlog::PrintLine("3D preview generator has been failed and terminated: preview size " +
                      std::to_string(width) + "x" + std::to_string(height) + " too large");
      return {};
    }

    // The camera looks at the box's middle from in front (+Y) and above, at a distance at
    // which the largest extent fits a 25 degree field of view.
    const Vertex c{(box.XMin + box.XMax) / 2, (box.YMin + box.YMax) / 2, (box.ZMin + box.ZMax) / 2};
    const float size = std::max({box.XMax - box.XMin, box.YMax - box.YMin, box.ZMax - box.ZMin});
    const float d = float(double(size) / (2 * std::tan(12.5 * std::numbers::pi / 180)));
    const Vertex eye{c.X, box.YMin + d, position == kPositionMiddle ? c.Z : d};
    const tri::Matrix matrix =
        tri::LookAt(eye, c, {0, 0, 1}).Perspective(25, float(width) / float(height), d / 10, 10 * d);

    auto shader = std::make_shared<gl::PhongShader>();
    shader->Matrix = matrix;
    shader->LightDirection = {0.57735026f, 0.57735026f, 0.57735026f};
    shader->CameraPosition = eye;
    shader->AmbientColor = {0.2f, 0.2f, 0.2f, 1};
    shader->DiffuseColor = {0.8f, 0.8f, 0.8f, 1};
    shader->SpecularColor = {1, 1, 1, 1};
    shader->SpecularPower = 32;
    shader->ObjectColor = color.empty() ? kDefaultObjectColor : gl::HexColor(color);

    auto ctx = gl::NewContext(int(w), int(h), gate.stop);
    ctx->Shader = shader;
    ctx->DrawTriangles(tris);
    if (gate.stop.Canceled()) return {};

    Saved s = savePreview(ctx, path, network, gate);
    if (!s.status && !s.status.error().Is(errStopped()))
      mlog::Add("Preview", mlog::kError, "Save failed", s.status.error());
    return std::move(s.out);
  } catch (const std::exception& e) {
    mlog::PrintLine(std::string("3D preview generator has been failed and terminated ") + e.what());
  } catch (...) {
    mlog::PrintLine("3D preview generator has been failed and terminated");
  }
  return {};
}

}  // namespace

Trim trimImage(const image::Image& img) {
  const image::Rectangle b = img.Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (img.ColorModel() != image::Model::NRGBA && img.ColorModel() != image::Model::RGBA) return {};
  int top = -1, bottom = -1, left = w, right = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.Pix().data() + size_t(y) * size_t(img.Stride());
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (row[size_t(x) * 4 + 3] != 0) {
        first = x;
        break;
      }
    if (first < 0) continue;
    for (int x = w - 1; x >= first; --x)
      if (row[size_t(x) * 4 + 3] != 0) {
        last = x;
        break;
      }
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return {};
  // Exclusive ends, so that the last drawn row and column are kept.
  return {left, top, right + 1, bottom + 1};
}

Rendered Render(const tri::Tris& tris, const boundary::Boundaries& box, int width, int height,
                const std::string& path, const std::string& color, Position position,
                const std::string& network) {
  Gate gate;
  return renderImpl(tris, box, width, height, path, color, position, network, gate);
}

bool RenderWithTimeout(int seconds, std::shared_ptr<const tri::Tris> tris,
                       const boundary::Boundaries& box, int width, int height,
                       const std::string& path, const std::string& color, Position position,
                       const std::string& network) {
  auto gate = std::make_shared<Gate>();
  // One place: the task hands its completion over without waiting for anyone to take it.
  auto done = std::make_shared<Channel<bool>>(1);
  Go(
      [tris = std::move(tris), box, width, height, path, color, position, network, gate, done] {
        struct Signal {
          Channel<bool>& ch;
          ~Signal() { ch.Send(true); }
        } signal{*done};
        static const tri::Tris kEmpty;
        renderImpl(tris ? *tris : kEmpty, box, width, height, path, color, position, network, *gate);
      },
      "3D preview");
  if (done->RecvFor(std::chrono::seconds(std::max(seconds, 0)))) return true;
  if (!gate->Abandon()) return true;  // it put its files in place just as the time ran out
  // Give the drawing a moment to stop at its next triangle and remove its staging files.
  done->RecvFor(std::chrono::seconds(2));
  return false;
}

}  // namespace tessivar::preview
