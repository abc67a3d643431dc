#include "printers/agent/printer.hpp"

#include <filesystem>
#include <mutex>

#include "core/base/num.hpp"
#include "printers/agent/discover.hpp"
#include "printers/agent/host.hpp"
#include "records/field/store.hpp"

namespace tessivar::agent {
namespace {

// Every read-change-write of the printer list file runs under this one lock.
std::mutex& listLock() {
  static std::mutex m;
  return m;
}

// A missing or broken file counts as an empty list.
Printers readList(const std::string& path) {
  Printers p;
  (void)field::LoadFile(path, p);
  return p;
}

// Creates "db" (with parents, 0755) first.
void makeDB(const Settings& s) {
  std::error_code ec;
  if (std::filesystem::create_directories(s.Path("db"), ec))
    std::filesystem::permissions(s.Path("db"), std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
}

// The folder is made first: a printer added before the first list request would otherwise
// be lost.
Status writeList(const Settings& s, const Printers& p) {
  makeDB(s);
  return field::SaveFileReporting(s.Path(kPrintersFile), p);
}

bool sameAnonymousEntry(const Printer& a, const Printer& b) {
  return a.UUID.empty() && b.UUID.empty() && a.Name == b.Name && a.IPAddress == b.IPAddress &&
         a.Port == b.Port;
}

// Stores one printer under the list lock; a list that could not be written is the failure.
Result<Printers> store(const Settings& s, const Printer& p, bool sameAnonymous) {
  std::lock_guard lk(listLock());
  const std::string path = s.Path(kPrintersFile);
  Printers list = readList(path);
  list.add(true, {p}, sameAnonymous);
  TESSIVAR_TRY(writeList(s, list));
  return list;
}

std::pair<Printer, Status> getPrinter(const Settings& s, std::string_view host, PrinterType type) {
  // The host is checked before anything is requested or stored; a text without a port is a
  // failed fetch.
  auto addr = ParseHost(host);
  if (!addr) return {Printer{}, addr.error()};
  machine::Configuration cfg;
  if (Status st = FetchMachine(s, host, cfg); !st) return {Printer{}, st};
  std::vector<profile::Struct> profiles;
  Status profileFailure = FetchProfiles(s, host, profiles);
  if (!profileFailure) profiles.clear();
  Printer p = NewPrinter(addr->Address, addr->Port, std::move(cfg), std::move(profiles), type);
  (void)store(s, p, true);  // logged when it fails; the printer answered all the same
  return {std::move(p), profileFailure};
}

std::vector<Printer> printersDetails(const Settings& s, const std::vector<std::string>& hosts) {
  std::vector<Printer> kept;
  for (const std::string& h : hosts) {
    auto [p, st] = getPrinter(s, h, PrinterType::kDiscovered);
    if (!st) continue;
    bool dup = false;
    for (const Printer& k : kept) dup = dup || (!p.UUID.empty() && k.UUID == p.UUID);
    if (!dup) kept.push_back(std::move(p));
  }
  return kept;
}

}  // namespace

const field::Table<Printer>& Printer::Fields() {
  static const field::Table<Printer> table = [] {
    field::Table<Printer> t;
    t.Add("name", &Printer::Name)
        .Add("ip", &Printer::IPAddress)
        .Add("port", &Printer::Port)
        .Add("Width", &Printer::Width)
        .Add("Height", &Printer::Height)
        .Add("Depth", &Printer::Depth)
        .Add("UUID", &Printer::UUID)
        .Custom(
            "Type", [](const Printer& p, json::Writer& w) { w.Uint(uint8_t(p.Type)); },
            [](Printer& p, const field::Json& j, field::Errors& e) {
              uint8_t v = uint8_t(p.Type);
              field::Codec<uint8_t>::Read(v, j, e, "Type");
              p.Type = PrinterType(v);
            })
        .Add("Online", &Printer::Online)
        .Add("Config", &Printer::Config)
        .Add("profiles_array", &Printer::ProfilesArray, field::Empty::kArray);
    return t;
  }();
  return table;
}

const field::Table<Printers>& Printers::Fields() {
  static const field::Table<Printers> table = [] {
    field::Table<Printers> t;
    t.Add("printers_array", &Printers::PrintersArray, field::Empty::kArray);
    return t;
  }();
  return table;
}

void Printers::add(bool replaceTypes, const std::vector<Printer>& incoming, bool sameAnonymous) {
  for (Printer p : incoming) {
    Printer* found = nullptr;
    for (Printer& e : PrintersArray) {
      if (p.UUID.empty() ? (sameAnonymous && sameAnonymousEntry(e, p)) : e.UUID == p.UUID) {
        found = &e;
        break;
      }
    }
    if (!found) {
      PrintersArray.push_back(std::move(p));
      continue;
    }
    if (!replaceTypes && found->Type == PrinterType::kKept && found->Type != p.Type) continue;
    if (p.Type == PrinterType::kRefresh) p.Type = found->Type;
    *found = std::move(p);
  }
}

Printer NewPrinter(const std::string& ip, const std::string& port, machine::Configuration cfg,
                   std::vector<profile::Struct> profiles, PrinterType type) {
  if (cfg.UUID.empty()) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : cfg.Name) {
      cfg.UUID += hex[c >> 4];
      cfg.UUID += hex[c & 15];
    }
  }
  Printer p;
  p.Name = cfg.Name;
  p.IPAddress = ip;
  p.Port = port;
  p.UUID = cfg.UUID;
  p.Type = type;
  p.Online = true;
  p.Width = double(cfg.ProjectorWidth) / 1000 * cfg.XYRes;
  const double y = cfg.YRes == 0 ? cfg.XYRes : cfg.YRes;
  p.Height = y * (double(cfg.ProjectorHeight) / 1000);
  const double micron = cfg.LeadscrewPitch * 1000 * cfg.MotorDegree / (360 * cfg.MicroStep) *
                        double(cfg.ZAxisHeight);
  p.Depth = double(SaturatingCast<int32_t>(micron)) / 1000;
  p.Config = std::move(cfg);
  p.ProfilesArray = std::move(profiles);
  return p;
}

