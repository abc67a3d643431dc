/*
 * Writes zip archives onto an Output and reads them back from memory. All writing goes through one
 * streaming writer, whose finish result is kept so that an explicit Finish and the destructor can
 * both run. AddLayerMembers deflates layers in tasks and feeds them to the same archive. Reading
 * loads the bytes, opens them as an archive and indexes the members by name for Read.
 */
#include "vatpress/zip.hpp"

namespace tessivar::vatpress {

// The writer keeps a reference to out, so out must outlive this object: even the destructor may
// still write to it.
ZipOut::ZipOut(Output& out, int level)
    : level_(level),
      zip_(std::make_unique<compress::ZipWriter>(
          [&out](const char* data, size_t n) { return out.Write(data, n); }, level, 1 << 20)) {}

ZipOut::~ZipOut() { (void)Finish(); }

compress::ZipMember ZipOut::member(std::string_view name) const {
  compress::ZipMember m;
  m.name = std::string(name);
  return m;
}

Status ZipOut::Add(std::string_view name, std::string_view data) {
  TESSIVAR_TRY(zip_->Begin(member(name)));
  TESSIVAR_TRY(zip_->Write(data.data(), data.size()));
  return zip_->End();
}

Status ZipOut::AddDeflated(std::string_view name, const compress::DeflatedData& d) {
  return zip_->AddDeflated(member(name), d);
}

Status ZipOut::Begin(std::string_view name) { return zip_->Begin(member(name)); }

Status ZipOut::Write(std::string_view data) { return zip_->Write(data.data(), data.size()); }

Status ZipOut::Finish() {
  if (!finished_) {
    // Set before the call, so a failed finish is not tried again, neither by a second Finish nor
    // by the destructor.
    finished_ = true;
    finish_ = zip_->Finish();
  }
  return finish_;
}

Status AddLayerMembers(ZipOut& zip, int64_t layers,
                       const std::function<Result<LayerMember>(int64_t)>& make, RunOptions opt) {
  struct Ready {
    std::string name;
    compress::DeflatedData data;
  };
  const int level = zip.Level();
  return WithOrderedLayers<Ready>(
      layers,
      [&](int64_t i) -> Result<Ready> {
        auto m = make(i);
        if (!m) return m.error();
        auto d = compress::DeflateForZip(m->Data, level);
        if (!d) return d.error();
        return Ready{std::move(m->Name), std::move(*d)};
      },
      [&](int64_t, Ready& r) { return zip.AddDeflated(r.name, r.data); }, opt);
}

Result<ZipIn> ZipIn::Open(const Input& in, int64_t size) {
  auto data = ReadAll(in, size);
  if (!data) return data.error();
  return FromBytes(std::move(*data));
}

Result<ZipIn> ZipIn::FromBytes(std::string data) {
  ZipIn z;
  // The bytes reach their final shared place before the archive opens on them; copies of this
  // object share both, so that place stays valid.
  z.data_ = std::make_shared<const std::string>(std::move(data));
  auto a = unzip::Archive::FromBytes(*z.data_);
  if (!a) return a.error();
  z.zip_ = std::make_shared<unzip::Archive>(std::move(*a));
  const auto& members = z.zip_->Members();
  // Members named a, b, a give a = 2 and b = 1, while Names still lists a twice.
  for (size_t i = 0; i < members.size(); ++i) z.byName_[members[i].Name] = i;
  return z;
}

Result<std::string> ZipIn::Read(const std::string& name, uint64_t limit) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return Fail(ErrorKind::kBadInput, name + ": Missing from archive");
  auto r = zip_->ReadAll(zip_->Members()[it->second], limit);
  if (!r) return Error::Wrap(name + ": ", r.error());
  return r;
}

std::vector<std::string> ZipIn::Names() const {
  std::vector<std::string> out;
  for (const auto& m : zip_->Members()) out.push_back(m.Name);
  return out;
}

}  // namespace tessivar::vatpress
