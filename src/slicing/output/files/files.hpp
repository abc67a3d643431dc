// Where images leave the slicer: layer images as PNG or BMP files, preview images with their
// elevation grid, and image files read back as raw pixel bytes. Every file is written under
// name + ".tmp" and renamed into place, so a reader never sees a half-written image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "records/machine/machine.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/output/zstream/zstream.hpp"

namespace tessivar::files {

// Saves one layer image in the form of its kind (a BMP file for kBMP, else PNG); with a network
// target the PNG bytes are uploaded to target + name instead.
Status TransferAndSaveLayer(machine::LayerExport kind, std::string name, const image::ImageView& img,
                            const std::string& target);
// A PNG layer file (grey images through the general writer, others through the RGB writer).
Status SaveLayer(std::string name, const image::ImageView& img);
Status SaveBMP(std::string name, const image::ImageView& img);
// A PNG file through the general writer.
Status SavePNG(std::string name, const image::ImageView& img);
// The preview image: uploaded with a target, else SavePNG.
Status SaveImage(std::string name, const image::ImageView& img, const std::string& target);
// Writes name + ".meta": the elevation grid as one list of float32 in the gob encoding. The
// count is the number of bytes uploaded, 0 when a file was written.
Result<int> SaveElevation(const std::string& name, const std::vector<float>& grid, const std::string& target);

// The PNG bytes of a layer image, or of the general writer, in memory.
Result<std::vector<uint8_t>> LayerString(const image::ImageView& img);
Result<std::vector<uint8_t>> PNGString(const image::ImageView& img);

// Encoders onto a sink (the file's buffered writer).
Status encodeLayer(zstream::Sink& w, const image::ImageView& img);
Status encodePNG(zstream::Sink& w, const image::ImageView& img);
Status encodeBMP(zstream::Sink& w, const image::ImageView& img);

// Decodes an image file by its leading bytes (PNG and BMP).
Result<image::Image> ReadImage(const std::string& path);
Result<image::Image> DecodeImage(const uint8_t* data, size_t n);

struct Pix {
  std::vector<uint8_t> Bytes;  // grey: 1 byte a pixel; otherwise R, G, B, A
  image::Rectangle Bounds;
  int Stride = 0;
};
// Raw pixels of an image file: grey and RGBA images as decoded; any other kind converted to
// RGBA, with a warning in the memory log.
Result<Pix> ReadPix(const std::string& path);

// A copy in 8-bit premultiplied RGBA.
image::Image ToRGBA(const image::ImageView& img);

// Uploads of the network forms: (address, body). Host services install the real one; until
// then an upload is logged and dropped, as a failed upload would be.
using PostFileFunc = std::function<void(const std::string& url, std::vector<uint8_t> body)>;
void SetPostFile(PostFileFunc f);
// Uploads through the installed function (other slicing outputs, such as area records).
void PostFile(const std::string& url, std::vector<uint8_t> body);

// The extension rule: names of at least 5 bytes ending exactly in ext keep their name.
std::string WithExtension(std::string name, const std::string& ext);

}  // namespace tessivar::files
