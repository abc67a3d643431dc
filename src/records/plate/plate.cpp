/*
 * Keeps the list of plates in memory and on disk: one list file, and for each plate a folder with
 * plate.json, info.json, sources and images. A new or changed record goes through
 * PlatesStruct::Update, which lists it and ends in SavePlate, where the estimate is renewed,
 * plate.json written, the list sorted and its file saved. Select is the way back: it finds a
 * record and fills in its layer areas and rectangles. ListLock guards the list and is released
 * before calls that take it again. Init comes before Save, as it sets the path.
 */
#include "records/plate/plate.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "records/field/box.hpp"
#include "records/field/store.hpp"
#include "records/format/files.hpp"

namespace tessivar::plate {

namespace fs = std::filesystem;

namespace {

uint64_t unixNow() {
  using namespace std::chrono;
  return uint64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The smallest positive ID none of ids uses: the next ID once the largest possible one is taken
// (an absurd stored or sent ID), where the largest plus one would overflow.
int64_t smallestFreeID(std::vector<int64_t> ids) {
  // Sorted, the IDs can be walked once beside want: {1, 2, 4} moves want to 3, and 4 ends the
  // walk. Duplicates and IDs below 1 match neither test and are passed over.
  std::sort(ids.begin(), ids.end());
  int64_t want = 1;
  for (int64_t id : ids)
    if (id == want) ++want;
    else if (id > want) break;
  return want;
}

std::string platesDir(int64_t id) {
  return std::string("public") + kSep + "plates" + kSep + std::to_string(id);
}

// Removes every entry under dir whose name ends with suffix, except "3d.png".
tessivar::Status removeMatching(const std::string& dir, const std::string& suffix) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return Fail(ErrorKind::kNotFound, "lstat " + dir + ": no such file or directory");
  // Paths are gathered first, so the walk is over before this function starts to change the
  // folder.
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return SysError("open " + dir + ": ", ec.value());
  for (; it != end; it.increment(ec)) {
    if (ec) return SysError("walk " + dir + ": ", ec.value());
    const std::string name = it->path().filename().string();
    if (name != "3d.png" && endsWith(name, suffix)) found.push_back(it->path());
  }
  for (const fs::path& p : found) {
    fs::remove(p, ec);
    if (ec) return SysError("remove " + p.string() + ": ", ec.value());
  }
  return Ok();
}

}  // namespace

// One lock serves every list and the plate fields changed under it. std::shared_mutex is not
// recursive: a caller that holds it must not enter a method here that locks it again.
std::shared_mutex& ListLock() {
  static std::shared_mutex mu;
  return mu;
}

const field::Table<Rectangle>& Rectangle::Fields() {
  using T = Rectangle;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("x1", &T::X1)
                                       .Add("x2", &T::X2)
                                       .Add("y1", &T::Y1)
                                       .Add("y2", &T::Y2);
  return t;
}

#define F(name) .Add(#name, &T::name)

const field::Table<PlateStruct>& PlateStruct::Fields() {
  using T = PlateStruct;
  // FillAreas, Rectangles, CustomDir and Status are not part of the record's form.
  static const field::Table<T> t =
      field::Table<T>() F(PlateID) F(ProfileID) F(Profile) F(CreatedDate) F(StopLayers) F(Path)
      F(LowQualityLayerNumber) F(AutoCenter) F(Updated) F(LastPrint) F(PrintTime) F(PrintEst)
      F(ImageRotate) F(MaskEffect) F(XRes) F(YRes) F(ZRes) F(MultiCure) F(MultiThickness)
      F(CureTimes) F(DynamicThickness) F(Offset) F(OverHangs) F(Risky) F(IsFaulty) F(Repaired)
      F(FaultyLayers) F(Corrupted) F(TotalSolidArea) F(BlackoutData) F(LayersCount) F(Processed)
      F(Feedback) F(ReSliceNeeded) F(MultiMaterial) F(PrintID) F(MC)
      .Embed(field::BoxFields());
  return t;
}

#undef F

std::string PlateStruct::Dir() const { return CustomDir.empty() ? platesDir(PlateID) : CustomDir; }

std::string PlateStruct::Folder() const { return Dir() + kSep; }

std::string PlateStruct::Mkdir() const {
  const std::string dir = platesDir(PlateID);
  std::error_code ec;
  fs::create_directories(dir, ec);  // failure shows later, when files are written
  return dir;
}

void PlateStruct::Update() {
  if (PlateID == 0) return;
  {
    std::unique_lock lk(ListLock());
    Updated = unixNow();
  }
  field::SaveFile(Dir() + kSep + "plate.json", *this);
}

// Loads into a separate record, so a failed read leaves this one unchanged. This record wins over
// the file for the ID, the cure times, a non-zero ProfileID and a non-empty Path; its
// LowQualityLayerNumber and StopLayers are used only where the file has none.
tessivar::Status PlateStruct::UpdateFromJSON(const std::string& path) {
  const std::string file = path.empty() ? Dir() + kSep + "plate.json" : path;
  PlateStruct read;
  if (auto st = field::LoadFile(file, read); !st) return st;
  read.PlateID = PlateID;
  if (ProfileID != 0) read.ProfileID = ProfileID;
  if (!Path.empty()) read.Path = Path;
  read.CureTimes = CureTimes;
  if (read.LowQualityLayerNumber == 0) read.LowQualityLayerNumber = LowQualityLayerNumber;
  if (read.StopLayers.empty()) read.StopLayers = StopLayers;
  read.CustomDir.clear();
  *this = std::move(read);
  return Ok();
}

// The file is read without the lock, so the list stays usable meanwhile. Areas already loaded are
// kept; a plate with none tries the file again on each call.
void PlateStruct::LoadFillAreas() {
  {
    std::shared_lock lk(ListLock());
    if (!FillAreas.empty()) return;
  }
  std::vector<area::LayerInfo> read;
  (void)field::LoadFile(Dir() + kSep + "info.json", read);  // a missing file is normal
  if (read.empty()) return;
  std::unique_lock lk(ListLock());
  FillAreas = std::move(read);
}

tessivar::Status PlateStruct::SaveFillAreas(float thickness) {
  std::shared_lock lk(ListLock());
  float sum = 0;
  for (const auto& l : FillAreas) sum += l.TotalSolidArea;
  // Layers of 2000000 and 1000000 with thickness 0.05 give 0.05 * 3 = 0.15.
  TotalSolidArea = thickness * (sum / 1000000);
  // "info.json" is always an array, also for a plate without layers.
  return setting::Write(Dir() + kSep + "info.json", setting::WriteFn([&](json::Writer& w) {
                          field::Codec<decltype(FillAreas)>::Write(FillAreas, w, field::Empty::kArray);
                        }));
}

std::vector<std::string> PlateStruct::FileList(const std::string& suffix) const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(Dir(), fs::directory_options::skip_permission_denied, ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (endsWith(name, suffix)) names.push_back(name);
  }
  // Descending text order, in which "9.png" comes before "10.png".
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

tessivar::Status PlateStruct::RemoveCoverFiles() const { return removeMatching(Dir(), "blackout.png"); }

// Names ending in "blackout.png" match this suffix too and go with the rest.
tessivar::Status PlateStruct::RemoveImages() const { return removeMatching(Dir(), ".png"); }

std::pair<int64_t, bool> SourceExist(const std::string& kind, int64_t id) {
  return format::FileExists(platesDir(id) + kSep + "plate." + kind);
}

std::tuple<std::string, int64_t, bool> HasSource(int64_t id) {
  // The order decides when a folder holds several sources: with plate.stl and plate.obj the answer
  // is "stl".
  for (const char* kind : {"stl", "3mf", "slc", "svg", "obj", "kettcut", "mesh"}) {
    auto [size, ok] = SourceExist(kind, id);
    if (ok) return {kind, size, true};
  }
  return {"", 0, false};
}

// ---- the list ----

void PlatesStruct::Init(const std::string& path, int64_t corruptedID) {
  path_ = path;
  std::vector<PlatePtr> read;
  // A list file that cannot be read leaves the list as it was.
  if (field::LoadFile(path, read)) {
    // A null entry in the file is no plate.
    read.erase(std::remove(read.begin(), read.end(), nullptr), read.end());
    std::unique_lock lk(ListLock());
    List = std::move(read);
  }
  if (corruptedID != 0) {
    PlatePtr p = Select(corruptedID);
    p->Corrupted = true;
    // Counted as processed, a corrupted plate is passed over by FirstPendingPlate.
    p->Processed = true;
  }
}

void PlatesStruct::Save() const {
  std::shared_lock lk(ListLock());
  field::SaveFile(path_, List, field::Empty::kArray);
}

// Highest ID first. The caller holds ListLock exclusively.
void PlatesStruct::sortLocked() {
  std::stable_sort(List.begin(), List.end(),
                   [](const PlatePtr& a, const PlatePtr& b) { return b->PlateID < a->PlateID; });
}

// The estimate comes first, so that plate.json and the list file both carry it. The lock is
// released before Save, which takes it again.
void PlatesStruct::SavePlate(int64_t id) {
  PlatePtr p = Select(id);
  PlateTimeEstimate(id);
  p->Update();
  {
    std::unique_lock lk(ListLock());
    sortLocked();
  }
  Save();
}

int64_t PlatesStruct::NewID() const {
  std::shared_lock lk(ListLock());
  int64_t id = 0;
  for (const auto& p : List) id = std::max(id, p->PlateID);
  if (id < INT64_MAX) return id + 1;
  std::vector<int64_t> used;
  for (const auto& p : List) used.push_back(p->PlateID);
  return smallestFreeID(std::move(used));
}

int64_t PlatesStruct::Add(const PlatePtr& p, int64_t layerCount, bool keepID) {
  if (p->PlateID <= 0 && !keepID) p->PlateID = NewID();
  return Update(p, layerCount);
}

int64_t PlatesStruct::Update(const PlatePtr& p, int64_t layerCount) {
  p->Mkdir();
  p->LayersCount = layerCount;
  // The date is set before the record is shared, so no reader of the list ever sees 0.
  if (p->CreatedDate == 0) p->CreatedDate = unixNow();
  {
    std::unique_lock lk(ListLock());
    // A listed record with the same ID is overwritten in place rather than swapped, so tasks that
    // hold its pointer see the new values.
    auto it = std::find_if(List.begin(), List.end(),
                           [&](const PlatePtr& q) { return q->PlateID == p->PlateID; });
    if (it == List.end()) {
      List.push_back(p);
    } else if (it->get() != p.get()) {
      **it = *p;
    }
  }
  p->Update();
  SavePlate(p->PlateID);
  return p->PlateID;
}

PlatePtr PlatesStruct::New(int64_t layerCount) {
  auto p = std::make_shared<PlateStruct>();
  Add(p, layerCount, false);
  return p;
}

void PlatesStruct::Delete(int64_t id) {
  bool removed = false;
  {
    std::unique_lock lk(ListLock());
    auto it = std::find_if(List.begin(), List.end(),
                           [&](const PlatePtr& q) { return q->PlateID == id; });
    if (it != List.end()) {
      List.erase(it);
      removed = true;
    }
  }
  if (removed) {
    std::error_code ec;
    // Runs outside the lock, as removing a folder can take long. An ID that was not listed keeps
    // its folder, and a failure is ignored.
    fs::remove_all(Path(id), ec);
  }
  // The ID is no longer listed, so Select makes a fresh record here; the call serves to sort and
  // save the list that is left.
  SavePlate(id);
}

void PlatesStruct::DeleteAll() {
  // The IDs are copied first because Delete locks the list and erases from it.
  std::vector<int64_t> ids;
  {
    std::shared_lock lk(ListLock());
    for (auto it = List.rbegin(); it != List.rend(); ++it) ids.push_back((*it)->PlateID);
  }
  for (int64_t id : ids) Delete(id);
}

// Never returns null: an unlisted ID gives a fresh record that is not put in the list, so changes
// to it do not reach Save. A listed record is shared, not copied.
PlatePtr PlatesStruct::Select(int64_t id) const {
  PlatePtr p;
  {
    std::shared_lock lk(ListLock());
    for (const auto& q : List)
      if (q->PlateID == id) {
        p = q;
        break;
      }
  }
  if (!p) p = std::make_shared<PlateStruct>();
  p->LoadFillAreas();
  if (!p->BlackoutData.empty()) {
    RectangleStruct r;
    // Two tasks may select the same listed plate: set its rectangles under the list lock.
    if (field::FromJson(r, p->BlackoutData)) {
      std::unique_lock lk(ListLock());
      p->Rectangles = std::move(r);
    }
  }
  return p;
}

PlateStruct PlatesStruct::Load(int64_t id) const { return *Select(id); }

std::string PlatesStruct::Path(int64_t id) { return "public/plates/" + std::to_string(id) + "/"; }

std::pair<std::vector<std::string>, std::vector<std::string>> PlatesStruct::ListNames() const {
  std::shared_lock lk(ListLock());
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : List) {
    out.first.push_back(std::to_string(p->PlateID));
    out.second.push_back(p->Path);
  }
  return out;
}

