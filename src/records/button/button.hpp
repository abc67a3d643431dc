// User buttons of a printer host's panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/field/field.hpp"

namespace tessivar::button {

struct Button {
  int64_t ID = 0;
  std::string Name, NameActive, Position, Condition, Color, Gcode, GcodeActive, HTML, ConfirmText;
  uint8_t State = 0;
  static const field::Table<Button>& Fields();
};

struct ButtonsList {
  std::vector<Button> List;
  // Writes the list as a settings file.
  void Save(const std::string& path) const;
};

}  // namespace tessivar::button
