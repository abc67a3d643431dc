/*
 * Defines the multi-cure grid's field table and the helpers that examine and copy files through
 * the os layer. The helpers throw away or wrap os errors: the size queries fall back to 0, while
 * the copy returns a message with the failed step and path.
 */
#include "records/format/files.hpp"

#include "core/os/os.hpp"
#include "records/format/multicure.hpp"

namespace tessivar::format {

const field::Table<MultiCure>& MultiCure::Fields() {
  using T = MultiCure;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("StartX", &T::StartX)
                                       .Add("StartY", &T::StartY)
                                       .Add("Width", &T::Width)
                                       .Add("Height", &T::Height)
                                       .Add("X", &T::X)
                                       .Add("Y", &T::Y)
                                       .Add("MultiCureGap", &T::MultiCureGap)
                                       .Add("Count", &T::Count);
  return t;
}

std::pair<int64_t, bool> FileExists(const std::string& path) {
  auto st = os::Stat(path);
  if (!st) return {0, false};
  return {int64_t(st->size), true};
}

// Opens the file before asking its size, so one that exists but cannot be read also gives 0, the
// same answer as an empty file. FileExists tells these cases apart.
int64_t FileSize(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kRead);
  if (!f) return 0;
  auto st = os::StatOf(f->Fd());
  return st ? int64_t(st->size) : 0;
}

Status CopyFile(const std::string& source, const std::string& destination) {
  // The source is opened first, so a missing source neither creates nor empties the destination.
  auto in = os::OpenFile(source, os::Open::kRead);
  if (!in) return Error::Wrap("error opening src file ", os::Named("open " + source + ": ", in.error()));
  auto out = os::OpenFile(destination, os::Open::kWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
  if (!out) return Error::Wrap("error creating dest ", os::Named("open " + destination + ": ", out.error()));
  char buf[2048];
  Status result = Ok();
  for (;;) {
    auto n = os::Read(in->Fd(), buf, sizeof buf);
    if (!n) {
      result = Error::Wrap("error copy src to dest ", os::Named("read " + source + ": ", n.error()));
      break;
    }
    if (*n == 0) break;
    // A write may take fewer bytes than asked, so off advances by what was written until the whole
    // block is out.
    for (size_t off = 0; off < *n;) {
      auto w = os::Write(out->Fd(), buf + off, *n - off);
      if (!w) {
        result = Error::Wrap("error copy src to dest ", os::Named("write " + destination + ": ", w.error()));
        break;
      }
      off += *w;
    }
    // The break above leaves only the write loop; this one ends the copy.
    if (!result) break;
  }
  (void)in->Close();
  // A close can report a late write failure. It counts only if the copy succeeded, so the first
  // error is kept.
  if (auto c = out->Close(); !c && result)
    result = Error::Wrap("error closing dest file ", os::Named("close " + destination + ": ", c.error()));
  return result;
}

}  // namespace tessivar::format