void PlatesStruct::TagSliceAll() {
  {
    std::unique_lock lk(ListLock());
    for (auto& p : List) p->ReSliceNeeded = true;
  }
  Save();
}

void PlatesStruct::TagSliceProfile(int64_t profileID) {
  {
    std::unique_lock lk(ListLock());
    for (auto& p : List)
      if (p->ProfileID == profileID) p->ReSliceNeeded = true;
  }
  Save();
}

// IDs that are not listed do not count against the answer, and an empty ids gives true.
bool PlatesStruct::IsSliced(const std::vector<int64_t>& ids) const {
  std::shared_lock lk(ListLock());
  for (int64_t id : ids)
    for (const auto& p : List)
      if (p->PlateID == id && !p->Processed) return false;
  return true;
}

// Searches in list order and returns 0 if no plate waits. HasSource looks on disk, so it is asked
// only about plates not yet processed.
int64_t PlatesStruct::FirstPendingPlate() const {
  std::shared_lock lk(ListLock());
  for (const auto& p : List)
    if (!p->Processed && std::get<2>(HasSource(p->PlateID))) return p->PlateID;
  return 0;
}

std::pair<std::vector<uint64_t>, std::map<uint64_t, int64_t>> PlatesStruct::similarPlates(
    int64_t profileID) const {
  std::pair<std::vector<uint64_t>, std::map<uint64_t, int64_t>> out;
  {
    std::shared_lock lk(ListLock());
    for (const auto& p : List) {
      if (p->ProfileID != profileID || p->PrintTime <= 0 || p->MC.Count != 0) continue;
      out.first.push_back(p->LastPrint);
      // Two plates with the same LastPrint leave that time in the vector twice, but the map keeps
      // the later one's ID.
      out.second[p->LastPrint] = p->PlateID;
    }
  }
  std::sort(out.first.begin(), out.first.end(), std::greater<>());
  return out;
}

