/*
 * Opens a model file, takes its size from the open descriptor and puts a buffered reader over it.
 */
#include "core/reader/reader.hpp"

#include "core/os/os.hpp"

namespace tessivar::reader {

Result<OpenedFile> FileReader(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kRead);
  if (!f) return Error::Wrap("error opening file for reader ", os::Named("open " + path + ": ", f.error()));
  OpenedFile out;
  out.file = std::make_shared<File>(std::move(*f));
  auto st = os::StatOf(out.file->Fd());
  if (!st) {
    out.file.reset();  // closed again
    return Error::Wrap("error reading file stat on reader ", os::Named("stat " + path + ": ", st.error()));
  }
  out.size = static_cast<int64_t>(st->size);
  // The reader holds only the descriptor number, so the file travels with it in out to stay open.
  out.reader = std::make_shared<BufReader>(out.file->Fd(), 4096);
  return out;
}

}  // namespace tessivar::reader
