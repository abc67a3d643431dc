/*
 * Looks for square blocks that are lit in one layer and dark in the layer below, with layer tasks
 * meeting through shared slots. Validate stores a copy of its image, signals, waits for the next
 * slot to arrive and then compares both copies under mu_. A slot's copy is dropped once its own
 * comparison and the one from the layer below are done.
 */
#include "slicing/corrections/guard/overhang.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"

namespace tessivar::guard {

bool overhangSector(std::span<const uint8_t> lower, std::span<const uint8_t> upper, int w, int bx, int by, int res) {
  const int64_t x0 = int64_t(bx) * res, y0 = int64_t(by) * res;
  // The block's last pixel has its largest offset, so this one test covers every read below. With
  // w = 8, res = 2 and block (1, 0) it is (3 + 8 × 1) × 4 = 44.
  const int64_t lastPos = (x0 + res - 1 + int64_t(w) * (y0 + res - 1)) * 4;
  if (lastPos < 0 || lastPos >= int64_t(lower.size()) || lastPos >= int64_t(upper.size())) return false;
  for (int64_t y = y0; y < y0 + res; ++y)
    for (int64_t x = x0; x < x0 + res; ++x) {
      const size_t q = size_t((int64_t(w) * y + x) * 4);
      if (upper[q] == 0) return false;
      if (lower[q] != 0) return false;
    }
  return true;
}

bool overhangCheck(std::span<const uint8_t> lower, std::span<const uint8_t> upper, int w, int h, int res) {
  if (res <= 0) return false;
  // The division counts whole blocks only: w = 10 and res = 4 test columns 0 to 7.
  for (int bx = 0; bx < w / res; ++bx)
    for (int by = 0; by < h / res; ++by)
      if (overhangSector(lower, upper, w, bx, by, res)) return true;
  return false;
}

Guard::Guard(int w, int h, bool disabled, int layers, int colorKey, uint8_t colorVal,
             const std::atomic<bool>* kill, double xres, Duration wait)
    : ColorKey(colorKey), ColorVal(colorVal), defColor(uint8_t(colorVal / 6 * 5)), W(w), H(h),
      totalLayer_(std::max(layers, 0)), kill_(kill), wait_(wait) {
  if (layers <= 0 || disabled) mlog::Add("Guard", mlog::kWarning, "Layer validation disabled");
  // An xres of 50 gives 0.8 / 0.05 = 16 pixels. A result of 0, as for an xres above 800 or not
  // positive, becomes 2.
  Res = xres > 0 ? SaturatingCast<int>(0.8 / (xres / 1000)) : 0;
  if (Res == 0) Res = 2;
  // The slot count is fixed from here on, which lets Validate read slots_.size() without mu_.
  slots_.resize(size_t(totalLayer_));
}

bool Guard::killed() const { return killed_.load() || (kill_ && kill_->load()); }

void Guard::Kill() {
  // Set before the signal, so a woken waiter already sees it.
  killed_.store(true);
  task::Signal();
}

void Guard::Absent(int layer) {
  {
    std::lock_guard lk(mu_);
    if (layer < 1 || size_t(layer) > slots_.size()) return;
    Slot& s = slots_[size_t(layer - 1)];
    s.arrived = true;
    s.processed = true;
  }
  task::Signal();
}

std::vector<int> Guard::Faulty() {
  std::lock_guard lk(mu_);
  return faulty_;
}

// Call with mu_ held. Slot 0 has no layer below that could mark it used, so it is freed without
// that test.
void Guard::clear(size_t k) {
  Slot& s = slots_[k];
  if (k != 0 && !(s.used && s.processed)) return;
  s.p.clear();
  s.p.shrink_to_fit();
}

void Guard::Validate(int layer, std::span<const uint8_t> image) {
  try {
    if (killed()) return;
    const size_t i = size_t(layer - 1);
    if (layer < 1 || i >= slots_.size()) return;
    {
      // A copy: the caller may reuse its buffer as soon as this returns.
      std::lock_guard lk(mu_);
      slots_[i].p.assign(image.begin(), image.end());
      slots_[i].arrived = true;
    }
    task::Signal();
    if (size_t(layer) == slots_.size()) return;
    if (layer == 1 && image.size() != size_t(W) * size_t(H) * 4)
      mlog::Add("Guard", mlog::kError, "Layer size does not match printer resolution", size_t(W) * size_t(H) * 4,
                image.size());
    // Woken through the task wake-up: by the next layer, Absent, Kill, and whoever sets the
    // job's kill flag.
    const bool came = task::AwaitFor(wait_, [&] {
      if (killed()) return true;
      std::lock_guard lk(mu_);
      return slots_[i + 1].arrived;
    });
    if (!came) return;
    std::lock_guard lk(mu_);
    // The wait also ends on a kill, when the next slot may not have arrived.
    if (killed()) return;
    Slot& next = slots_[i + 1];
    // An empty copy here is what an Absent neighbour leaves, and it is not compared.
    if (!next.p.empty() && overhangCheck(slots_[i].p, next.p, W, H, Res)) faulty_.push_back(layer + 1);
    next.used = true;
    slots_[i].processed = true;
    clear(i);
    clear(i + 1);
  } catch (const std::exception& e) {
    mlog::Add("Guard", mlog::kWarning, "Validation failed", e.what());
  }
}

}  // namespace tessivar::guard