// Draws a line through the two latest prints with different layer counts and reads it at layers.
// Prints of 100 layers in 1000 and 200 layers in 1800 give a slope of 8, so 300 layers take 1000 +
// 8 * 200 = 2600. A result of 0 means no estimate.
int64_t PlatesStruct::estimateUsingPast(int64_t profileID, int64_t layers) const {
  auto [times, ids] = similarPlates(profileID);
  if (times.size() < 2) return 0;
  int64_t held = 0, l1 = 0, t1 = 0, l2 = 0, t2 = 0;
  bool second = false;
  for (uint64_t t : times) {
    PlatePtr p = Select(ids[t]);
    // held starts at 0, so plates without layers are skipped at first. A repeated count is skipped
    // too, which keeps l1 - l2 from being 0 below.
    if (p->LayersCount == held) continue;
    if (held <= 0) {
      l1 = p->LayersCount;
      t1 = p->PrintTime;
      held = p->LayersCount;
    } else {
      l2 = p->LayersCount;
      t2 = p->PrintTime;
      second = true;
      break;
    }
  }
  if (!second || l1 == 0 || l2 == 0) return 0;
  const int64_t per1 = t1 / l1, per2 = t2 / l2;
  // Absurd stored values (huge or negative layer counts): the differences are taken wide, as
  // int64 they would overflow.
  const __int128 perGap = __int128(per1) - per2;
  // The times per layer may differ by up to half of the newer print's: 10 against 9 passes, 10
  // against 4 gives 12 > 10 and no estimate.
  if (2 * double(perGap < 0 ? -perGap : perGap) > double(per1)) return 0;
  const int64_t slope = int64_t((__int128(t1) - t2) / (__int128(l1) - l2));
  // Saturate rather than overflow on absurd stored values.
  const __int128 est = __int128(t1) + __int128(slope) * (__int128(layers) - l1);
  if (est > INT64_MAX) return INT64_MAX;
  if (est < INT64_MIN) return INT64_MIN;
  return int64_t(est);
}

int64_t PlatesStruct::TimeEstimate(int64_t profileID, int64_t layers, int64_t copies) const {
  if (copies > 0) return 0;
  const int64_t est = estimateUsingPast(profileID, layers);
  // A falling line can end below zero; that too is reported as no estimate.
  return est > 0 ? est : 0;
}

void PlatesStruct::PlateTimeEstimate(int64_t id) {
  PlatePtr p = Select(id);
  // The plate's own print time stands only until past prints yield an estimate, which replaces it
  // below. With MC.Count above 0 it stays.
  if (p->PrintTime > 0) p->PrintEst = p->PrintTime;
  if (p->MC.Count <= 0) {
    const int64_t est = estimateUsingPast(p->ProfileID, p->LayersCount);
    if (est > 0) p->PrintEst = est;
  }
}

}  // namespace tessivar::plate
