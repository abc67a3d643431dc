// What the zip-based printer files (".cws", ".zip", ".sl1", ".zcodex") share on top of zip.hpp:
// a layer member made from a layer image, the layer members of a reader read with a count
// checked before anything is allocated and a memory budget, stored layer PNGs decoded into the
// grey layers a Printable returns, and previews read from members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "vatpress/print.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::vatpress {

// Layer i of the printable as an 8-bit grey PNG member named name (fast deflate); a layer
// image that is not the print's shape fails as "Layer i: ...".
Result<LayerMember> LayerPngMember(const Printable& p, const vatpress::Size& size, int64_t i, std::string name);

// The members name(0) .. name(count - 1), undecoded. A negative count, or one larger than the
// archive's member count, fails before anything is read; a missing member is
// "<name>: Missing from archive". All layers together may inflate to at most 8 x the archive
// plus 256 MiB, each to at most 256 MiB, so a small archive cannot fill the memory.
Result<std::vector<std::string>> ReadLayerMembers(const ZipIn& zip, int64_t count, uint64_t archiveBytes,
                                                  const std::function<std::string(int64_t)>& name);

// A stored layer PNG as the 8-bit grey layer of size. With convert, images of other colour
// models become grey (luma); without it they are refused. An image of another shape is refused.
Result<image::Image> DecodeLayerPng(std::string_view png, const vatpress::Size& size, bool convert);

// Decodes the member name (when the archive has it) into props.Preview[type]; a member that
// does not decode fails with its name.
Status ReadPreviewMember(const ZipIn& zip, const std::string& name, PreviewType type, Properties& props);

// PNG bytes of a preview image, as the archive writers store it (its own colour model).
Status AddPreviewMember(ZipOut& zip, const std::string& name, const image::Image& img);

// A format's archive reader: from an opened archive (or the error of opening it) and the
// archive's size, which bounds what its layers may inflate to.
template <typename P>
using ArchiveDecoder = Result<std::unique_ptr<P>> (*)(Result<ZipIn> opened, uint64_t archiveBytes);

// The reader over an input of the told size, as a Format's Decode returns it.
template <typename P>
Result<std::unique_ptr<Printable>> DecodeArchive(const Input& in, int64_t size, ArchiveDecoder<P> decode) {
  auto r = decode(ZipIn::Open(in, size), uint64_t(std::max<int64_t>(size, 0)));
  if (!r) return r.error();
  return std::unique_ptr<Printable>(std::move(*r));
}

// The reader over a whole archive in memory.
template <typename P>
Result<std::unique_ptr<P>> DecodeArchiveBytes(std::string data, ArchiveDecoder<P> decode) {
  const uint64_t n = data.size();
  return decode(ZipIn::FromBytes(std::move(data)), n);
}

// A decoded archive print whose layers are stored PNG members, decoded on every request.
class PngLayerPrint : public Print {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;

  std::vector<std::string> layerPng;  // each layer's PNG bytes, undecoded
  bool convertColour = false;         // other colour models become grey rather than failing
};

}  // namespace tessivar::vatpress
