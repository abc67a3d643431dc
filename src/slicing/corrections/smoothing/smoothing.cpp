/*
 * Softens the steps between neighbouring layers by drawing fading ramps into a layer where the
 * next one is lit and this one is dark. Offer stores a one-bit-per-pixel snapshot of each layer,
 * Ready tells when the next layer has arrived, and Finish compares the two snapshots and draws
 * into the caller's image. Because snapshots are taken before any ramp is drawn, ramps never
 * influence another comparison. The slots are guarded by mu_, and signals are sent only after it
 * is released.
 */
#include "slicing/corrections/smoothing/smoothing.hpp"

#include <algorithm>
#include <bit>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"

namespace tessivar::smoothing {
namespace {

// Calls f(start, end) for every run of set bits in the row (end exclusive).
template <typename F>
void forRuns(const uint64_t* row, int words, F&& f) {
  // Below zero means no open run. An open run carries over into the next word, and one still open
  // after the last word is not reported.
  int start = -1;
  for (int w = 0; w < words; ++w) {
    const uint64_t v = row[w];
    if (start < 0 && v == 0) continue;
    if (start >= 0 && v == ~uint64_t(0)) continue;
    int off = 0;
    while (off < 64) {
      if (start < 0) {
        const uint64_t m = v >> off;
        if (m == 0) break;
        off += std::countr_zero(m);
        start = w * 64 + off;
      } else {
        // Inverting v turns the search for the end of a run into a search for a set bit. For bits
        // 3 to 5 set, the run opens at 3, ~v >> 3 has its lowest set bit at 3, and f gets (3, 6).
        // Zero means the run reaches the end of this word.
        const uint64_t m = ~v >> off;
        if (m == 0) break;
        off += std::countr_zero(m);
        f(start, w * 64 + off);
        start = -1;
      }
    }
  }
}

}  // namespace

LitMask Snapshot(std::span<const uint8_t> pix, int w, int h, int key, uint8_t val) {
  LitMask m;
  m.W = w;
  m.H = h;
  // Rounded up, so 65 columns take 2 words; the unused high bits of the last word stay 0.
  m.Words = (w + 63) / 64;
  m.Bits.assign(size_t(m.Words) * size_t(h), 0);
  const uint8_t* p = pix.data() + key;
  for (int y = 0; y < h; ++y) {
    uint64_t* row = m.Bits.data() + size_t(y) * size_t(m.Words);
    const uint8_t* q = p + size_t(y) * size_t(w) * 4;
    for (int wd = 0; wd < m.Words; ++wd) {
      const int x0 = wd * 64, n = std::min(64, w - x0);
      uint64_t bits = 0;
      int i = 0;
#if defined(__SSE2__)
      // Four pixels at a time: the key byte of each 32-bit pixel compared in place.
      const uint8_t* base = pix.data() + (size_t(y) * size_t(w) + size_t(x0)) * 4;
      // On little-endian x86, byte key of a pixel is bits 8 × key and up of its 32-bit value, so
      // key 1 gives the mask 0x0000FF00.
      const __m128i keyMask = _mm_set1_epi32(int(0xFFu << (8 * key)));
      const __m128i want = _mm_set1_epi32(int(uint32_t(val) << (8 * key)));
      for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + size_t(i) * 4));
        const __m128i eq = _mm_cmpeq_epi32(_mm_and_si128(v, keyMask), want);
        // The four comparison results become four bits, pixel i lowest, placed at position i of
        // the word.
        bits |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(eq))) << i;
      }
#endif
      // Takes the pixels left over from the groups of four (two of them for n = 10), or all of
      // them without SSE2.
      for (; i < n; ++i) bits |= uint64_t(q[size_t(x0 + i) * 4] == val) << i;
      row[wd] = bits;
    }
  }
  return m;
}

