/*
 * Keeps the process-wide tables of file formats and machines, and carries prints between files and
 * formatters. NewFormat picks a formatter by the end of the file name and gives it the arguments;
 * the resulting Format opens the file and leaves the content to that formatter's Decode or Encode.
 * The lookups call EnsureFormatsRegistered before taking the registry's lock, because registering
 * takes the same non-recursive mutex.
 */
#include "vatpress/format.hpp"

#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <random>

#include "core/os/os.hpp"

namespace tessivar::vatpress {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, NewFormatter> formats;
  std::map<std::string, MachineFormat> machines;
};

Registry& registry() {
  // Never freed, so it can still be used while static objects are being destroyed.
  static Registry* r = new Registry;
  return *r;
}

CivilTime civil(const std::tm& tm) {
  // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::time_t seconds(WallClock::time_point t) {
  // Floor rounds times before 1970 down as well: -0.5 s becomes -1, where a plain cast would give
  // 0.
  return std::time_t(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

ClockFn SystemClock() {
  return [] { return WallClock::now(); };
}

RandomFn SystemRandom() {
  return [] {
    // One generator serves all the returned functions, and std::mt19937 needs the lock when
    // threads share it.
    static std::mutex mu;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard lk(mu);
    return uint32_t(gen());
  };
}

CivilTime UtcTime(WallClock::time_point t) {
  const std::time_t s = seconds(t);
  return civil(os::UtcCalendar(s));
}

CivilTime LocalTime(WallClock::time_point t) {
  const std::time_t s = seconds(t);
  return civil(os::LocalCalendar(s));
}

void Formatter::PrintDefaults() const { std::cerr << options_.Defaults(); }

void RegisterFormatter(const std::string& suffix, NewFormatter ctor) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  // A later registration of the same suffix replaces the earlier one.
  r.formats[suffix] = std::move(ctor);
}

std::vector<std::string> RegisteredSuffixes() {
  EnsureFormatsRegistered();
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  std::vector<std::string> out;
  for (const auto& [s, f] : r.formats) out.push_back(s);
  return out;
}

Result<Format> NewFormat(std::string_view filename, const std::vector<std::string>& args) {
  EnsureFormatsRegistered();
  NewFormatter ctor;
  std::string suffix;
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    for (const auto& [s, f] : r.formats) {
      // Case matters, and the first match in the map's lexical order wins, not the longest.
      if (filename.size() >= s.size() && filename.substr(filename.size() - s.size()) == s) {
        suffix = s;
        ctor = f;
        break;
      }
    }
  }
  if (!ctor) return Fail(ErrorKind::kBadInput, std::string(filename) + ": File extension unknown");
  // Runs after the lock is released, on a copy of the constructor.
  std::unique_ptr<Formatter> f = ctor(suffix);
  if (!f) return Fail(ErrorKind::kBadInput, std::string(filename) + ": File extension unknown");
  TESSIVAR_TRY(f->Parse(args));
  return Format(std::move(f), suffix, std::string(filename));
}

Result<std::unique_ptr<Printable>> Format::Printable() {
  auto f = os::OpenFile(Filename, os::Open::kRead);
  if (!f) return os::Named("open " + Filename + ": ", f.error());
  auto end = os::SeekEnd(f->Fd());
  if (!end) return os::Named("seek " + Filename + ": ", end.error());
  // Measuring the size left the position at the end.
  if (auto st = os::Seek(f->Fd(), 0); !st) return os::Named("seek " + Filename + ": ", st.error());
  // Local to this call, so the returned print must not refer to it.
  FileInput in(f->Fd(), Filename);
  auto p = formatter_->Decode(in, int64_t(*end));
  if (!p) return Corrupt(std::move(p).error());
  return p;
}

Status Format::SetPrintable(const vatpress::Printable& p) {
  // The old content is gone before encoding starts, and a failed Encode leaves whatever was
  // written so far.
  auto f = os::OpenFile(Filename, os::Open::kReadWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
  if (!f) return os::Named("open " + Filename + ": ", f.error());
  Status s;
  {
    FileOutput out(f->Fd(), Filename);
    s = formatter_->Encode(out, p);
    // What is still buffered belongs to the file too: its failure is the encoding's.
    Status flushed = out.Flush();
    // The earliest failure is kept: encoding, then flushing, then closing.
    if (s && !flushed) s = flushed;
  }
  // close reports the last deferred write errors of some file systems (NFS, quotas).
  if (auto c = f->Close(); !c && s && c.error().Code() != EINTR)
    s = os::Named("close " + Filename + ": ", c.error());
  return s;
}

Status RegisterMachine(const std::string& name, const std::string& vendor, const std::string& model,
                       int64_t x, int64_t y, float xmm, float ymm, const std::string& extension,
                       const std::vector<std::string>& args) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  // Unlike a suffix, a machine name cannot be replaced.
  if (r.machines.count(name)) return Fail("name already exists in Machine list");
  MachineFormat m;
  m.Vendor = vendor;
  m.Model = model;
  m.Size = MachineSize{x, y, xmm, ymm};
  m.Extension = extension;
  m.Args = args;
  r.machines.emplace(name, std::move(m));
  return Ok();
}

std::map<std::string, MachineFormat> Machines() {
  EnsureFormatsRegistered();
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  // A copy made under the lock, so the caller can walk it without locking.
  return r.machines;
}

}  // namespace tessivar::vatpress
