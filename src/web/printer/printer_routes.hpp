// The printer and slicing routes of the editor API: the stored printer list, a printer's
// details, adding and deleting printers, slicing a model for a printer, its layer images while
// and after it is sliced, downloading, converting and sending the sliced job, print-time
// estimates and multi-material slicing. Each handler decodes its request, calls one operation
// of the printer link and relays its result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"
#include "web/server/context.hpp"
#include "web/server/router.hpp"

namespace tessivar::printer {

// The printer rows at the head of the route table, in its order: "/printer/delete/:UUID",
// "/printer/list", "/printer/detail/:UUID/:host", "/printer/slice/preview",
// "/printer/slice/send", "/printer/slice/download" (POST, then GET),
// "/printer/slice/convert/:format" and "/printer/add".
void PrinterRoutes(server::Group& g);
// GET "/printer/slice/preview/:layer/:path".
void LayerPreviewRoute(server::Group& g);
// POST "/estimate".
void EstimateRoute(server::Group& g);
// POST "/slice/multi" and "/slice/multi/static".
void MultiSliceRoutes(server::Group& g);

// The handlers.
Status printerList(server::Context& c);
Status printerDetails(server::Context& c);
Status printerDelete(server::Context& c);
Status printerAdd(server::Context& c);
Status slicePreview(server::Context& c);
Status layerPreview(server::Context& c);
Status sliceDownload(server::Context& c);
Status sliceConvertDownload(server::Context& c);
Status sliceSend(server::Context& c);
Status estimate(server::Context& c);
Status multiSlice(server::Context& c);
Status multiSliceStatic(server::Context& c);

// "hh:mm:ss" of a span, each part at least two digits; hours are not wrapped at 24. A
// negative span gives "00:00:00".
std::string formatDuration(std::chrono::seconds d);

// Query-component unescaping: "%XX" becomes that byte and "+" a space; a "%" without two
// hexadecimal digits after it fails.
Result<std::string> QueryUnescape(std::string_view s);

// The multi-material request body: one MessagePack map.
struct multiMaterial {
  machine::Configuration Conf;          // "config"
  uint32_t Count = 0;                   // "count"
  std::vector<std::string> Buffers;     // "buffers": models in the mesh buffer form
  std::vector<mesh::Mesh> Meshes;       // "meshes": the parsed buffers are appended
  std::vector<profile::Struct> Profiles;  // "profiles": one per buffer
};

// The largest multi-material body read: its models are held in memory more than once while
// they are decoded.
inline constexpr uint64_t kMaxMultiMaterialBody = uint64_t(1) << 30;
// A resin profile and a machine configuration are small documents (a few kilobytes); a form
// part holding one is refused past this size, before it is read whole.
inline constexpr uint64_t kMaxSettingsDocument = uint64_t(1) << 20;
// What a form adds around its parts (boundaries and part heads), allowed on top of a part's
// limit when the whole body is limited.
inline constexpr uint64_t kFormOverhead = uint64_t(64) << 10;
// Maps and lists nested deeper than this in a multi-material body are refused before they are
// built (the decoder descends once per level).
inline constexpr size_t kMaxMultiMaterialDepth = 64;

// Decodes a multi-material body (steps 2 to 4 of parseMultiMaterial): MessagePack with the
// right type under each key, as many buffers as profiles, and each buffer parsed as a mesh,
// whose bytes are released as soon as it is parsed.
Result<multiMaterial> decodeMultiMaterial(std::string body);

}  // namespace tessivar::printer
