/*
 * Describes print profiles to the field tables, derives colours and resolutions from them, and
 * keeps the profile list with its file. Init loads the list, remembers the path and converts older
 * settings; Add, Update and Delete then change the list and write all of it back to that path.
 * SetProfile changes memory only, so its entry reaches the file with the next Save. Profile and
 * Array hand out copies, so edits to them do not touch the list until they are passed to Update.
 */
#include "records/profile/profile.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/store.hpp"
#include "records/host/host.hpp"

namespace tessivar::profile {

// Registers a member under its own C++ name, so renaming a member renames the field too. T must be
// defined wherever the macro is used.
#define F(name) .Add(#name, &T::name)

// The channels are separated by spaces: opaque white gives "{255 255 255 255}".
std::string ColorText(const RGBA& c) {
  return "{" + std::to_string(c.R) + " " + std::to_string(c.G) + " " + std::to_string(c.B) + " " +
         std::to_string(c.A) + "}";
}

const field::Table<RGBA>& RGBA::Fields() {
  using T = RGBA;
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // safe between threads. The other tables work the same way.
  static const field::Table<T> t = field::Table<T>() F(R) F(G) F(B) F(A);
  return t;
}

const field::Table<UserDefined>& UserDefined::Fields() {
  using T = UserDefined;
  static const field::Table<T> t = field::Table<T>() F(ZStepWait) F(LiftSpeed) F(RetractSpeed)
      F(TopWait) F(WaitHeight) F(CureTime) F(WaitBeforePrint) F(WaitAfterPrint)
          F(SupportCureTime) F(SupportLayerNumber);
  return t;
}

const field::Table<SliceOptions>& SliceOptions::Fields() {
  using T = SliceOptions;
  // Older settings such as ElephantWall stay listed beside successors such as ElephantBorder,
  // because Migrate can convert only what was loaded.
  static const field::Table<T> t =
      field::Table<T>() F(AdaptSlicing) F(AdaptSlicingMin) F(AdaptSlicingMax) F(SupportOffset)
      F(Offset) F(FillColor) F(BlankColor) F(DimAmount) F(DimWall) F(DimBorder) F(DimSkip)
      F(PixelDiming) F(HatchingType) F(ElephantMidExposure) F(ElephantType) F(ElephantAmount)
      F(ElephantWall) F(ElephantBorder) F(ElephantThickness) F(ElephantLayers) F(HatchingWall)
      F(HatchingGap) F(HatchingOuterWall) F(HatchingTopCap) F(HatchingBottomCap)
      F(HatchingBorder) F(HatchingSpace) F(HatchingOuter) F(HatchingTop) F(HatchingBottom)
      F(MultiCureGap) F(AntiAliasThreshold) F(AntiAlias) F(AntiAlias3D) F(ImageRotate)
      F(IgnoreMask) F(XYRes) F(YRes) F(ZResPerc);
  return t;
}

const field::Table<CodeOptions>& CodeOptions::Fields() {
  using T = CodeOptions;
  static const field::Table<T> t = field::Table<T>() F(DynamicCureTime) F(DynamicSpeed)
      F(DynamicRetractSpeed) F(ShieldBeforeLayer) F(ShieldAfterLayer) F(ShieldDuringCure)
          F(ShieldStart) F(ShieldResume) F(ShieldFinish) F(LaserCode) F(ShutterOpenGcode)
              F(ShutterCloseGcode);
  return t;
}

const field::Table<DetectionCodes>& DetectionCodes::Fields() {
  using T = DetectionCodes;
  static const field::Table<T> t = field::Table<T>() F(SeparationDetection)
      F(ResinLevelDetection) F(AutoLevelDetection) F(CrashDetection) F(DynamicWait);
  return t;
}

const field::Table<DirectControl>& DirectControl::Fields() {
  using T = DirectControl;
  static const field::Table<T> t = field::Table<T>() F(SlowSectionHeight) F(SlowSectionStepWait);
  return t;
}

const field::Table<Deprecated>& Deprecated::Fields() {
  using T = Deprecated;
  static const field::Table<T> t = field::Table<T>() F(JumpPerLayer) F(DynamicWaitAfterLift)
      F(DynamicLift) F(JumpHeight) F(LowQualityCureTime) F(LowQualitySkipPerLayer) F(XYResPerc);
  return t;
}

const field::Table<Struct>& Struct::Fields() {
  using T = Struct;
  // Only the members of Struct itself are listed here. A new option belongs in the table of its
  // own group, which Embed then brings in.
  static const field::Table<T> t =
      field::Table<T>() F(ResinID) F(ProfileID) F(Title) F(Desc) F(Color) F(ResinPrice)
      F(OptimumTemperature) F(Depth) F(SupportTopWait) F(SupportWaitHeight) F(SupportDepth)
      F(SupportWaitBeforePrint) F(SupportWaitAfterPrint) F(TransitionalLayer) F(Updated)
      F(ManufacturerLock) F(CustomValues) F(Type)
      .Embed(UserDefined::Fields())
      .Embed(SliceOptions::Fields())
      .Embed(CodeOptions::Fields())
      .Embed(DetectionCodes::Fields())
      .Embed(DirectControl::Fields())
      .Embed(Deprecated::Fields());
  return t;
}

#undef F

namespace {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  // Without this return, an all-blank text would pass npos to substr, which throws.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

int64_t unixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Percentage correction of a size: a correction of -100 % would divide by zero and gives 0.
double corrected(double base, double perc) {
  // On this build a negative percentage counts as positive: -5 divides by 1.05 here and by 0.95
  // elsewhere.
  if (perc < 0 && host::Current()->Build() == "quendrix") perc = -perc;
  // The base is divided, so a positive percentage shrinks it: 105 with 5 % gives 105 / 1.05 = 100.
  const double div = 1 + perc / 100;
  if (div == 0) return 0;
  return base / div;
}

void correctColor(Struct& p) {
  // Equal texts, two empty ones included, are cleared so that the defaults below give white on
  // black. Only the text is compared: "#fff" and "#ffffff" count as different.
  if (p.FillColor == p.BlankColor) {
    p.FillColor.clear();
    p.BlankColor.clear();
  }
  if (trim(p.FillColor).empty()) p.FillColor = "#ffffff";
  if (trim(p.BlankColor).empty()) p.BlankColor = "#000000";
}

}  // namespace

std::tuple<uint8_t, uint8_t, uint8_t> StrToRGB(std::string_view text) {
  // Channels that are never read keep 255, so text without "#" is white and "#12" gives (18, 255,
  // 255).
  uint8_t ch[3] = {255, 255, 255};
  if (text.empty() || text[0] != '#') return {ch[0], ch[1], ch[2]};
  // "#rgb" doubles each digit ("#fff" is white); any other length reads two digits a channel.
  const bool shortForm = text.size() == 4;
  const size_t width = shortForm ? 1 : 2;
  size_t i = 1;
  for (int c = 0; c < 3; ++c) {
    // Blanks and digits both count against the channel's width, so "# a0b0c" gives (10, 11, 12).
    size_t used = 0;
    while (used < width && i < text.size() && text[i] == ' ') ++i, ++used;
    int v = 0, digits = 0;
    while (used < width && i < text.size() && HexDigit(text[i]) >= 0) {
      v = v * 16 + HexDigit(text[i]);
      ++i, ++used, ++digits;
    }
    // A character that is no hex digit at the start of a channel ends the reading: "#12zz56" gives
    // (18, 255, 255).
    if (digits == 0) break;
    // Multiplying by 17 doubles a digit, as 16 * d + d: "#08f" gives (0, 136, 255).
    ch[c] = uint8_t(shortForm ? v * 17 : v);
  }
  return {ch[0], ch[1], ch[2]};
}

// Reads the stored text as it is; the reset of equal colours is applied only by Profile.
RGBA Struct::FillRGB() const {
  std::string s = trim(FillColor);
  if (s.empty()) s = "#ffffff";
  auto [r, g, b] = StrToRGB(s);
  return {r, g, b, 255};
}

RGBA Struct::BlankRGB() const {
  std::string s = trim(BlankColor);
  // The default must be set before parsing, since StrToRGB turns empty text into white.
  if (s.empty()) s = "#000000";
  auto [r, g, b] = StrToRGB(s);
  return {r, g, b, 255};
}

// The first positive value wins: the override, returned uncorrected, then XYRes, then the
// machine's value. With only a machine value of 50 and XYResPerc at 25 the result is 50 / 1.25 =
// 40.
double Struct::HRes(double machine, double override) const {
  if (override > 0) return override;
  return corrected(XYRes > 0 ? XYRes : machine, XYResPerc);
}

double Struct::VRes(double machine, double machineY, double override) const {
  if (override > 0) return override;
  // A machine without its own vertical value falls back to the general one, so square pixels need
  // just one number.
  const double base = YRes > 0 ? YRes : machineY > 0 ? machineY : machine;
  return corrected(base, XYResPerc);
}

// Layer thickness has its own percentage, so correcting the pixel size leaves it alone.
double Struct::ZRes(double override) const {
  if (override > 0) return override;
  return corrected(Depth, ZResPerc);
}

void Struct::Migrate() {
  // A newer field is filled only while it is 0, so a value already set is kept and a second run
  // changes nothing. The legacy field stays, so a newer field put back to 0 is filled again at the
  // next run.
  auto up = [](int64_t legacy, float& newer, float div) {
    if (legacy > 0 && newer == 0) newer = float(legacy) / div;
  };
  up(ElephantWall, ElephantBorder, 5);
  up(DimWall, DimBorder, 5);
  // The division is done in float, so fractions survive: ElephantLayers 5 gives an
  // ElephantThickness of 0.5.
  up(ElephantLayers, ElephantThickness, 10);
  up(HatchingWall, HatchingBorder, 10);
  up(HatchingGap, HatchingSpace, 10);
  up(HatchingOuterWall, HatchingOuter, 10);
  up(HatchingTopCap, HatchingTop, 10);
  up(HatchingBottomCap, HatchingBottom, 10);
}

const Error& ErrSameID() {
  static const Error e = Error::Sentinel("a profile with the same ID already exists");
  return e;
}

void ProfilesStruct::Init(const std::string& path) {
  // The reader fills what it could; a file that cannot be read leaves the list alone.
  Status st = field::LoadFile(path, List);
  // Set before the load result is checked, so later saves have their path even after a failed
  // load.
  path_ = path;
  if (!st) {
    mlog::Add("Config", mlog::kError, st.error());
    // Migrates in memory without saving, so a file that could not be read is not overwritten here.
    migrateAll();
    return;
  }
  Migrate();
}

// Writes the complete list each time and relies on Init having set the path.
void ProfilesStruct::Save() const { field::SaveFile(path_, List, field::Empty::kArray); }

namespace {
// The smallest positive ID none of ids uses: the next ID once the largest possible one is taken
// (an absurd stored or sent ID), where the largest plus one would overflow.
int64_t smallestFreeID(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  // After sorting, one pass finds the first gap: 1, 2, 4 gives 3. Zero, negative and repeated IDs
  // are below want and are passed over.
  int64_t want = 1;
  for (int64_t id : ids)
    if (id == want) ++want;
    else if (id > want) break;
  return want;
}
}  // namespace

void ProfilesStruct::Add(Struct& p) {
  p.Updated = uint64_t(unixNow());
  // Counting starts from the ID that p brought, so the new one lies above it and every listed ID:
  // 12 against a highest of 7 becomes 13. The caller sees the new ID in p.
  int64_t id = p.ProfileID;
  for (const Struct& q : List) id = std::max(id, q.ProfileID);
  if (id < INT64_MAX) {
    p.ProfileID = id + 1;
  } else {
    // Only listed IDs count as used; the one p brought is being replaced.
    std::vector<int64_t> used;
    for (const Struct& q : List) used.push_back(q.ProfileID);
    p.ProfileID = smallestFreeID(std::move(used));
  }
  List.push_back(p);
  Save();
}

void ProfilesStruct::Update(Struct& p) {
  p.Updated = uint64_t(unixNow());
  // ID 0 stands for a new profile. Add numbers and saves it, so returning here avoids a second
  // save.
  if (p.ProfileID == 0) {
    Add(p);
    return;
  }
  auto it = std::find_if(List.begin(), List.end(),
                         [&](const Struct& q) { return q.ProfileID == p.ProfileID; });
  if (it == List.end()) {
    // An id the list does not know is kept rather than dropped.
    List.push_back(p);
  } else {
    // The stored custom values are moved out before the assignment overwrites them. An update
    // without any keeps them in the list, while the caller's p is not filled in.
    StringMap old = std::move(it->CustomValues);
    *it = p;
    if (!p.CustomValues) it->CustomValues = std::move(old);
  }
  Save();
}

Status ProfilesStruct::SetProfile(const Struct& p) {
  // Unlike Update, a known ID is refused and the listed entry stays as it was. A new entry keeps
  // the ID and Updated value it came with.
  for (const Struct& q : List) {
    if (q.ProfileID == p.ProfileID) {
      mlog::Add("Config", mlog::kError, ErrSameID().Message());
      return ErrSameID();
    }
  }
  List.push_back(p);
  mlog::Add("Config", mlog::kNotice, "profiles count is: ", List.size());
  return Ok();
}

void ProfilesStruct::Delete(int64_t id) {
  auto it = std::find_if(List.begin(), List.end(),
                         [&](const Struct& q) { return q.ProfileID == id; });
  // An unknown ID leaves the list as it is, though the file is still rewritten.
  if (it != List.end()) List.erase(it);
  Save();
}

Struct ProfilesStruct::Profile(int64_t id) const {
  for (const Struct& q : List) {
    if (q.ProfileID == id) {
      // Colours are corrected on the copy, so the list keeps the texts as they were entered.
      Struct copy = q;
      correctColor(copy);
      return copy;
    }
  }
  // An unknown ID gives a default record, not an error.
  return Struct{};
}

std::vector<Struct> ProfilesStruct::Array() const {
  std::vector<Struct> out = List;
  // Profiles with equal titles keep their list order. Titles are compared byte by byte, so "Z"
  // comes before "a".
  std::stable_sort(out.begin(), out.end(),
                   [](const Struct& a, const Struct& b) { return a.Title < b.Title; });
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> ProfilesStruct::ListNames() const {
  // The two vectors run in parallel: the same index gives an ID and its title, in list order.
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const Struct& q : List) {
    out.first.push_back(std::to_string(q.ProfileID));
    out.second.push_back(q.Title);
  }
  return out;
}

// Kept apart from saving so that Init can convert the records without writing the file.
void ProfilesStruct::migrateAll() {
  for (Struct& p : List) p.Migrate();
}

void ProfilesStruct::Migrate() {
  migrateAll();
  Save();
}

}  // namespace tessivar::profile
