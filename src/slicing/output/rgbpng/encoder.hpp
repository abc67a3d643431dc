// The RGB layer writer: every image is written as 8-bit truecolour, three bytes a pixel, rows
// never filtered. An RGBA canvas's stored R, G, B bytes are written as they are and its alpha
// byte is dropped. Images of other colour models are written from their colour's high bytes.
#pragma once

#include "slicing/output/png/encoder.hpp"

namespace tessivar::png {

using pngray::BestCompression;
using pngray::BestSpeed;
using pngray::CompressionLevel;
using pngray::DefaultCompression;
using pngray::EncoderBuffer;
using pngray::EncoderBufferPool;
using pngray::NoCompression;

struct Encoder {
  CompressionLevel Level = DefaultCompression;
  EncoderBufferPool* BufferPool = nullptr;
  zstream::Backend Backend = zstream::Backend::Auto;

  Status Encode(zstream::Sink& out, const image::ImageView& img) const {
    pngray::Encoder e{Level, BufferPool, Backend};
    return pngray::detail::Encode(e, out, img, true);
  }
};

}  // namespace tessivar::png
