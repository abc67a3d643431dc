// The records the process-wide record (glv::Records) is made of, each in its own namespace.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/task.hpp"
#include "records/field/field.hpp"
#include "records/field/lock.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"

// Notes shown to the user by a printer host.
namespace tessivar::glv::notification {

struct Note {
  int64_t Timestamp = 0;
  std::string Type;
  int64_t Duration = 0;
  std::string Text;
};

struct Notes {
  std::vector<Note> Records;
  mutable field::RWLock mu;
};

}  // namespace tessivar::glv::notification

// A row of the resin catalogue. Column names of the catalogue's CSV form are given beside
// each field; ID has no column.
namespace tessivar::glv::data {

struct Resin {
  int64_t ID = 0;
  std::string Brand;        // "Brand"
  std::string Model;        // "Model"
  bool Cast = false;        // "Cast"
  bool Dental = false;      // "Dental"
  std::string Color;        // "Hex Color"
  float Cure = 0;           // "Cure"
  float Delay = 0;          // "Delay"
  int64_t SupportLayers = 0;  // "Support Layers"
  float SupportCure = 0;    // "Support Cure"
  float MinTemp = 0;        // "Min Temp"
  float MaxTemp = 0;        // "Max Temp"
};

}  // namespace tessivar::glv::data

// The layer record of the process: which plate and layer a printer host is at.
namespace tessivar::glv::layer {

struct LayerStruct {
  int64_t PlateID = 0;
  int64_t LayerID = 0;
  uint8_t ShieldAxisMode = 0;
  std::shared_ptr<plate::PlateStruct> Plate;
  std::shared_ptr<profile::Struct> Profile;
  mutable field::RWLock mu;
};

}  // namespace tessivar::glv::layer

// One flag per resin-profile field (all false at start), keyed by the field's name.
namespace tessivar::glv::basic {

struct Profile {
  std::map<std::string, bool> Flags;
  // A record with a false flag for every field of the resin profile.
  static Profile New();
};

}  // namespace tessivar::glv::basic

// The movement lock record of a printer host.
namespace tessivar::glv::move {

struct Move {
  bool block = false;
  Channel<bool> syn{1};  // room for one value
  std::chrono::system_clock::time_point timeout{};
  std::mutex ul, bl;
  std::mutex mu;
};

// The package's unbuffered queue.
Channel<bool>& Queue();

}  // namespace tessivar::glv::move

// Print statistics: totals of the last print and of all prints.
namespace tessivar::glv::stat {

struct Stat {
  float TotalCureTime = 0, TotalPrintTime = 0;
  int64_t TotalLayers = 0;
  int64_t TotalPlatePrints = 0, TotalCompletePrints = 0;
  int64_t Date = 0;
  static const field::Table<Stat>& Fields();
};

struct Struct : Stat {
  Stat Last;
  std::vector<Stat> Stats;
  mutable field::RWLock mu;  // not part of the JSON form
  static const field::Table<Struct>& Fields();
};

}  // namespace tessivar::glv::stat

// The old analytics store: removed at start; nothing is recorded any more.
namespace tessivar::glv::analytic {

// Deletes "db/tracking.db" below the working folder; errors are ignored.
void RemoveTrackingDB();
// Forwards to an open analytics store; none is ever open.
inline void Flush() {}

}  // namespace tessivar::glv::analytic
