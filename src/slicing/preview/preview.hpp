// The model preview image: a shaded picture of a mesh from a fixed camera, drawn at 16 times
// the requested size in each direction (8 on ARM) as its anti-aliasing, trimmed to the drawn
// area and saved as a PNG file with its elevation grid (the model height under every pixel)
// beside it in path + ".meta".
//
// The PNG and the ".meta" file always describe the same trimmed drawing: both are written
// under staging names first and only then renamed into place, the grid first. A render that
// has been given up (its time ran out) renames nothing, removes its staging files and never
// writes once its caller has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/task.hpp"
#include "core/boundary/boundaries.hpp"
#include "core/tri/tris.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/preview/gl/context.hpp"
#include "slicing/preview/gl/pixelgrid/pixelgrid.hpp"

namespace tessivar::preview {

// Camera placement: kPositionMiddle puts the eye at the box's middle height, any other value at
// a height equal to the viewing distance.
using Position = uint8_t;
inline constexpr Position kPositionMiddle = 1;

// The object colour when none is given.
inline constexpr const char* kDefaultColor = "#CCCCCC";

// Pixels drawn per requested pixel in each direction.
#if defined(__aarch64__) || defined(__arm__)
inline constexpr int kSupersample = 8;
#else
inline constexpr int kSupersample = 16;
#endif

// The requested size when the caller gives none.
inline constexpr int kDefaultWidth = 200, kDefaultHeight = 100;

struct Rendered {
  image::Image Image;           // 8-bit RGBA, the trimmed drawing; empty when nothing was drawn
  pixelgrid::PixAttr Elevation; // world Z per pixel of Image, 0 where nothing was drawn
};

// Draws, trims and saves the preview (path for the PNG, path + ".meta" for the grid; with a
// network target both are uploaded instead). A save failure is logged and the trimmed drawing
// still returned; an unexpected failure is logged and gives empty results.
Rendered Render(const tri::Tris& tris, const boundary::Boundaries& box, int width, int height,
                const std::string& path, const std::string& color, Position position,
                const std::string& network);

// Render in a task of the process (Go), raced against the time limit. True when it finished
// in time. On time-out the render is stopped and false returned at once after it ended (or
// after at most 2 s); it saves nothing from then on, and a render slow to stop is still
// joined with the process's tasks. The task holds its own reference to the triangles, so the
// caller may drop them whatever the outcome.
bool RenderWithTimeout(int seconds, std::shared_ptr<const tri::Tris> tris,
                       const boundary::Boundaries& box, int width, int height,
                       const std::string& path, const std::string& color, Position position,
                       const std::string& network);

// ---- Steps, for tests ----

// The drawn area of an NRGBA image (pixels with alpha > 0) as [x0, x1) x [y0, y1); all zero
// when nothing was drawn.
struct Trim {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};
Trim trimImage(const image::Image& img);

}  // namespace tessivar::preview