AntiAlias::AntiAlias(int w, int h, int totalLayers, int colorKey, uint8_t colorVal,
                     const std::atomic<bool>* kill)
    : ColorKey(std::clamp(colorKey, 0, 3)), ColorVal(colorVal), defColor(uint8_t(colorVal / 6 * 5)),
      W(std::max(w, 0)), H(std::max(h, 0)), kill_(kill) {
  SetTotalLayers(totalLayers);
}

// Starts afresh: all stored snapshots and arrival marks are dropped.
void AntiAlias::SetTotalLayers(int n) {
  std::lock_guard lk(mu_);
  totalLayer_ = std::max(n, 0);
  slots_.assign(size_t(totalLayer_), Slot{});
}

int AntiAlias::TotalLayers() const {
  std::lock_guard lk(mu_);
  return totalLayer_;
}

bool AntiAlias::killedNow() const {
  // The acquire load pairs with the release store in Kill; kill_ may be null.
  return killed_.load(std::memory_order_acquire) || (kill_ && kill_->load(std::memory_order_acquire));
}
bool AntiAlias::Killed() const { return killedNow(); }

void AntiAlias::Kill() {
  killed_.store(true, std::memory_order_release);
  task::Signal();
}

void AntiAlias::Offer(int n, std::span<const uint8_t> pix) {
  if (killedNow()) return;
  std::shared_ptr<const LitMask> snap;
  const size_t want = size_t(W) * size_t(H) * 4;
  if (pix.size() == want && want > 0) {
    // Built before mu_ is taken, so other layers are not held up by the scan.
    snap = std::make_shared<const LitMask>(Snapshot(pix, W, H, ColorKey, ColorVal));
  } else {
    mlog::Add("AntiAlias", mlog::kError, "Layer", n, "image of", pix.size(), "bytes instead of", want,
              "is taken as dark");
  }
  std::unique_lock lk(mu_);
  if (n < 1 || size_t(n) > slots_.size()) return;
  Slot& s = slots_[size_t(n - 1)];
  // The first image, or an earlier Absent, wins; a repeated Offer changes nothing.
  if (s.arrived) return;
  s.arrived = true;
  s.p = std::move(snap);
  if (size_t(n) == slots_.size()) s.processed = true;  // the last layer gets no ramps
  clear(size_t(n - 1));
  if (n >= 2) clear(size_t(n - 2));
  lk.unlock();
  task::Signal();
}

void AntiAlias::Absent(int n) {
  {
    std::lock_guard lk(mu_);
    if (n < 1 || size_t(n) > slots_.size()) return;
    Slot& s = slots_[size_t(n - 1)];
    s.arrived = true;
    s.processed = true;
    clear(size_t(n - 1));
    if (size_t(n) < slots_.size()) clear(size_t(n));
  }
  task::Signal();
}

bool AntiAlias::readyLocked(int n) const {
  // The last layer has no next one to wait for. Index n is layer n + 1, since slots start at 0.
  if (n < 1 || size_t(n) >= slots_.size()) return true;
  return slots_[size_t(n)].arrived;
}

bool AntiAlias::Ready(int n) {
  // A killed job counts as ready, so that waits end.
  if (killedNow()) return true;
  std::lock_guard lk(mu_);
  return readyLocked(n);
}

bool AntiAlias::WaitReady(int n, Duration limit) {
  // The task wake-up, not a lock of this record: whoever sets the job's kill flag signals it,
  // as do Offer, Absent and Kill here.
  return task::AwaitFor(limit, [&] { return Ready(n); });
}

