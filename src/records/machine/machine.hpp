// The printer's description (Configuration), the state of a printer host at work
// (StatusStruct) and its access settings (SecConfiguration). All three are JSON file forms
// that printer hosts, the web application and job folders exchange, so their keys bind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>

#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "records/field/field.hpp"
#include "records/field/lock.hpp"

namespace tessivar::machine {

using StringMap = std::optional<std::map<std::string, std::string>>;

// How a slice leaves the slicer (the configuration's SlicerExportFormat, the job's ExportType):
// one image file a layer, or the compressed slice archive that is never drawn as images.
enum class LayerExport : uint8_t { kPNG = 0, kArchive = 1, kBMP = 2 };

// How layer images are mirrored (ImageMirror): across the vertical axis (x = width - x), the
// horizontal one (y = height - y), or both. Other stored values mirror nothing and are kept.
enum class ImageMirrorMode : uint8_t { kNone = 0, kX = 1, kY = 2, kXY = 3 };

// The pixel layout of the screen (DisplayController): plain RGBA; a monochrome screen with
// three printer pixels in one stored pixel, in RGBA or BGRA order; three-bit packed. Other
// stored values are plain RGBA and are kept.
enum class DisplayControllerMode : uint8_t { kRGBA = 0, kMonoRGBA = 1, kMonoBGRA = 2, k3bit = 3 };

// The screen's slicer settings, embedded in the configuration and in the job's options.
struct ConfigSlicerOptions {
  int64_t PreviewWidth = 0;
  int64_t PreviewHeight = 0;
  double AreaPaddingTop = 0;
  double AreaPaddingBottom = 0;
  double AreaPaddingLeft = 0;
  double AreaPaddingRight = 0;
  double BarrelFactor = 0;
  int64_t BarrelX = 0;
  int64_t BarrelY = 0;
  ImageMirrorMode ImageMirror = ImageMirrorMode::kNone;
  DisplayControllerMode DisplayController = DisplayControllerMode::kRGBA;
  std::string LightOutputFormula;

  bool IsMono() const {
    return DisplayController == DisplayControllerMode::kMonoRGBA ||
           DisplayController == DisplayControllerMode::kMonoBGRA;
  }
  bool Is3bit() const { return DisplayController == DisplayControllerMode::k3bit; }
  std::string MonoMode() const;

  static const field::Table<ConfigSlicerOptions>& Fields();
};

struct Configuration : ConfigSlicerOptions {
  // Identity and interface
  std::string Name, Lang, Email, WiFiCountry;
  int64_t PrinterID = 0;
  int64_t Port = 0;
  uint8_t ViewMode = 0, PrinterType = 0;
  // Pins
  uint8_t ZAxisPin = 0, DirectionPin = 0, ReverseDirectionPin = 0, LimitPin = 0, LimitPinB = 0,
          LimitPinMode = 0, LimitPinReset = 0, WaitPin = 0, EnablePin = 0, EnablePinState = 0,
          EnablePinMode = 0, FaultPin = 0, FaultPinState = 0;
  // Shutter
  uint8_t ShutterPin = 0, ShutterType = 0, ShutterMode = 0;
  uint64_t ShutterOpen = 0, ShutterClose = 0;
  std::string ShutterOpenGcode, ShutterCloseGcode;
  uint64_t ShutterSignalLength = 0;
  // Fan
  std::string FanOnGcode, FanOffGcode;
  // Motion
  int64_t MaxSpeed = 0, MinSpeed = 0, StartupSpeed = 0;
  double StopPositionMm = 0;
  double ResinDistanceMm = 0;
  int32_t ZAxisHeight = 0;  // Z travel in motor pulses
  double MotorDegree = 0;   // degrees per motor step
  double MicroStep = 0;     // micro-steps per step
  double LeadscrewPitch = 0;  // mm per screw turn
  // Character display
  uint8_t LCDType = 0, LCDAddress = 0;
  std::string LCDPath;
  // Controller board
  uint8_t ShieldType = 0, ShieldEncoding = 0, ShieldI2CAddress = 0;
  std::string ShieldUSBAddress;
  int64_t ShieldSpeed = 0;
  std::string ShieldBootup, ShieldShutdown, ShieldStart, ShieldResume, ShieldPause, ShieldUnpause,
      ShieldFinish, ShieldForceStop;
  uint8_t ShieldAxisMode = 0, ShieldPositioning = 0;
  // Code snippets
  std::string PrinterCheck, ManualMoveGcode, TopGcode, BottomGcode, CalibrationGcode,
      UpgradeGcode, CureGcode;
  // Camera
  int8_t CameraFrequency = 0, CameraStore = 0;
  std::string CameraCommand;
  uint8_t ShutdownPin = 0;
  // Screen (projector)
  int64_t ProjectorWidth = 0, ProjectorHeight = 0;  // px
  uint8_t ProjectorType = 0, ProjectorPowerCycle = 0;
  int64_t ProjectorSpeed = 0;
  std::string ProjectorAddress, ProjectorOn, ProjectorOff, ProjectorLampQuery;
  float ProjectorLampEffect = 0;
  std::string ProjectorOnSyscall, ProjectorOffSyscall;
  double ProjectorWarmup = 0;
  // Vat, mm
  float VatWidth = 0, VatHeight = 0;
  // Display output
  std::string FBPath, DispConn;
  // Pixel size, µm; YRes 0 = same as XYRes
  double XYRes = 0, YRes = 0;
  // Miscellaneous
  uint8_t Mute = 0;
  uint32_t DisplayID = 0;
  int64_t DefaultProfile = 0;
  std::string SpeedFormula, RemoteSlicer;
  // Pressure sensor
  uint8_t PressureType = 0;
  std::string PressureAddress;
  int64_t PressureSpeed = 0;
  std::string PressureRegex;
  bool PressureDebug = false;
  // Scale
  uint8_t ScaleClockPin = 0, ScaleDataPin = 0;
  std::string OpenScaleAddress;
  // Further settings
  std::string BoardParser;
  uint8_t Theme = 0;
  StringMap CustomValues;
  uint8_t AutoSlice = 0, PreviewGenerate = 0;
  std::string USBDisplayAddress;
  int64_t USBDisplayBaud = 0;
  std::string UUID;
  LayerExport SlicerExportFormat = LayerExport::kPNG;

