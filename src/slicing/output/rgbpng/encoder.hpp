// The RGB layer writer: every image is written as 8-bit truecolour, three bytes a pixel, rows
// never filtered. An RGBA canvas's stored R, G, B bytes are written as they are and its alpha
// byte is dropped. Images of other colour models are written from their colour's high bytes.
#pragma once

#include "slicing/output/png/encoder.hpp"

namespace tessivar::rgbpng {

using png::BestCompression;
using png::BestSpeed;
using png::CompressionLevel;
using png::DefaultCompression;
using png::EncoderBuffer;
using png::EncoderBufferPool;
using png::NoCompression;

struct Encoder {
  CompressionLevel Level = DefaultCompression;
  EncoderBufferPool* BufferPool = nullptr;
  zstream::Backend Backend = zstream::Backend::Auto;

  Status Encode(zstream::Sink& out, const image::ImageView& img) const {
    png::Encoder e{Level, BufferPool, Backend};
    return png::detail::Encode(e, out, img, true);
  }
};

}  // namespace tessivar::rgbpng
