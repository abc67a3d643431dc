// The unit conversions of the drawer's stages: a setting as the profile and the machine keep
// it becomes the stage's struct here, and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "slicing/job/description/description.hpp"

namespace tessivar::description {

Offsets OffsetsOf(double support_mm, double model_mm, float pixel_area_mm2);
Dimming DimmingOf(float border_mm, uint64_t skip_layers, profile::DimmingMode mode, double amount_percent,
                  double pixel_x_mm);
ElephantFoot ElephantFootOf(float border_mm, float thickness_mm, profile::DimmingMode mode, double amount,
                            double pixel_x_mm, double layer_um);
std::string MidExposureSuffix(bool multi_material, const std::string& suffix);

}  // namespace tessivar::description
