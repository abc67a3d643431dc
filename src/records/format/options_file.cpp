#include "records/format/options_file.hpp"

#include "records/field/box.hpp"

namespace tessivar::format {

// Every key of the file in its order. P: the profile's settings; M: the screen's.
#define TESSIVAR_OPTIONS_FILE_KEYS(K, P, M)                                                        \
  K(Type) K(URL) K(PWidth) K(PHeight) K(ScaleFactor) K(StartLayer) K(SupportDepth)                 \
  K(SupportLayerNumber) K(Thickness) K(XOffset) K(YOffset) K(ZOffset) K(XPixelSize) K(YPixelSize)  \
  K(Mask) K(AutoCenter) K(SliceFromZero) K(DisableValidator) K(PreviewGenerate) K(Running)         \
  K(Debug) K(IsFaulty) K(Corrupted) K(MultiMaterial) K(AdaptExport) K(PreviewColor)                \
  K(FaultyLayers) K(OverhangLayers) K(LayerStatus) K(Boundary) K(Area) K(MC) K(MultiThickness)     \
  K(ExportPath) K(NetworkSave)                                                                     \
  K(File) K(FileSize)                                                                              \
  P(AdaptSlicing) P(AdaptSlicingMin) P(AdaptSlicingMax) P(SupportOffset) P(Offset) P(FillColor)    \
  P(BlankColor) P(DimAmount) P(DimWall) P(DimBorder) P(DimSkip) P(PixelDiming) P(HatchingType)     \
  P(ElephantMidExposure) P(ElephantType) P(ElephantAmount) P(ElephantWall) P(ElephantBorder)       \
  P(ElephantThickness) P(ElephantLayers) P(HatchingWall) P(HatchingGap) P(HatchingOuterWall)       \
  P(HatchingTopCap) P(HatchingBottomCap) P(HatchingBorder) P(HatchingSpace) P(HatchingOuter)       \
  P(HatchingTop) P(HatchingBottom) P(MultiCureGap) P(AntiAliasThreshold) P(AntiAlias)              \
  P(AntiAlias3D) P(ImageRotate) P(IgnoreMask) P(XYRes) P(ZResPerc)                                 \
  M(PreviewWidth) M(PreviewHeight) M(AreaPaddingTop) M(AreaPaddingBottom) M(AreaPaddingLeft)       \
  M(AreaPaddingRight) M(BarrelFactor) M(BarrelX) M(BarrelY) M(ImageMirror) M(DisplayController)    \
  M(LightOutputFormula)                                                                            \
  K(ObjectCount) K(CurrentObjectCount) K(PlateID) K(LayerID) K(LayerCount) K(UUID)                 \
  K(DynamicThickness)                                                                              \
  K(XRes) K(FillColorRGB) K(BlankColorRGB) K(ExportType) K(OutputPath) K(Suffix) K(SkipEmpty)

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
      field::Table<T>() TESSIVAR_OPTIONS_FILE_KEYS(TESSIVAR_KEY, TESSIVAR_KEY, TESSIVAR_KEY);
#undef TESSIVAR_KEY
  return t;
}

#define TESSIVAR_NONE(name)
#define TESSIVAR_COPY(name) name = from.name;

void OptionsFile::Record(const profile::SliceOptions& from) {
  TESSIVAR_OPTIONS_FILE_KEYS(TESSIVAR_NONE, TESSIVAR_COPY, TESSIVAR_NONE)
}

void OptionsFile::Record(const machine::ConfigSlicerOptions& from) {
  TESSIVAR_OPTIONS_FILE_KEYS(TESSIVAR_NONE, TESSIVAR_NONE, TESSIVAR_COPY)
}

#undef TESSIVAR_COPY
#undef TESSIVAR_NONE
#undef TESSIVAR_OPTIONS_FILE_KEYS

}  // namespace tessivar::format
