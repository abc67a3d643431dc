#include "tools/tight/tight.hpp"

#include <cmath>
#include <functional>
#include <ostream>

#include "core/mlog/mlog.hpp"

namespace tessivar::tight {

namespace {

// Writes "label... " and, when the returned function runs, the elapsed time and a line
// break; nothing without a console or a label.
std::function<void()> timed(std::ostream* out, const std::string& label) {
  if (!out || label.empty()) return [] {};
  *out << label << "... " << std::flush;
  const auto start = std::chrono::steady_clock::now();
  return [out, start] {
    *out << FormatDuration(std::chrono::steady_clock::now() - start) << '\n' << std::flush;
  };
}

// v in units of 10^-digits, with the trailing zeros of the fraction dropped.
std::string decimal(int64_t v, int digits) {
  const int64_t p = int64_t(std::pow(10, digits));
  std::string s = std::to_string(v / p);
  std::string frac = std::to_string(v % p);
  frac.insert(0, size_t(digits) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s += "." + frac;
  return s;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = ns == INT64_MIN ? INT64_MAX : -ns;
  }
  if (ns == 0) return "0s";
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + decimal(ns, 3) + "µs";
  if (ns < 1000000000) return sign + decimal(ns, 6) + "ms";
  const int64_t h = ns / 3600000000000, m = ns / 60000000000 % 60;
  const int64_t rest = ns % 60000000000;
  std::string s = sign;
  if (h > 0) s += std::to_string(h) + "h";
  if (h > 0 || m > 0) s += std::to_string(m) + "m";
  return s + decimal(rest, 9) + "s";
}

Result<pack::ToolMesh> Convert(const mesh::Mesh& m) {
  pack::ToolMesh out;
  const tri::Tris& t = *m.Tris;
  const size_t n = t.T.size() / 3;
  for (size_t k = 0; k < 3 * n; ++k)
    if (t.T[k] >= t.V.size())
      return Fail("triangle " + std::to_string(k / 3) + " names a vertex the mesh does not have");
  out.Triangles.reserve(n);
  auto wide = [](const tri::Vertex& v) { return pack::Vec{v.X, v.Y, v.Z}; };
  for (size_t i = 0; i < n; ++i) {
    pack::Triangle tr;
    tr.V1 = wide(t.V[t.T[3 * i]]);
    tr.V2 = wide(t.V[t.T[3 * i + 1]]);
    tr.V3 = wide(t.V[t.T[3 * i + 2]]);
    const pack::Vec nrm = tr.V2.Sub(tr.V1).Cross(tr.V3.Sub(tr.V1)).Normalize();
    tr.N1 = tr.N2 = tr.N3 = nrm;
    out.Triangles.push_back(tr);
  }
  return out;
}

Result<Tighter> NewTighter(std::vector<mesh::Mesh> meshes, std::vector<int64_t> counts,
                           Precision precision) {
  if (meshes.size() != counts.size())
    return Fail("mesh count must be consistent, " + std::to_string(meshes.size()) +
                " != " + std::to_string(counts.size()));
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] < 0)
      return Fail("copy count must not be negative, " + std::to_string(counts[i]) +
                  " for mesh " + std::to_string(i + 1));
  Tighter t;
  t.Meshes = std::move(meshes);
  t.Counts = std::move(counts);
  t.precision = precision;
  t.Mats.reserve(t.Counts.size());
  for (int64_t c : t.Counts) t.Mats.emplace_back(size_t(c));
  return t;
}

Status Tighter::RunPack(bool restricted, const Options& opt, const Control& ctl) {
  const uint64_t seed =
      opt.Seed ? *opt.Seed
               : uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  pack::Random rng(seed);
  pack::Model model(restricted);
  double volume = 0;
  for (size_t i = 0; i < Meshes.size(); ++i) {
    auto done = timed(opt.Console, "converting mesh");
    Result<pack::ToolMesh> conv = Convert(Meshes[i]);
    done();
    if (!conv)
      return Error::Wrap("could not pack mesh " + std::to_string(i + 1) + ": ", conv.error());
    pack::ToolMesh m = std::move(*conv);
    mlog::Add("tight", mlog::kNotice, "triangles number:", m.Triangles.size());
    volume += m.BoundingBox().Volume();
    done = timed(opt.Console, "building bvh tree");
    Status s = model.Add(std::move(m), kTreeDepth, Counts[i], rng);
    done();
    if (!s) return Error::Wrap("could not pack mesh " + std::to_string(i + 1) + ": ", s.error());
  }
  model.Deviation = 0.03125 * std::cbrt(volume);

  const int passes = precision == 1 ? 1 : precision == 2 ? 2 : precision == 3 ? 3 : 0;
  // Without a copy there is nothing to move: every list of Mats is empty already.
  if (model.Items.empty()) return Ok();
  double best = 1e9;
  for (int p = 0; p < passes; ++p) {
    TESSIVAR_TRY(ctl.Check());
    Result<pack::Model> r =
        pack::Anneal(model, opt.Steps, kMaxTemperature, kMinTemperature, rng, ctl, opt.Console);
    if (!r) return std::move(r).error();
    const double score = r->Volume() / r->MaxVolume;
    if (score < best) {
      ComposeOutput(*r);
      best = score;
    }
    model = std::move(*r);
    model.Reset(rng);
  }
  return Ok();
}

void Tighter::ComposeOutput(const pack::Model& model) {
  // With one copy every move is accepted and the copy wanders off; only the copies' relative
  // places matter, so the whole arrangement is centred on the plate.
  const pack::Box all = model.BoundingBox();
  const pack::Vec mid = all.Anchor({0.5, 0.5, 0});
  const pack::Vec shift{mid.X, mid.Y, 0};
  size_t k = 0;
  for (size_t i = 0; i < Counts.size(); ++i)
    for (int64_t j = 0; j < Counts[i]; ++j, ++k) {
      const pack::Item& it = model.Items[k];
      const pack::Matrix m = pack::Translate(it.Translation.Sub(shift))
                                 .Mul(model.Rotations[size_t(it.Rotation)]);
      tri::Matrix& o = Mats[i][size_t(j)];
      o = {float(m.X00), float(m.X01), float(m.X02), float(m.X03),
           float(m.X10), float(m.X11), float(m.X12), float(m.X13),
           float(m.X20), float(m.X21), float(m.X22), float(m.X23),
           float(m.X30), float(m.X31), float(m.X32), float(m.X33)};
    }
}

Result<std::vector<std::vector<tri::Matrix>>> PackTight(std::vector<mesh::Mesh> meshes,
                                                        std::vector<int64_t> counts,
                                                        Precision precision,
                                                        const Options& opt, const Control& ctl) {
  Result<Tighter> t = NewTighter(std::move(meshes), std::move(counts), precision);
  if (!t) return std::move(t).error();
  TESSIVAR_TRY(t->RunPack(true, opt, ctl));
  return std::move(t->Mats);
}

}  // namespace tessivar::tight
