// The format registry: file suffixes bound to formatter constructors, and a file bound to its
// formatter (Format) that reads the file into a Printable or writes one into it.
//
// A format package provides a Formatter subclass (its options go into Options() in the
// constructor) and a Register() function that calls RegisterFormatter for its suffixes and
// RegisterMachine for its model table; formats.cpp calls every package's Register() once, on
// the first use of the registry, so no format depends on static initialisers being linked in.
//
// Writers that need the time or random numbers take them from their formatter's Clock and
// Random, which tests replace to make files reproducible.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "vatpress/io.hpp"
#include "vatpress/options.hpp"
#include "vatpress/print.hpp"

namespace tessivar::vatpress {

using WallClock = std::chrono::system_clock;
// The current time (system clock). Replace in tests.
using ClockFn = std::function<WallClock::time_point()>;
// A uniformly random 32-bit value. Replace in tests.
using RandomFn = std::function<uint32_t()>;

// The process's own clock and random source (a seeded std::mt19937 under a lock).
ClockFn SystemClock();
RandomFn SystemRandom();

// Calendar fields of a point in time, in UTC or in the local time zone.
struct CivilTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
CivilTime UtcTime(WallClock::time_point t);
CivilTime LocalTime(WallClock::time_point t);

class Formatter {
 public:
  // The option set is named after the suffix the formatter was built for.
  explicit Formatter(std::string_view suffix) : options_(std::string(suffix)) {}
  virtual ~Formatter() = default;
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // Reads a whole file of size bytes.
  virtual Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) = 0;
  // Writes the printable as a file of this format.
  virtual Status Encode(Output& out, const Printable& p) = 0;

  const std::vector<std::string>& Args() const { return options_.Args(); }
  size_t NArg() const { return options_.NArg(); }
  Status Parse(const std::vector<std::string>& args) { return options_.Parse(args); }
  bool Parsed() const { return options_.Parsed(); }
  // Writes the option list with defaults to standard error.
  void PrintDefaults() const;
  OptionSet& Options() { return options_; }
  const OptionSet& Options() const { return options_; }

  WallClock::time_point Now() const { return clock_(); }
  uint32_t Random32() const { return random_(); }
  void SetClock(ClockFn c) { clock_ = std::move(c); }
  void SetRandom(RandomFn r) { random_ = std::move(r); }

 private:
  OptionSet options_;
  ClockFn clock_ = SystemClock();
  RandomFn random_ = SystemRandom();
};

// Builds a new formatter for the suffix it was registered under (with its leading dot).
using NewFormatter = std::function<std::unique_ptr<Formatter>(std::string_view suffix)>;

// Adds or replaces the constructor of a suffix (".ctb"). Called by the formats' Register().
void RegisterFormatter(const std::string& suffix, NewFormatter ctor);
// The registered suffixes, sorted.
std::vector<std::string> RegisteredSuffixes();

// A file bound to its formatter.
class Format {
 public:
  Format(std::unique_ptr<vatpress::Formatter> f, std::string suffix, std::string filename)
      : Suffix(std::move(suffix)), Filename(std::move(filename)), formatter_(std::move(f)) {}

  vatpress::Formatter& Formatter() { return *formatter_; }
  // Opens the file and decodes it; the file is closed on every way out.
  Result<std::unique_ptr<vatpress::Printable>> Printable();
  // Creates or truncates the file (0666 before the umask) and encodes into it. Failures to
  // write, flush or close the file are reported: a file cut short is never success.
  Status SetPrintable(const vatpress::Printable& p);

  std::string Suffix;
  std::string Filename;

 private:
  std::unique_ptr<vatpress::Formatter> formatter_;
};

// The format of a file name by its suffix (byte for byte, so case matters), with the arguments
// parsed by its option set. Unknown suffix: "<name>: File extension unknown".
Result<Format> NewFormat(std::string_view filename, const std::vector<std::string>& args);

// The printer-model table (filled at start, read by nothing in the system).
struct MachineSize {
  int64_t X = 0, Y = 0;     // pixels
  float Xmm = 0, Ymm = 0;   // millimetres
};
struct Machine {
  std::string Vendor, Model;
  MachineSize Size;
};
struct MachineFormat : Machine {
  std::string Extension;
  std::vector<std::string> Args;
};
// Fails with "name already exists in Machine list" when the name is taken.
Status RegisterMachine(const std::string& name, const std::string& vendor, const std::string& model,
                       int64_t x, int64_t y, float xmm, float ymm, const std::string& extension,
                       const std::vector<std::string>& args = {});
// A copy of the table.
std::map<std::string, MachineFormat> Machines();

// Calls every built-in format's Register() once (formats.cpp); every registry lookup runs it
// first, so callers never see a half-filled registry.
void EnsureFormatsRegistered();

}  // namespace tessivar::vatpress