// Returns false only while the next layer is outstanding, so the caller can try again later; a
// second call for a finished layer draws nothing.
bool AntiAlias::Finish(int n, std::span<uint8_t> pix) {
  if (killedNow()) return true;
  std::shared_ptr<const LitMask> cur, next;
  {
    std::lock_guard lk(mu_);
    if (!readyLocked(n)) return false;
    if (n < 1 || size_t(n) > slots_.size()) return true;
    Slot& s = slots_[size_t(n - 1)];
    if (s.processed) return true;
    // These shared copies keep both snapshots alive while Compare runs without the lock.
    cur = s.p;
    if (size_t(n) < slots_.size()) next = slots_[size_t(n)].p;
  }
  // A dark neighbour (or a dark layer) adds no ramps.
  if (cur && next && pix.size() == size_t(W) * size_t(H) * 4) Compare(*cur, *next, pix);
  std::lock_guard lk(mu_);
  slots_[size_t(n - 1)].processed = true;
  clear(size_t(n - 1));
  // The next layer's snapshot may have been kept only for this comparison.
  if (size_t(n) < slots_.size()) clear(size_t(n));
  return true;
}

void AntiAlias::Apply(int n, std::span<uint8_t> pix) {
  if (killedNow()) return;
  // Offering before waiting matters: the task of layer n - 1 may itself be waiting for this image.
  Offer(n, pix);
  task::Await([&] { return Ready(n); });
  Finish(n, pix);
}

int AntiAlias::Held() {
  std::lock_guard lk(mu_);
  int k = 0;
  for (const Slot& s : slots_) k += s.p != nullptr;
  return k;
}

// Call with mu_ held.
void AntiAlias::clear(size_t i) {
  // Slot i is read by its own layer and by the layer before it.
  if (i >= slots_.size()) return;
  Slot& s = slots_[i];
  if (!s.p || !s.processed) return;
  if (i > 0 && !slots_[i - 1].processed) return;
  s.p.reset();
}

