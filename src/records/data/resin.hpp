// A row of the resin catalogue. Column names of the catalogue's CSV form are given beside
// each field; ID has no column.
#pragma once

#include <cstdint>
#include <string>

namespace tessivar::data {

struct Resin {
  int64_t ID = 0;
  std::string Brand;        // "Brand"
  std::string Model;        // "Model"
  bool Cast = false;        // "Cast"
  bool Dental = false;      // "Dental"
  std::string Color;        // "Hex Color"
  float Cure = 0;           // "Cure"
  float Delay = 0;          // "Delay"
  int64_t SupportLayers = 0;  // "Support Layers"
  float SupportCure = 0;    // "Support Cure"
  float MinTemp = 0;        // "Min Temp"
  float MaxTemp = 0;        // "Max Temp"
};

}  // namespace tessivar::data
