#include "records/machine/machine.hpp"

#include <charconv>
#include <chrono>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/store.hpp"
#include "records/host/host.hpp"

namespace tessivar::machine {

#define F(name) .Add(#name, &T::name)

std::string ConfigSlicerOptions::MonoMode() const {
  switch (DisplayController) {
    case DisplayControllerMode::k3bit: return "3bit";
    case DisplayControllerMode::kMonoBGRA: return "BGRA8888";
    default: return "RGBA8888";
  }
}

const field::Table<ConfigSlicerOptions>& ConfigSlicerOptions::Fields() {
  using T = ConfigSlicerOptions;
  static const field::Table<T> t = field::Table<T>() F(PreviewWidth) F(PreviewHeight)
      F(AreaPaddingTop) F(AreaPaddingBottom) F(AreaPaddingLeft) F(AreaPaddingRight)
          F(BarrelFactor) F(BarrelX) F(BarrelY) F(ImageMirror) F(DisplayController)
              F(LightOutputFormula);
  return t;
}

const field::Table<Configuration>& Configuration::Fields() {
  using T = Configuration;
  static const field::Table<T> t =
      field::Table<T>()
      // Identity and interface
      F(Name) F(Lang) F(Email) F(WiFiCountry) F(PrinterID) F(Port) F(ViewMode) F(PrinterType)
      // Pins
      F(ZAxisPin) F(DirectionPin) F(ReverseDirectionPin) F(LimitPin) F(LimitPinB)
      F(LimitPinMode) F(LimitPinReset) F(WaitPin) F(EnablePin) F(EnablePinState)
      F(EnablePinMode) F(FaultPin) F(FaultPinState)
      // Shutter
      F(ShutterPin) F(ShutterType) F(ShutterMode) F(ShutterOpen) F(ShutterClose)
      F(ShutterOpenGcode) F(ShutterCloseGcode) F(ShutterSignalLength)
      // Fan
      F(FanOnGcode) F(FanOffGcode)
      // Motion
      F(MaxSpeed) F(MinSpeed) F(StartupSpeed) F(StopPositionMm) F(ResinDistanceMm)
      F(ZAxisHeight) F(MotorDegree) F(MicroStep) F(LeadscrewPitch)
      // Character display
      F(LCDType) F(LCDAddress) F(LCDPath)
      // Controller board
      F(ShieldType) F(ShieldEncoding) F(ShieldI2CAddress) F(ShieldUSBAddress) F(ShieldSpeed)
      F(ShieldBootup) F(ShieldShutdown) F(ShieldStart) F(ShieldResume) F(ShieldPause)
      F(ShieldUnpause) F(ShieldFinish) F(ShieldForceStop) F(ShieldAxisMode)
      F(ShieldPositioning)
      // Code snippets
      F(PrinterCheck) F(ManualMoveGcode) F(TopGcode) F(BottomGcode) F(CalibrationGcode)
      F(UpgradeGcode) F(CureGcode)
      // Camera
      F(CameraFrequency) F(CameraStore) F(CameraCommand) F(ShutdownPin)
      // Screen
      F(ProjectorWidth) F(ProjectorHeight) F(ProjectorType) F(ProjectorPowerCycle)
      F(ProjectorSpeed) F(ProjectorAddress) F(ProjectorOn) F(ProjectorOff)
      F(ProjectorLampQuery) F(ProjectorLampEffect) F(ProjectorOnSyscall)
      F(ProjectorOffSyscall) F(ProjectorWarmup)
      // Vat, display output, resolution
      F(VatWidth) F(VatHeight) F(FBPath) F(DispConn) F(XYRes) F(YRes)
      // Miscellaneous
      F(Mute) F(DisplayID) F(DefaultProfile) F(SpeedFormula) F(RemoteSlicer)
      // Pressure sensor, scale
      F(PressureType) F(PressureAddress) F(PressureSpeed) F(PressureRegex) F(PressureDebug)
      F(ScaleClockPin) F(ScaleDataPin) F(OpenScaleAddress)
      // Further settings
      F(BoardParser) F(Theme) F(CustomValues) F(AutoSlice) F(PreviewGenerate)
      F(USBDisplayAddress) F(USBDisplayBaud) F(UUID) F(SlicerExportFormat)
      .Embed(ConfigSlicerOptions::Fields());
  return t;
}

double Configuration::ZPulseSize() const {
  return 1000 * LeadscrewPitch * MotorDegree / (360 * MicroStep);
}

// A MicroStep of 0 makes the pulse size infinite (or NaN): the conversions saturate instead
// of being undefined.
int32_t Configuration::ZAxisHeightMicron() const {
  return SaturatingCast<int32_t>(double(ZAxisHeight) * ZPulseSize());
}

std::tuple<double, double, double> Configuration::PlatformSize() const {
  const double x = double(ProjectorWidth) / 1000 * XYRes;
  const double y = double(ProjectorHeight) / 1000 * (YRes != 0 ? YRes : XYRes);
  const double z = double(SaturatingCast<int32_t>(ZPulseSize() * double(ZAxisHeight))) / 1000;
  return {x, y, z};
}

int32_t Configuration::ResinMicron() const {
  return SaturatingCast<int32_t>(1000 * ResinDistanceMm);
}

int32_t Configuration::MicronToPulse(int32_t micron) const {
  return SaturatingCast<int32_t>(double(micron) / ZPulseSize() + 0.5);
}

int32_t Configuration::PulseToMicron(int32_t pulses) const {
  return SaturatingCast<int32_t>(double(pulses) * ZPulseSize());
}

float Configuration::DisplayRatio() const {
  return float(ProjectorWidth) / float(ProjectorHeight);
}

float Configuration::ResinAmount(float depth) const {
  const float v = VatHeight * depth * VatWidth / 1000;
  mlog::Add("Config", mlog::kNotice, "Available resin HxVxD (Resin in Milliliter)", VatHeight, VatWidth, depth,
            SaturatingCast<int64_t>(v));
  return v;
}

void Configuration::FixAddresses() {
  if (!ShieldUSBAddress.empty() && ShieldUSBAddress == USBDisplayAddress) {
    mlog::Add("Config", mlog::kError,
              "USB Display has been disabled as using same address as Controller board");
    USBDisplayAddress.clear();
  }
  if (!ShieldUSBAddress.empty() && ShieldUSBAddress == ProjectorAddress) {
    mlog::Add("Config", mlog::kError,
              "Projector communication has been disabled as using same address as Controller "
              "board");
    ProjectorAddress.clear();
  }
  if (!USBDisplayAddress.empty() && USBDisplayAddress == ProjectorAddress) {
    mlog::Add("Config", mlog::kError,
              "Projector communication has been disabled as using same address as USB display "
              "board");
    ProjectorAddress.clear();
  }
}

void Configuration::Load(const std::string& path) {
  std::unique_lock lk(mu);
  path_ = path;
  if (Status st = field::LoadFile(path, *this); !st) mlog::Add("Config", mlog::kError, st.error());
  SetTemplateGlobal("theme", std::to_string(Theme));
  SetTemplateGlobal("lang", Lang);
  UUID = host::Current()->DeviceID();
}

void Configuration::Save() {
  std::unique_lock lk(mu);
  FixAddresses();
  field::SaveFile(path_, *this);
}

namespace {
std::mutex templateMu;
std::map<std::string, std::string>& templateGlobals() {
  static std::map<std::string, std::string> m;
  return m;
}
}  // namespace

void SetTemplateGlobal(const std::string& key, const std::string& value) {
  std::lock_guard lk(templateMu);
  templateGlobals()[key] = value;
}

std::map<std::string, std::string> TemplateGlobals() {
  std::lock_guard lk(templateMu);
  return templateGlobals();
}

// ---- status ----

const field::Table<StatusStruct>& StatusStruct::Fields() {
  using T = StatusStruct;
  static const field::Table<T> t = field::Table<T>() F(PlateID) F(SlicingPlateID) F(Path)
      F(LayerID) F(ResumeID) F(LayerSinceStart) F(LayersCount) F(PlateHeight) F(CurrentHeight)
          F(LayerTime) F(PrevLayerTime) F(LayerStartTime) F(RealTimeEst) F(Covered) F(Camera)
              F(LampHours) F(IP) F(PanicRow) F(ResinLevelMm);
  return t;
}

void StatusStruct::Update(const std::string& text) {
  std::unique_lock lk(mu);
  Status = text;
}

void StatusStruct::SetState(Mode m) {
  std::unique_lock lk(mu);
  State = m;
}

void StatusStruct::SetResinLevelMm(float mm) {
  mlog::Add("Terminal", mlog::kWarning, "Update resin level", mm);
  std::unique_lock lk(mu);
  ResinLevelMm = mm;
}

bool StatusStruct::IsForceStop() const {
  std::shared_lock lk(mu);
  return ForceStop;
}
bool StatusStruct::IsAutoShutdown() const {
  std::shared_lock lk(mu);
  return AutoShutdown;
}
bool StatusStruct::IsPrinting() const {
  std::shared_lock lk(mu);
  return Printing;
}
bool StatusStruct::IsFirstLayer() const {
  std::shared_lock lk(mu);
  return LayerSinceStart == 1;
}
bool StatusStruct::IsSlicing() const {
  std::shared_lock lk(mu);
  return SlicingPlateID > 0;
}
std::string StatusStruct::CurrentIP() const {
  std::shared_lock lk(mu);
  return IP;
}

void StatusStruct::Pause() {
  std::unique_lock lk(mu);
  if (!Printing) return;
  Paused = true;
  State = kModePauseRequested;
  changed_.notify_all();
}

void StatusStruct::Unpause() {
  std::unique_lock lk(mu);
  if (!Printing) return;
  Paused = false;
  State = kModePrinting;
  changed_.notify_all();
}

void StatusStruct::Halt() {
  std::unique_lock lk(mu);
  if (!Printing) return;
  Halted = true;
  Paused = false;
  State = kModeHalted;
  changed_.notify_all();
}

void StatusStruct::SetPrinting(bool on) {
  std::unique_lock lk(mu);
  Printing = on;
  changed_.notify_all();
}

void StatusStruct::SetForceStop(bool on) {
  std::unique_lock lk(mu);
  ForceStop = on;
  changed_.notify_all();
}

void StatusStruct::UpdateLayerTime(int64_t layerTime, int64_t prevLayerTime,
                                   int64_t layerStartTime) {
  std::unique_lock lk(mu);
  LayerTime = layerTime;
  PrevLayerTime = prevLayerTime;
  LayerStartTime = layerStartTime;
}

tessivar::Status StatusStruct::Load(const std::string& path, const std::string& version) {
  tessivar::Status st;
  {
    std::unique_lock lk(mu);
    path_ = path;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), v);
    Version = (ec == std::errc() && end == version.data() + version.size()) ? v : 0;
    st = field::LoadFile(path, *this);
  }
  StartUpdater();
  if (st) {
    auto h = host::Current();
    std::string build = h->Build(), name = h->Hostname();
    {
      std::unique_lock lk(mu);
      Build = std::move(build);
      Hostname = std::move(name);
    }
    // The scan reads a whole log file: keep it off the caller's task.
    std::lock_guard lk(updaterMu_);
    if (panicScan_.joinable()) panicScan_.join();
    panicScan_ = std::thread([this] { MarkPanic(); });
  }
  return st;
}