  // Held for writing by Load and Save only.
  mutable field::RWLock mu;

  // Z pulse size, µm per motor pulse.
  double ZPulseSize() const;
  int32_t ZAxisHeightMicron() const;
  // Build volume in mm.
  std::tuple<double, double, double> PlatformSize() const;
  int32_t ResinMicron() const;
  int32_t MicronToPulse(int32_t micron) const;
  int32_t PulseToMicron(int32_t pulses) const;
  float DisplayRatio() const;
  // Resin volume in ml for a depth in mm.
  float ResinAmount(float depth) const;

  // Reads the record from a settings file under its lock and remembers the path for Save; a
  // failure is logged and the record keeps what was read. Then offers "theme" and "lang" to
  // the page templates and sets UUID to the machine's identifier.
  void Load(const std::string& path);
  // Repairs clashing device addresses, then writes the record to the remembered path.
  void Save();
  const std::string& FilePath() const { return path_; }
  // The address rules Save applies: a device that shares the controller board's address (or
  // the USB display's) loses its own, with a log line each.
  void FixAddresses();

  static const field::Table<Configuration>& Fields();

 private:
  std::string path_;
};

// Values the web layer's template engine offers to its pages ("theme", "lang").
void SetTemplateGlobal(const std::string& key, const std::string& value);
std::map<std::string, std::string> TemplateGlobals();

using Mode = uint8_t;
inline constexpr Mode kModePrinting = 1, kModePauseRequested = 2, kModePaused = 3,
                      kModeHalted = 4;

class StatusStruct {
 public:
  int64_t PlateID = 0;
  int64_t SlicingPlateID = 0;  // above 0 while slicing
  std::string Path;
  int64_t LayerID = 0;
  int64_t ResumeID = 0;
  int64_t LayerSinceStart = 0;
  int64_t LayersCount = 0;
  float PlateHeight = 0;
  int32_t CurrentHeight = 0;
  int64_t LayerTime = 0, PrevLayerTime = 0, LayerStartTime = 0;
  bool RealTimeEst = false;
  bool Covered = false;
  int8_t Camera = 0;
  float LampHours = 0;
  std::string IP;
  int64_t PanicRow = 0;
  float ResinLevelMm = 0;
  // Never serialised:
  std::string Hostname;
  bool Panicked = false;
  Mode State = 0;
  std::string Status;
  std::string Build;
  std::string Wifi;
  int64_t Version = 0;
  int64_t StartAfterSlice = 0;
  bool Halted = false, ForceStop = false, Printing = false, Paused = false, AutoShutdown = false,
       Cast = false;

  mutable std::shared_mutex mu;

  StatusStruct() = default;
  StatusStruct(const StatusStruct&) = delete;
  StatusStruct& operator=(const StatusStruct&) = delete;
  ~StatusStruct();

  void Update(const std::string& text);
  void SetState(Mode m);
  void SetResinLevelMm(float mm);
  bool IsForceStop() const;
  bool IsAutoShutdown() const;
  bool IsPrinting() const;
  bool IsFirstLayer() const;
  bool IsSlicing() const;
  std::string CurrentIP() const;
  // Paused, Printing and ForceStop change through these calls, which wake PauseCheck.
  void Pause();
  void Unpause();
  void Halt();
  void SetPrinting(bool on);
  void SetForceStop(bool on);
  void UpdateLayerTime(int64_t layerTime, int64_t prevLayerTime, int64_t layerStartTime);

  // One probe of the address updater: sets IP and says whether it was stable.
  bool UpdateIPOnce();
  // Keeps IP current until StopUpdater (every 3 s while it changes, 18 s while stable).
  void UpdateIP(const CancelToken& stop);
  // Reads the record under its lock, remembers the path, starts the address updater (once)
  // and, when the read succeeded, fills the build and host name and looks for a panic.
  tessivar::Status Load(const std::string& path, const std::string& version);
  // Writes the record to the remembered path (read lock held while writing).
  void Save() const;
  // Looks for a new panic line in the printer host's log.
  void MarkPanic(const std::string& logPath = "/var/log/printer.log");
  // The user has seen the panic: clears the flag (a later panic line sets it again).
  void DismissPanic();
  void StartUpdater();
  void StopUpdater();
  // Waits while paused and printing; a force stop returns at once.
  void PauseCheck();

  std::string ToJson(bool indent = false) const;

  static const field::Table<StatusStruct>& Fields();

 private:
  std::string path_;
  std::condition_variable_any changed_;  // Paused, Printing or ForceStop changed (under mu)
  std::mutex updaterMu_;
  std::thread updater_;
  std::thread panicScan_;  // joined before the record goes
  CancelToken stop_;
  bool started_ = false;
};

struct SecConfiguration {
  std::string Username, Password, ViewUsername, ViewPassword, OnlineKey, WifiType, WifiPass,
      WifiSSID, OEMLock;
  mutable field::RWLock mu;
  static const field::Table<SecConfiguration>& Fields();
};

}  // namespace tessivar::machine
