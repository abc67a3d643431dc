#include "records/format/options_file.hpp"

#include "records/field/box.hpp"
#include "records/format/options.hpp"

namespace tessivar::format {

// Every key of the file in its order. P: a member copied as it is from the job's options;
// S: one whose options member is shared or guarded, copied by From by hand.
#define TESSIVAR_OPTIONS_FILE_KEYS(P, S)                                                          \
  P(Type) P(URL) P(PWidth) P(PHeight) P(ScaleFactor) P(StartLayer) P(SupportDepth)                 \
  P(SupportLayerNumber) P(Thickness) P(XOffset) P(YOffset) P(ZOffset) P(XPixelSize) P(YPixelSize)  \
  P(Mask) P(AutoCenter) P(SliceFromZero) P(DisableValidator) P(PreviewGenerate) S(Running)         \
  P(Debug) P(IsFaulty) P(Corrupted) P(MultiMaterial) P(AdaptExport) P(PreviewColor)                \
  S(FaultyLayers) P(OverhangLayers) P(LayerStatus) S(Boundary) S(Area) P(MC) P(MultiThickness)     \
  P(ExportPath) P(NetworkSave)                                                                     \
  P(File) P(FileSize)                                                                              \
  P(AdaptSlicing) P(AdaptSlicingMin) P(AdaptSlicingMax) P(SupportOffset) P(Offset) P(FillColor)    \
  P(BlankColor) P(DimAmount) P(DimWall) P(DimBorder) P(DimSkip) P(PixelDiming) P(HatchingType)     \
  P(ElephantMidExposure) P(ElephantType) P(ElephantAmount) P(ElephantWall) P(ElephantBorder)       \
  P(ElephantThickness) P(ElephantLayers) P(HatchingWall) P(HatchingGap) P(HatchingOuterWall)       \
  P(HatchingTopCap) P(HatchingBottomCap) P(HatchingBorder) P(HatchingSpace) P(HatchingOuter)       \
  P(HatchingTop) P(HatchingBottom) P(MultiCureGap) P(AntiAliasThreshold) P(AntiAlias)              \
  P(AntiAlias3D) P(ImageRotate) P(IgnoreMask) P(XYRes) P(ZResPerc)                                 \
  P(PreviewWidth) P(PreviewHeight) P(AreaPaddingTop) P(AreaPaddingBottom) P(AreaPaddingLeft)       \
  P(AreaPaddingRight) P(BarrelFactor) P(BarrelX) P(BarrelY) P(ImageMirror) P(DisplayController)    \
  P(LightOutputFormula)                                                                            \
  P(ObjectCount) P(CurrentObjectCount) P(PlateID) P(LayerID) P(LayerCount) P(UUID)                 \
  P(DynamicThickness)                                                                              \
  P(XRes) P(FillColorRGB) P(BlankColorRGB) P(ExportType) P(OutputPath) P(Suffix) P(SkipEmpty)

const field::Table<OptionsFile::AreaTable>& OptionsFile::AreaTable::Fields() {
  using T = AreaTable;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("PlateID", &T::PlateID)
                                       .Add("Layers", &T::Layers, field::Empty::kArray)
                                       .Add("Kill", &T::Kill);
  return t;
}

const field::Table<OptionsFile>& OptionsFile::Fields() {
  using T = OptionsFile;
#define TESSIVAR_KEY(name) .Add(#name, &T::name)
  static const field::Table<T> t =
      field::Table<T>() TESSIVAR_OPTIONS_FILE_KEYS(TESSIVAR_KEY, TESSIVAR_KEY);
#undef TESSIVAR_KEY
  return t;
}

OptionsFile OptionsFile::From(const Options& o) {
  OptionsFile f;
#define TESSIVAR_COPY(name) f.name = o.name;
#define TESSIVAR_LATER(name)
  TESSIVAR_OPTIONS_FILE_KEYS(TESSIVAR_COPY, TESSIVAR_LATER)
#undef TESSIVAR_LATER
#undef TESSIVAR_COPY
  f.Running = o.Running.load();
  f.FaultyLayers = o.Faulty();
  if (o.Boundary) f.Boundary = *o.Boundary;
  if (o.Area) f.Area = AreaTable{o.Area->PlateID, o.Area->Snapshot(), o.Area->Kill};
  return f;
}

#undef TESSIVAR_OPTIONS_FILE_KEYS

}  // namespace tessivar::format