std::pair<Printer, Status> GetPrinter(std::string_view host, PrinterType type) {
  return getPrinter(Current(), host, type);
}

Status CheckRecord(const Printer& p) {
  // The sizes are millimetres of a real machine: the reader already refused what is no
  // finite number.
  const struct {
    const char* key;
    double v;
  } sizes[] = {{"Width", p.Width}, {"Height", p.Height}, {"Depth", p.Depth}};
  for (const auto& s : sizes)
    if (!(s.v >= 0 && s.v <= kMaxPrinterSize))
      return Fail(ErrorKind::kBadInput, std::string("printer record: ") + s.key + " out of range: " + FormatFloat64(s.v));
  if (p.Name.size() > kMaxPrinterText || p.IPAddress.size() > kMaxPrinterText || p.Port.size() > kMaxPrinterText ||
      p.UUID.size() > kMaxPrinterText)
    return Fail(ErrorKind::kTooLarge,
                "printer record: a name, address, port or UUID is longer than " + std::to_string(kMaxPrinterText) +
                " bytes");
  return Ok();
}

Result<Printers> PrinterAdd(const Printer& p) {
  TESSIVAR_TRY(CheckRecord(p));
  return store(Current(), p, false);
}

Printers PrinterList() {
  const Settings s = Current();
  makeDB(s);
  {
    std::lock_guard lk(listLock());
    Printers list = readList(s.Path(kPrintersFile));
    const Printers predefined = readList(s.Path(kPredefinedFile));
    // Predefined entries without UUID would otherwise be appended again on every call.
    list.add(false, predefined.PrintersArray, true);
    (void)writeList(s, list);  // logged; the list is answered from what the file holds
  }
  auto [hosts, st] = discoverPrinters(s);
  if (st) printersDetails(s, hosts);
  std::lock_guard lk(listLock());
  return readList(s.Path(kPrintersFile));
}

std::vector<Printer> PrintersDetails(const std::vector<std::string>& hosts) {
  return printersDetails(Current(), hosts);
}

std::pair<Printer, Status> PrinterDetails(const std::string& uuid, std::string_view host,
                                          PrinterType type) {
  const Settings s = Current();
  if (!uuid.empty()) {
    std::optional<Printer> stored;
    {
      std::lock_guard lk(listLock());
      for (Printer& p : readList(s.Path(kPrintersFile)).PrintersArray)
        if (p.UUID == uuid) {
          stored = std::move(p);
          break;
        }
    }
    if (stored) {
      if (stored->IPAddress.empty()) return {std::move(*stored), Ok()};
      auto [fresh, st] = getPrinter(s, host, PrinterType::kRefresh);
      if (!st || fresh.UUID != uuid) {
        stored->Online = false;
        return {std::move(*stored), Ok()};
      }
    }
  }
  return getPrinter(s, host, type);
}

Result<Printers> DeletePrinter(const std::string& uuid) {
  const Settings s = Current();
  std::lock_guard lk(listLock());
  Printers list = readList(s.Path(kPrintersFile));
  std::erase_if(list.PrintersArray, [&](const Printer& p) { return p.UUID == uuid; });
  TESSIVAR_TRY(writeList(s, list));
  return list;
}

}  // namespace tessivar::agent
