// Cross-layer smoothing and the threshold cut of layer images.
//
// Where the next layer is lit and this layer is not, short brightness ramps are added to this
// layer beside its lit pixels. Each layer therefore needs the next layer's pixels: the layer
// tasks of a job hand their images over through one AntiAlias record per job.
//
// The hand-over works on snapshots: Offer copies the layer's lit pixels (one bit a pixel), so
// a layer's own buffer is never read by another task and a layer never waits for its
// previous neighbour. Only layer n waits, for layer n + 1 to offer. A neighbour that never
// comes (skipped as empty, a failed canvas, an image of another size) is marked Absent and
// counts as all dark; a kill wakes every waiter at once. Waits are woken through the task
// wake-up (records/task), which whoever sets the job's kill flag signals.
//
// The steps are also available one by one (Offer, Ready, Finish), so an engine can draw layer
// n + 1 while layer n waits, even on one thread; Apply is the blocking form of the three.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/task.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::smoothing {

// The lit pixels of one layer image: a bit a pixel, rows of Words 64-bit words.
struct LitMask {
  int W = 0, H = 0, Words = 0;
  std::vector<uint64_t> Bits;
  bool Lit(int x, int y) const {
    return (Bits[size_t(y) * size_t(Words) + size_t(x >> 6)] >> (x & 63)) & 1;
  }
  const uint64_t* Row(int y) const { return Bits.data() + size_t(y) * size_t(Words); }
};
// The pixels of a w × h 4-byte image whose byte `key` equals val. The buffer must hold
// w × h × 4 bytes.
LitMask Snapshot(std::span<const uint8_t> pix, int w, int h, int key, uint8_t val);

class AntiAlias {
 public:
  int ColorKey = 2;       // which byte of a pixel is compared
  uint8_t ColorVal = 0;   // the level that counts as lit
  uint8_t defColor = 0;   // the first level of a ramp
  int CurLayer = 0;       // not used
  int W = 0, H = 0;       // image size in 4-byte pixels

  // kill: the job's kill flag (may be null). Setting it ends every wait once the setter
  // signals the task wake-up (the job's Kill and the engine's Terminate do); Kill() ends them
  // at once.
  AntiAlias(int w, int h, int totalLayers, int colorKey, uint8_t colorVal,
            const std::atomic<bool>* kill);
  AntiAlias(const AntiAlias&) = delete;
  AntiAlias& operator=(const AntiAlias&) = delete;

  // Sizes the record for the job's layer count as planned. Call before the first layer.
  void SetTotalLayers(int n);
  int TotalLayers() const;

  // Hands layer n (from 1) over, waits for layer n + 1 and raises this layer's ramps into
  // pix (w × h × 4 bytes). Returns at once when killed; the last layer gets no ramps.
  void Apply(int n, std::span<uint8_t> pix);

  // Stores the snapshot of layer n. An image of another size counts as dark (logged).
  void Offer(int n, std::span<const uint8_t> pix);
  // Layer n will not hand an image over (skipped, failed, not rendered): it counts as dark.
  void Absent(int n);
  // True when Finish(n) can run now: the next layer has offered or is absent, n is the last
  // layer (or out of range), or the job is killed.
  bool Ready(int n);
  // Waits until Ready(n), at most for the given time; false on time-out.
  bool WaitReady(int n, Duration limit);
  // Adds layer n's ramps to pix when Ready(n) (nothing when killed): true when done, false
  // when the next layer has not come yet (nothing changed).
  bool Finish(int n, std::span<uint8_t> pix);
  // Ends every wait now and later; the job is stopping.
  void Kill();
  bool Killed() const;
  // Snapshots held at the moment (for tests: slots are released once both users are done).
  int Held();

  // The ramps of cur against next, raised into pix (R, G and B of each pixel). Slot pixels
  // are never written.
  void Compare(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const;
  // Raises R, G and B of every pixel to its ramp byte (one byte a pixel, 0 = none).
  void ApplyCanvas(std::span<const uint8_t> ramps, std::span<uint8_t> pix) const;

  // Cuts faint levels back to the blank colour: a byte below int((fill + blank) mod 256 ×
  // t / 100) that is not the blank level becomes the blank level. Alpha is untouched.
  static void Threshold(profile::RGBA fill, profile::RGBA blank, float t, std::span<uint8_t> pix);

 private:
  struct Slot {
    std::shared_ptr<const LitMask> p;  // the offered pixels; empty when dark or released
    bool arrived = false;              // offered or absent
    bool processed = false;            // this layer has done its own comparison (or never will)
  };
  void verticalCheck(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const;
  void horizontalCheck(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const;
  // One ramp along row a..b and column c..d (one of the two pairs equal), ends included.
  void fillLine(std::span<uint8_t> pix, int a, int b, int c, int d) const;
  // Releases slot i once neither it nor its previous layer needs it any more.
  void clear(size_t i);
  bool readyLocked(int n) const;
  bool killedNow() const;

  int totalLayer_ = 0;
  const std::atomic<bool>* kill_;
  std::atomic<bool> killed_{false};
  std::vector<Slot> slots_;
  mutable std::mutex mu_;  // never held while signalling or awaiting the task wake-up
};

}  // namespace tessivar::smoothing
