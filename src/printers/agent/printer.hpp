// The list of networked printers that the editor shows: printers stored earlier, printers
// that came with the installation and printers found on the network, kept in
// "db/printers.json" of the working folder and written back at once after every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "printers/agent/settings.hpp"
#include "records/field/field.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::agent {

// How an entry came about. The web application may store other values.
enum class PrinterType : uint8_t {
  kKept = 2,        // not replaced by a predefined entry of another type
  kDetail = 3,      // asked for by the detail route
  kDiscovered = 4,  // found by discovery
  kRefresh = 5,     // a refresh that keeps the stored type
};

struct Printer {
  std::string Name;
  std::string IPAddress;
  std::string Port;
  double Width = 0;   // mm
  double Height = 0;  // mm (the screen's depth)
  double Depth = 0;   // mm (build height)
  std::string UUID;   // identity for merging; may be empty
  PrinterType Type{};
  bool Online = false;
  std::optional<machine::Configuration> Config;
  std::vector<profile::Struct> ProfilesArray;

  static const field::Table<Printer>& Fields();
};

struct Printers {
  std::vector<Printer> PrintersArray;

  // Merges incoming entries in order: an entry with a UUID replaces the first stored one of
  // that UUID (a stored kKept entry of another type stays, unless replaceTypes; an incoming
  // kRefresh takes the stored type); any other entry is appended. With sameAnonymous, an
  // entry without UUID counts as stored already when one without UUID has its name, address
  // and port, so a merge that runs on every request cannot grow the list.
  void add(bool replaceTypes, const std::vector<Printer>& incoming, bool sameAnonymous = false);

  static const field::Table<Printers>& Fields();
};

inline constexpr const char* kPrintersFile = "db/printers.json";
inline constexpr const char* kPredefinedFile = "db/printers-predefined.json";

// A record from the configuration a host sent. An empty configuration UUID becomes the
// lower-case hexadecimal form of its name's bytes, written into the configuration too.
Printer NewPrinter(const std::string& ip, const std::string& port, machine::Configuration cfg,
                   std::vector<profile::Struct> profiles, PrinterType type);

// Fetches and stores a printer. A failed configuration fetch stores nothing; a failed
// profile fetch stores the printer without profiles and is returned with it.
std::pair<Printer, Status> GetPrinter(std::string_view host, PrinterType type);
// The bounds of a printer record that a client sends: sizes in millimetres, and the length of
// each of its texts. Its encoded form is a small document (kMaxPrinterRecord bytes with its
// configuration and profiles).
inline constexpr double kMaxPrinterSize = 100000;
inline constexpr size_t kMaxPrinterText = 4096;
inline constexpr uint64_t kMaxPrinterRecord = uint64_t(4) << 20;
// Whether a record is within those bounds; the failure names the field.
Status CheckRecord(const Printer& p);
// Checks and stores one printer and returns the stored list; a record out of bounds, or a list
// file that could not be written, is the failure (nothing is stored then).
Result<Printers> PrinterAdd(const Printer& p);
// The stored list with the predefined printers merged in and the printers that discovery
// found fetched; never fails.
Printers PrinterList();
// The printers that answered, each stored as it is fetched, in host order, one per UUID.
std::vector<Printer> PrintersDetails(const std::vector<std::string>& hosts);
// One printer: a stored entry without address as it is, a stored one that no longer answers
// with Online false, else fetched and stored with the type asked for.
std::pair<Printer, Status> PrinterDetails(const std::string& uuid, std::string_view host,
                                          PrinterType type);
// Removes every entry of that UUID; returns the stored list, or the failure to write it.
Result<Printers> DeletePrinter(const std::string& uuid);

}  // namespace tessivar::agent