StatusStruct::~StatusStruct() {
  StopUpdater();
  std::lock_guard lk(updaterMu_);
  if (panicScan_.joinable()) panicScan_.join();
}

void StatusStruct::Save() const {
  std::shared_lock lk(mu);
  field::SaveFile(path_, *this);
}

void StatusStruct::MarkPanic(const std::string& logPath) {
  auto [found, line] = mlog::CheckPanic(logPath);
  if (!found) return;
  std::unique_lock lk(mu);
  if (line != PanicRow) {
    PanicRow = line;
    Panicked = true;
  }
}

void StatusStruct::DismissPanic() {
  std::unique_lock lk(mu);
  Panicked = false;
}

bool StatusStruct::UpdateIPOnce() {
  auto h = host::Current();
  std::string address = h->OutboundIP();
  if (address.empty()) {
    auto ips = h->IPs();
    if (!ips.empty()) address = ips.front();
  }
  const std::string previous = CurrentIP();
  {
    std::unique_lock lk(mu);
    IP = address;
  }
  return address == previous && !address.empty();
}

void StatusStruct::UpdateIP(const CancelToken& stop) {
  using namespace std::chrono_literals;
  while (!stop.Canceled()) {
    if (UpdateIPOnce() && stop.SleepFor(15s)) return;
    if (stop.SleepFor(3s)) return;
  }
}