void AntiAlias::Compare(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const {
  // Ramps need an interior row and column with a border on each side, hence at least 3 by 3.
  if (cur.W != W || cur.H != H || next.W != W || next.H != H || W < 3 || H < 3) return;
  verticalCheck(cur, next, pix);
  horizontalCheck(cur, next, pix);
}

// Walks rows a to b and columns c to d, in either direction, raising R, G and B to a falling level
// but never lowering them. With ColorVal 255 the levels are 210, 140, 92 and 60, and the next, 40,
// ends the ramp. The first level falls on the bounding lit pixel, so the dark run itself starts at
// 140.
void AntiAlias::fillLine(std::span<uint8_t> pix, int a, int b, int c, int d) const {
  const int sr = a <= b ? 1 : -1, sc = c <= d ? 1 : -1;
  unsigned level = defColor;
  for (int r = a;; r += sr) {
    for (int s = c;; s += sc) {
      uint8_t* p = pix.data() + (size_t(r) * size_t(W) + size_t(s)) * 4;
      for (int k = 0; k < 3; ++k)
        if (p[k] < level) p[k] = uint8_t(level);
      level = level / 3 * 2;
      if (level < 50) return;
      if (s == d) break;
    }
    if (r == b) break;
  }
}

// Along rows: a run of at least 3 pixels lit in the next layer and dark in this one gets a
// ramp from the lit pixel of this layer that bounds it, at either end.
void AntiAlias::verticalCheck(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const {
  const int words = cur.Words;
  std::vector<uint64_t> d(static_cast<size_t>(words));
  std::vector<uint64_t> colMask(size_t(words), ~uint64_t(0));
  colMask[0] &= ~uint64_t(1);  // column 0
  // Clears the last column and the padding bits, so every run closes within its row.
  for (int x = W - 1; x < words * 64; ++x) colMask[size_t(x >> 6)] &= ~(uint64_t(1) << (x & 63));
  for (int y = 1; y <= H - 2; ++y) {
    const uint64_t *c = cur.Row(y), *nx = next.Row(y);
    uint64_t any = 0;
    // Keeps the pixels lit in the next layer and dark in this one, and notes in the same pass
    // whether the row has any.
    for (int w = 0; w < words; ++w) any |= d[size_t(w)] = nx[w] & ~c[w] & colMask[size_t(w)];
    if (!any) continue;
    forRuns(d.data(), words, [&](int a, int end) {
      const int x = end, k = end - a;
      if (x > W - 2 || k < 3) return;  // still open at the row's end, or too short
      if (cur.Lit(x, y)) fillLine(pix, y, y, x, x - k);
      // a is at least 1 because column 0 is masked out, so a - 1 stays in the row.
      if (cur.Lit(a - 1, y)) fillLine(pix, y, y, a - 1, x);
    });
  }
}

// Down columns: the same with runs of at least 2 pixels, 64 columns at a time.
void AntiAlias::horizontalCheck(const LitMask& cur, const LitMask& next, std::span<uint8_t> pix) const {
  const int words = cur.Words;
  std::vector<uint64_t> colMask(size_t(words), ~uint64_t(0));
  colMask[0] &= ~uint64_t(1);
  for (int x = W - 1; x < words * 64; ++x) colMask[size_t(x >> 6)] &= ~(uint64_t(1) << (x & 63));
  // The difference bits of the row above; comparing them with the current row shows where runs
  // begin and end.
  std::vector<uint64_t> prev(size_t(words), 0);
  std::vector<int> start(size_t(W), 0);
  for (int y = 1; y <= H - 2; ++y) {
    const uint64_t *c = cur.Row(y), *nx = next.Row(y);
    for (int w = 0; w < words; ++w) {
      const uint64_t d = nx[w] & ~c[w] & colMask[size_t(w)];
      const uint64_t p = prev[size_t(w)];
      // An unchanged word neither opens nor closes a run.
      if (d == p) continue;
      for (uint64_t s = d & ~p; s; s &= s - 1) start[size_t(w * 64 + std::countr_zero(s))] = y;
      for (uint64_t e = p & ~d; e; e &= e - 1) {
        const int x = w * 64 + std::countr_zero(e);
        // The run covers rows y - k to y - 1: opened at row 5 and ended at row 9 it has k = 4,
        // with ramps starting from row 9 upwards and row 4 downwards. One still open after row H -
        // 2 gets no ramp.
        const int k = y - start[size_t(x)];
        if (k < 2) continue;
        if (cur.Lit(x, y)) fillLine(pix, y, y - k, x, x);
        if (cur.Lit(x, y - k - 1)) fillLine(pix, y - k - 1, y, x, x);
      }
      prev[size_t(w)] = d;
    }
  }
}

// ramps holds one byte per pixel; each raises R, G and B to at least its value, and 0 leaves the
// pixel alone.
void AntiAlias::ApplyCanvas(std::span<const uint8_t> ramps, std::span<uint8_t> pix) const {
  const size_t n = std::min(ramps.size(), pix.size() / 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t r = ramps[i];
    if (!r) continue;
    uint8_t* p = pix.data() + 4 * i;
    for (int k = 0; k < 3; ++k)
      if (p[k] < r) p[k] = r;
  }
}

void AntiAlias::Threshold(profile::RGBA fill, profile::RGBA blank, float t, std::span<uint8_t> pix) {
  const uint8_t f[3] = {fill.R, fill.G, fill.B}, b[3] = {blank.R, blank.G, blank.B};
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    // Fill 255, blank 0 and t = 20 give a limit of 51: values 1 to 50 become 0, while 51 and above
    // stay.
    const float v = float((unsigned(f[c]) + unsigned(b[c])) % 256) * t / 100;
    const uint8_t limit = uint8_t(SaturatingCast<int>(v));
    for (int x = 0; x < 256; ++x) table[c][x] = (x != b[c] && x < limit) ? b[c] : uint8_t(x);
  }
  // An incomplete last pixel is skipped, and alpha is left alone.
  const size_t n = pix.size() / 4 * 4;
  for (size_t i = 0; i < n; i += 4) {
    pix[i] = table[0][pix[i]];
    pix[i + 1] = table[1][pix[i + 1]];
    pix[i + 2] = table[2][pix[i + 2]];
  }
}

}  // namespace tessivar::smoothing
