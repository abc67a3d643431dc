/*
 * Loads a JSON file through a caller's read callback and saves one through a caller's write
 * callback. Load failures return as a Status naming the path, while save failures only reach the
 * log.
 */
#include "records/field/store.hpp"

#include <fstream>
#include <sstream>

#include "core/mlog/mlog.hpp"

namespace tessivar::field {

// Interim until the settings package lands: same texts, same form.
Status LoadSettings(const std::string& path, const std::function<Status(const Json&)>& read) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("File " + path + " issue. cannot open ");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.empty()) return Fail("File " + path + " is empty");
  Json j;
  // The parser reports bad text by throwing; the catch turns that into a Status.
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail("Decoding " + path + " JSON file issue. " + e.what() + " ");
  }
  Status st = read(j);
  if (!st) return Fail("Decoding " + path + " JSON file issue. " + st.error().Message() + " ");
  return Ok();
}

void SaveSettings(const std::string& path, const std::function<void(json::Writer&)>& write) {
  if (path.empty()) return;
  json::Writer w(json::WriteOptions{.indent = true});
  write(w);
  // Checked before the file is opened, because opening truncates it: a non-finite value leaves the
  // earlier file untouched.
  if (!w.Finite()) {
    mlog::Add("JSON", -2, "Could Not Encode JSON file", path, "unsupported value");
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << w.Text();
  if (!out) mlog::Add("JSON", -2, "Could Not Write to JSON File", path);
}

}  // namespace tessivar::field
