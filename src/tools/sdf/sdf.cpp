// The one source that includes the distance-field library (OpenVDB).
#include "tools/sdf/sdf.hpp"

#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/ValueTransformer.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

#include "core/manipulate/transform.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::sdf {

namespace {

// Triangles handed to the marching-cubes consumer at a time.
constexpr size_t kRenderBatch = 4096;
// Samples kept outside the surface, in voxels: enough for the marching cubes at the surface.
constexpr float kExteriorVoxels = 3.0f;

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { openvdb::initialize(); });
}

bool finite(const tri::Vertex& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

Point3 widen(const tri::Vertex& v) { return {double(v.X), double(v.Y), double(v.Z)}; }

// The control as the library's interrupter. The library asks from all its worker threads,
// once a triangle or a voxel, so the control (which may look up a task registry) is asked
// only every kPollEvery calls of a thread, and whenever the library reports a percentage;
// once it answers yes, every later call does at once.
class Interrupter final : public openvdb::util::NullInterrupter {
 public:
  static constexpr uint32_t kPollEvery = 256;

  explicit Interrupter(const Control& ctl) : ctl_(ctl) {}
  void start(const char* /*name*/) override {}
  void end() override {}
  bool wasInterrupted(int percent = -1) override {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (percent >= 0) {
      ctl_.Progress(percent, 100);
    } else {
      thread_local uint32_t calls = 0;
      if (++calls % kPollEvery != 0) return false;
    }
    if (!ctl_.Cancelled()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }
  // Whether a call answered yes: what the library returned is then unfinished.
  bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  const Control& ctl_;
  std::atomic<bool> stopped_{false};
};

// Batches of the import queue read between two looks at the control.
constexpr size_t kBatchesPerPoll = 64;

}  // namespace

struct Field::Impl {
  openvdb::FloatGrid::Ptr grid;
};

// ---- the import queue ----

TriangleQueue::TriangleQueue(const mesh::Mesh& m)
    : producer_([this, m] {
        // An exception must not escape the task: it would end the process.
        try {
          produce(m);
        } catch (const std::exception& e) {
          failure_ = Error(std::string("cannot read the mesh: ") + e.what());
        }
        q_.Close();
      }) {}

void TriangleQueue::produce(const mesh::Mesh& m) {
  TriangleBatch batch;
  batch.reserve(kQueueTriangles);
  const uint32_t n = m.Count();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t one[1] = {i};
    // A facet of no area (or of non-finite corners) says nothing about the surface.
    if (!(m.TrisArea(one) > 0)) continue;
    const auto t = m.Tri(i);
    if (!finite(t[0]) || !finite(t[1]) || !finite(t[2])) continue;
    batch.push_back({widen(t[0]), widen(t[1]), widen(t[2])});
    if (batch.size() == kQueueTriangles) {
      if (!q_.Send(std::move(batch))) return;  // the reader went away
      batch = {};
      batch.reserve(kQueueTriangles);
    }
  }
  if (!batch.empty()) q_.Send(std::move(batch));
}

Status TriangleQueue::Failure() const {
  if (failure_) return *failure_;
  return Ok();
}

TriangleQueue::~TriangleQueue() {
  q_.Close();
  producer_.join();
}

std::unique_ptr<TriangleQueue> Tris(const mesh::Mesh& m) { return std::make_unique<TriangleQueue>(m); }

// ---- boxes and the gyroid ----

double FieldBox::Longest() const {
  return std::max({Max[0] - Min[0], Max[1] - Min[1], Max[2] - Min[2]});
}

bool FieldBox::Valid() const {
  for (int a = 0; a < 3; ++a)
    if (!(Max[a] - Min[a] > 0) || !std::isfinite(Max[a] - Min[a])) return false;
  return true;
}

double Gyroid::Value(double x, double y, double z) const {
  return std::sin(Kx * x) * std::cos(Ky * y) + std::sin(Ky * y) * std::cos(Kz * z) +
         std::sin(Kz * z) * std::cos(Kx * x);
}

// ---- fields ----

