/*
 * Moves whole JSON texts between disk and callbacks: the caller supplies the function that parses
 * or writes a record, and the code here adds file access, error texts and logging. Load hands the
 * file's text to its callback. The Save overloads all end in Write, which renders the complete
 * text in memory before it touches the target.
 */
#include "records/setting/setting.hpp"

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::setting {

Status Load(const std::string& path, const ReadFn& read) {
  if (auto st = os::Stat(path); !st)
    return Fail(st.error().Kind(), "File " + path + " issue. " + os::Named("stat " + path + ": ", st.error()).Message() + " ");
  auto text = ReadFile(path);
  if (!text) return Fail(text.error().Kind(), "Read file " + path + " issue. " + text.error().Message() + " ");
  // An empty file gets its own message, so read is never called with empty text.
  if (text->empty()) return Fail(ErrorKind::kBadInput, "File " + path + " is empty");
  Status s = read(*text);
  if (!s) return Fail(ErrorKind::kBadInput, "Decoding " + path + " JSON file issue. " + s.error().Message() + " ");
  return Ok();
}

Result<std::string> Encode(const WriteFn& write) {
  json::Writer w(json::WriteOptions{.indent = true, .escapeHtml = true});
  write(w);
  TESSIVAR_TRY(w.Check());
  return w.Take();
}

void Save(const std::string& path, const WriteFn& write) { (void)Write(path, write); }

Status Write(const std::string& path, const WriteFn& write) {
  if (path.empty()) return Ok();
  json::Writer w(json::WriteOptions{.indent = true, .escapeHtml = true});
  write(w);
  // Checked before any file is written, so a value that cannot be encoded leaves the previous file
  // as it was.
  if (Status s = w.Check(); !s) {
    mlog::Add("JSON", mlog::kError, "Could Not Encode JSON file", path, s.error(), w.Text());
    return s;
  }
  if (Status s = WriteFileAtomic(path, w.Text()); !s) {
    mlog::Add("JSON", mlog::kError, "Could Not Write to JSON File", path, s.error());
    return Fail(Error::Wrap("could not write " + path + ": ", s.error()));
  }
  return Ok();
}

void Save(const std::string& path, const json::Json& value) {
  // Capturing value by reference is enough because the callback runs before Save returns.
  Save(path, WriteFn([&](json::Writer& w) { w.Value(value); }));
}

void Save(const std::string& path, const json::OrderedJson& value) {
  Save(path, WriteFn([&](json::Writer& w) { w.Value(value); }));
}

}  // namespace tessivar::setting
