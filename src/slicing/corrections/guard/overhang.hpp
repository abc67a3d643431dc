// The overhang guard: compares each layer image with the layer above it and records the upper
// layer's number when a square block is lit above and completely dark below (an area that
// would hang in the resin without support).
//
// Layer tasks pair up as in the anti-alias hand-over: the task of layer L keeps a copy of its
// image, waits for layer L + 1 and compares. Each wait ends after a time limit, when the job is
// killed, or when the neighbour is marked Absent; it is woken through the task wake-up
// (records/task), which whoever sets the job's kill flag signals. No render step submits
// images to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/task.hpp"

namespace tessivar::guard {

// True when block (bx, by) of res × res pixels is lit in upper and dark in lower throughout
// (the first byte of each 4-byte pixel); false for a block that does not fit the image.
bool overhangSector(std::span<const uint8_t> lower, std::span<const uint8_t> upper, int w, int bx, int by, int res);
// True at the first hanging block.
bool overhangCheck(std::span<const uint8_t> lower, std::span<const uint8_t> upper, int w, int h, int res);

class Guard {
 public:
  int ColorKey = 0;
  uint8_t ColorVal = 0;
  uint8_t defColor = 0;
  int CurLayer = 0;
  int W = 0, H = 0;
  int Res = 2;                 // side of the test block in pixels

  Guard(int w, int h, bool disabled, int layers, int colorKey, uint8_t colorVal,
        const std::atomic<bool>* kill, double xres, Duration wait = std::chrono::seconds(180));
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Takes layer L's image (1-based), waits for layer L + 1 and compares the two.
  void Validate(int layer, std::span<const uint8_t> image);
  // Layer L will not be validated: its lower neighbour stops waiting.
  void Absent(int layer);
  // Ends every wait now.
  void Kill();
  // The numbers of the layers found hanging, in the order found.
  std::vector<int> Faulty();
  int TotalLayers() const { return totalLayer_; }

 private:
  struct Slot {
    std::vector<uint8_t> p;
    bool arrived = false, used = false, processed = false;
  };
  void clear(size_t k);
  bool killed() const;

  int totalLayer_ = 0;
  const std::atomic<bool>* kill_;
  std::atomic<bool> killed_{false};
  Duration wait_;
  std::vector<Slot> slots_;
  std::vector<int> faulty_;
  std::mutex mu_;  // never held while signalling or awaiting the task wake-up
};

}  // namespace tessivar::guard