Result<Field> Field::Import(TriangleQueue& q, double voxel, double interiorBand, const Control& ctl) {
  initLibrary();
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  FieldBox box{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
  size_t batches = 0;
  while (auto batch = q.Next()) {
    // The queue's owner closes it and joins its producer on the way out.
    if (++batches % kBatchesPerPoll == 0) TESSIVAR_TRY(ctl.Check());
    for (const Triangle& t : *batch) {
      const auto k = static_cast<openvdb::Index32>(points.size());
      for (const Point3* p : {&t.A, &t.B, &t.C}) {
        points.emplace_back(float((*p)[0]), float((*p)[1]), float((*p)[2]));
        for (int a = 0; a < 3; ++a) {
          box.Min[a] = std::min(box.Min[a], (*p)[a]);
          box.Max[a] = std::max(box.Max[a], (*p)[a]);
        }
      }
      tris.emplace_back(k, k + 1, k + 2);
    }
  }
  TESSIVAR_TRY(q.Failure());
  TESSIVAR_TRY(ctl.Check());
  Field f;
  if (tris.empty()) return f;
  if (!(voxel > 0) || !std::isfinite(voxel)) return Fail("distance field needs a positive voxel size");

  // Index space starts at the box's corner, so far-away models keep small voxel coordinates.
  auto xf = openvdb::math::Transform::createLinearTransform(voxel);
  xf->postTranslate(openvdb::Vec3d(box.Min[0], box.Min[1], box.Min[2]));
  const float inBand = interiorBand > 0 ? float(interiorBand / voxel) + kExteriorVoxels
                                        : std::numeric_limits<float>::max();
  std::vector<openvdb::Vec4I> quads;
  auto impl = std::make_shared<Impl>();
  Interrupter irq(ctl);
  try {
    impl->grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(
        irq, *xf, points, tris, quads, kExteriorVoxels, inBand);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot build the distance field: ") + e.what());
  }
  // An interrupted conversion hands back the grid as far as it got.
  if (irq.Stopped()) return Fail(ErrCancelled());
  f.impl_ = std::move(impl);
  f.voxel_ = voxel;
  f.box_ = box;
  return f;
}

Field Field::Offset(double c) const {
  Field o = *this;
  o.shift_ -= c;
  for (int a = 0; a < 3; ++a) {
    o.box_.Min[a] -= c;
    o.box_.Max[a] += c;
  }
  return o;
}

Result<Field> Field::Intersect(const Gyroid& g, const Control& ctl) const {
  if (!impl_) return *this;
  TESSIVAR_TRY(ctl.Check());
  auto impl = std::make_shared<Impl>();
  Interrupter irq(ctl);
  try {
    impl->grid = impl_->grid->deepCopy();
    impl->grid->tree().voxelizeActiveTiles();
    TESSIVAR_TRY(ctl.Check());
    const openvdb::math::Transform& xf = impl->grid->transform();
    const float shift = float(shift_);
    // Once stopped, the remaining voxels are passed over: the grid is dropped anyway.
    openvdb::tools::foreach(impl->grid->beginValueOn(), [&](const openvdb::FloatGrid::ValueOnIter& it) {
      if (irq.wasInterrupted(-1)) return;
      const openvdb::Vec3d p = xf.indexToWorld(it.getCoord());
      it.setValue(std::max(*it + shift, float(g.Value(p.x(), p.y(), p.z()))));
    });
  } catch (const std::exception& e) {
    return Fail(std::string("cannot intersect the distance field: ") + e.what());
  }
  if (irq.Stopped()) return Fail(ErrCancelled());
  Field o = *this;
  o.impl_ = std::move(impl);
  o.shift_ = 0;
  return o;
}

uint64_t Field::ActiveSamples() const { return impl_ ? impl_->grid->activeVoxelCount() : 0; }

double Field::ValueAt(double x, double y, double z) const {
  if (!impl_) return HUGE_VAL;
  const auto& g = *impl_->grid;
  auto acc = g.getConstAccessor();
  const openvdb::Vec3d ip = g.transform().worldToIndex(openvdb::Vec3d(x, y, z));
  return openvdb::tools::BoxSampler::sample(acc, ip) + shift_;
}

// ---- rendering ----

std::string Renderer::Info() const {
  std::ostringstream os;
  os << "uniform marching cubes, " << cells_ << " cells along the longest side, voxel "
     << f_.Voxel() << " mm, " << f_.ActiveSamples() << " samples";
  return os.str();
}

Status Renderer::Render(Channel<TriangleBatch>& out, const Control& ctl) const {
  struct Closer {
    Channel<TriangleBatch>& c;
    ~Closer() { c.Close(); }
  } closer{out};
  if (f_.Empty()) return Ok();
  TESSIVAR_TRY(ctl.Check());
  const auto& grid = *f_.impl_->grid;
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  // The surface where the shifted value is zero, with no adaptive merging of cells.
  try {
    openvdb::tools::volumeToMesh(grid, points, tris, quads, -f_.shift_, 0.0);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot render the distance field: ") + e.what());
  }
  TESSIVAR_TRY(ctl.Check());
  auto at = [&](openvdb::Index32 i) {
    const openvdb::Vec3s& p = points[i];
    return Point3{double(p.x()), double(p.y()), double(p.z())};
  };
  TriangleBatch batch;
  batch.reserve(kRenderBatch);
  bool stopped = false;
  auto emit = [&](openvdb::Index32 a, openvdb::Index32 b, openvdb::Index32 c) {
    batch.push_back({at(a), at(b), at(c)});
    if (batch.size() == kRenderBatch) {
      out.Send(std::move(batch));
      batch = {};
      batch.reserve(kRenderBatch);
      stopped = ctl.Cancelled();
    }
  };
  // The library winds its polygons towards the negative side; ours face outwards.
  for (size_t i = 0; i < tris.size() && !stopped; ++i) emit(tris[i][0], tris[i][2], tris[i][1]);
  for (size_t i = 0; i < quads.size() && !stopped; ++i) {
    emit(quads[i][0], quads[i][2], quads[i][1]);
    emit(quads[i][0], quads[i][3], quads[i][2]);
  }
  if (stopped) return Fail(ErrCancelled());
  if (!batch.empty()) out.Send(std::move(batch));
  return Ok();
}

namespace {

// The consumer of one rendering: appends each received triangle's corners to the vertex list
// until the queue closes. The list belongs to the task until Wait returns.
class VertexWriter {
 public:
  explicit VertexWriter(std::vector<tri::Vertex>& vertices)
      : task_([this, &vertices] {
          while (auto batch = q_.Recv()) {
            if (failed_) continue;  // keep taking batches so that the renderer never blocks
            try {
              for (const Triangle& t : *batch)
                for (const Point3* p : {&t.A, &t.B, &t.C})
                  vertices.push_back({float((*p)[0]), float((*p)[1]), float((*p)[2])});
            } catch (const std::exception&) {
              failed_ = true;  // out of memory: no exception may leave the task
              vertices.clear();
            }
          }
        }) {}
  ~VertexWriter() { Wait(); }
  Channel<TriangleBatch>& Queue() { return q_; }
  // After Wait: whether the consumer could not keep the vertices.
  bool Failed() const { return failed_; }
  // The completion latch: returns once the consumer has taken everything.
  void Wait() {
    q_.Close();
    if (task_.joinable()) task_.join();
  }

 private:
  Channel<TriangleBatch> q_{0};
  bool failed_ = false;  // the task's own until Wait returns
  std::thread task_;
};

}  // namespace

Result<mesh::Mesh> Mesh(const Field& f, const Renderer& r, const Control& ctl) {
  (void)f;  // the renderer holds the field it renders
  mlog::Add("manipulate", mlog::kNotice, "preparing mesh, info:", r.Info());
  std::vector<tri::Vertex> vertices;
  {
    VertexWriter writer(vertices);
    const Status st = r.Render(writer.Queue(), ctl);
    writer.Wait();
    if (!st) return Fail(st.error());
    if (writer.Failed()) return Fail("cannot keep the rendered triangles: out of memory");
  }
  TESSIVAR_TRY(ctl.Check());
  return manipulate::MeshFromVertices(vertices);
}

}  // namespace tessivar::sdf