void StatusStruct::StartUpdater() {
  std::lock_guard lk(updaterMu_);
  if (started_) return;
  started_ = true;
  stop_ = CancelToken();
  updater_ = std::thread([this, stop = stop_] { UpdateIP(stop); });
}

void StatusStruct::StopUpdater() {
  std::thread t;
  {
    std::lock_guard lk(updaterMu_);
    if (!started_) return;
    stop_.Cancel();
    t = std::move(updater_);
    started_ = false;
  }
  if (t.joinable()) t.join();
}

void StatusStruct::PauseCheck() {
  {
    std::unique_lock lk(mu);
    if (!Paused) return;
    State = kModePaused;
  }
  mlog::Add("Printer", mlog::kWarning, "Printer paused");
  {
    std::shared_lock lk(mu);
    changed_.wait(lk, [&] { return !(Paused && Printing) || ForceStop; });
    if (Paused && Printing) return;  // force stopped while paused
  }
  SetState(kModePrinting);
  mlog::Add("Printer", mlog::kWarning, "Printer unpaused");
}

std::string StatusStruct::ToJson(bool indent) const {
  std::shared_lock lk(mu);
  json::Writer w(json::WriteOptions{.indent = indent});
  Fields().Write(*this, w);
  return w.Take();
}

// ---- access settings ----

const field::Table<SecConfiguration>& SecConfiguration::Fields() {
  using T = SecConfiguration;
  static const field::Table<T> t = field::Table<T>() F(Username) F(Password) F(ViewUsername)
      F(ViewPassword) F(OnlineKey) F(WifiType) F(WifiPass) F(WifiSSID) F(OEMLock);
  return t;
}

#undef F

}  // namespace tessivar::machine
