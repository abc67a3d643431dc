// Slicing for a networked printer: the job's description from the printer's machine configuration
// and the chosen resin profile (with the printer's light mask), a new job folder, and the
// slicing job in the background. Also the printer's print-time estimate.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"
#include "slicing/job/description/description.hpp"

namespace tessivar::agent {

// The reply of a slicing request: "path" (the job folder) and "layerCount" (decimal).
using SliceReply = std::map<std::string, std::string>;

// Error of a request whose task the client cancelled.
const Error& ErrCanceled();

// Describes the job with Describe (MakeSpec without its checks: settings they refuse slice
// all the same, with the job's warning; the fill colour as the profile gives it); with a host
// and a profile that does not ignore the mask, the mask is the printer's. A new job folder is
// created (and registered) when outputFolder is empty. Writes "profile<suffix>.json" and
// "options<suffix>.json" into the folder.
Result<description::JobSpec> SetRemoteOptions(std::string_view host, const machine::Configuration& cfg,
                                              const std::string& outputFolder, const std::string& suffix,
                                              bool keepCentring, const profile::Struct& prof);

// The printer's light mask as pixel bytes. The image must have the screen's pixel count
// (width × height, or a third of the width for screens of three pixels per stored pixel).
Result<std::vector<uint8_t>> getMask(std::string_view host, const description::Screen& screen);

// Starts slicing the mesh for the printer in the background and returns at once. The
// background job keeps the mesh's handle (the triangles are shared, not copied).
Result<SliceReply> MeshSlicePreview(const std::string& taskID, std::string_view host,
                                    const machine::Configuration& cfg, mesh::Mesh m,
                                    const profile::Struct& prof);

// Waits until every background slice started by MeshSlicePreview has ended.
void WaitBackgroundSlices();

// The printer's estimate text as it sent it; empty when it does not answer with 2xx.
std::string Estimate(std::string_view host, std::string_view profileID, std::string_view height);

}  // namespace tessivar::agent
