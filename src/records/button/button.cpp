/*
 * Defines the stored form of a panel button and writes a list of buttons to a file through the
 * shared field store.
 */
#include "records/button/button.hpp"

#include "records/field/store.hpp"

namespace tessivar::button {

const field::Table<Button>& Button::Fields() {
  using T = Button;
  // Built on the first call and shared afterwards. Keys are written in this order, and a renamed
  // key would no longer match the one in existing files, leaving that field at its default.
  static const field::Table<T> t = field::Table<T>()
                                       .Add("ID", &T::ID)
                                       .Add("Name", &T::Name)
                                       .Add("NameActive", &T::NameActive)
                                       .Add("Position", &T::Position)
                                       .Add("Condition", &T::Condition)
                                       .Add("Color", &T::Color)
                                       .Add("Gcode", &T::Gcode)
                                       .Add("GcodeActive", &T::GcodeActive)
                                       .Add("HTML", &T::HTML)
                                       .Add("ConfirmText", &T::ConfirmText)
                                       .Add("State", &T::State);
  return t;
}

void ButtonsList::Save(const std::string& path) const { field::SaveFile(path, List); }

}  // namespace tessivar::button
