/*
 * Holds the options dialog's state as plain fields and runs its control logic without a toolkit.
 * This covers caption lookup by index, numeric-box checks, the watermark and output-folder
 * choosers, refusing a CD-ROM output, clip marks, and saving and restoring choices. The platform
 * callbacks are optional: with none set, messages are dropped, the choosers act as cancelled, and
 * the CD-ROM test falls back to statfs. SetSource decides whether clip marks and stream choices
 * survive, and FormClose refills empty boxes with defaults.
 */
#include "OptionModel.h"

#include <sys/statfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "OptionBuilder.h"
#include "localization/Locale.h"
#include "runtime/RuntimeUtils.h"

namespace {

// These are file-system type codes, as statfs reports them in f_type, that IsOnCdRom treats as
// optical media.
constexpr long kIsoFsMagic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

// A negative or too-large index yields an empty view instead of reading past the array.
template <size_t N>
std::string_view ItemAt(const std::array<std::string_view, N>& AItems, int AIndex) {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= N) return {};
  return AItems[static_cast<size_t>(AIndex)];
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
std::string Utf8(char32_t ACode) {
  std::string Out;
  if (ACode < 0x80) {
    Out += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    Out += static_cast<char>(0xC0 | (ACode >> 6));
    Out += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    Out += static_cast<char>(0xE0 | (ACode >> 12));
    Out += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (ACode >> 18));
    Out += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (ACode & 0x3F));
  }
  return Out;
}

}  // namespace

// Compares each caption with AText through SameText and returns the first match, or -1 when none
// matches. With ABeforeBlank only the text before the first space counts, and a caption without a
// space is compared whole.
int FindItemIndex(const std::string_view* AItems, size_t ACount, std::string_view AText,
                  bool ABeforeBlank) {
  for (size_t I = 0; I < ACount; ++I) {
    std::string_view Caption = AItems[I];
    if (ABeforeBlank) Caption = Caption.substr(0, Caption.find(' '));
    if (SameText(Caption, AText)) return static_cast<int>(I);
  }
  return -1;
}

// Returns false for any failure: an empty path, an absolute() error, no existing ancestor, or a
// statfs error.
bool IsOnCdRom(const std::string& APath, const TFileSystemTypeOf& ATypeOf) {
  if (APath.empty()) return false;
  std::error_code Ec;
  std::filesystem::path Path = std::filesystem::absolute(APath, Ec);
  if (Ec) return false;
  // An output folder may not exist yet: its file system is that of the nearest existing parent.
  while (!std::filesystem::exists(Path, Ec)) {
    // Once at the root with nothing left to strip, no ancestor exists to test.
    if (!Path.has_relative_path()) return false;
    Path = Path.parent_path();
  }
  std::optional<long> Type;
  if (ATypeOf) {
    Type = ATypeOf(Path.string());
  } else {
    struct statfs Info {};
    if (statfs(Path.c_str(), &Info) == 0) Type = static_cast<long>(Info.f_type);
  }
  return Type && (*Type == kIsoFsMagic || *Type == kUdfMagic);
}

// An empty folder stays empty instead of becoming the root "/".
std::string IncludeTrailingSeparator(const std::string& AFolder) {
  if (AFolder.empty() || AFolder.back() == '/') return AFolder;
  return AFolder + '/';
}

// Keeps the trailing '/', so "/a/b.mp4" gives "/a/" and a bare name gives empty.
std::string ExtractFolder(const std::string& APath) {
  const auto Pos = APath.rfind('/');
  if (Pos == std::string::npos) return {};
  return APath.substr(0, Pos + 1);
}

TOptionModel::TOptionModel() {
  edtOutPath = FTexts.SSameAsInput;
}

void TOptionModel::Localize(const TOptionTexts& ATexts) {
  // A marker of either language takes the new language's text; a folder, restored or chosen,
  // stays whatever Charge says (a first run's chosen folder used to become the marker).
  const bool Marker = IsSameAsInputMarker(edtOutPath) || edtOutPath.empty();
  // The marker test above compares against the old texts, so it must run before they are replaced.
  FTexts = ATexts;
  if (Marker) edtOutPath = FTexts.SSameAsInput;
}

bool TOptionModel::IsSameAsInputMarker(const std::string& AText) const {
  if (AText == FTexts.SSameAsInput) return true;
  const std::vector<std::string> Markers = SameAsInputMarkers();
  return std::find(Markers.begin(), Markers.end(), AText) != Markers.end();
}

// Each caption is the item picked by its index field, or empty when that index is out of range.
std::string_view TOptionModel::FormatCaption() const {
  return ItemAt(FormatItems, grpFormats);
}
std::string_view TOptionModel::NormCaption() const {
  return ItemAt(NormItems, grpNorm);
}
std::string_view TOptionModel::AudioSampleRateCaption() const {
  return ItemAt(AudioSampleRateItems, grpAudioSampleRate);
}
std::string_view TOptionModel::FrameSizeCaption() const {
  return ItemAt(FrameSizeItems, cboFrameSize);
}
std::string_view TOptionModel::FrameRateCaption() const {
  return ItemAt(FrameRateItems, grpFrameRate);
}
std::string_view TOptionModel::AspectRatioCaption() const {
  return ItemAt(AspectRatioItems, grpAspectRatio);
}
std::string_view TOptionModel::AudioCodecCaption() const {
  return ItemAt(AudioCodecItems, grpAudioCodec);
}
std::string_view TOptionModel::VideoCodecCaption() const {
  return ItemAt(VideoCodecItems, grpVideoCodec);
}

// Relies on the fi constants putting the audio-only formats in two unbroken ranges.
bool IsAudioOnlyFormat(int AFormat) {
  return (AFormat >= fiAAC && AFormat <= fiWMA) || (AFormat >= fiOpus && AFormat <= fiM4A);
}

bool IsQualityFormat(int AFormat) {
  return AFormat == fiHEVC || AFormat == fiVP9 || AFormat == fiAV1;
}

bool TOptionModel::VideoQualityEnabled() const {
  return !VideoQualityScaleFor(*this).Option.empty();
}

// The bit rate is off when video choices are off and for VCD and GIF. While a quality box is
// active, only the libvpx encoder keeps the bit rate on beside it.
bool TOptionModel::edtVideoBitRateEnabled() const {
  if (!VideoChoicesEnabled() || grpFormats == fiVCD || grpFormats == fiGIF) return false;
  if (!edtVideoQualityEnabled()) return true;
  return VideoEncoderFor(*this) == "libvpx";
}

// Compares the quality scale before and after the change. Any difference in option, range or
// default empties the quality box, so a number meant for the old scale is not carried over and
// VideoQualityValue falls back to the new default.
void TOptionModel::SelectItem(int TOptionModel::*AGroup, int AIndex) {
  const TVideoQualityScale Before = VideoQualityScaleFor(*this);
  this->*AGroup = AIndex;
  const TVideoQualityScale After = VideoQualityScaleFor(*this);
  if (Before.Option != After.Option || Before.Min != After.Min || Before.Max != After.Max ||
      Before.Default != After.Default)
    edtVideoQuality.clear();
}

bool TOptionModel::IsNumKey(char32_t AKey) {
  return AKey == U'\b' || (AKey >= U'0' && AKey <= U'9');
}

std::string TOptionModel::InvalidKeyMessage(char32_t AKey) const {
  return FTexts.Invalid_key + ": " + Utf8(AKey);
}

// A rejected key shows the invalid-key message with its character and returns false. Backspace
// passes along with the digits.
bool TOptionModel::NumKeyPress(char32_t AKey) {
  if (IsNumKey(AKey)) return true;
  Show(InvalidKeyMessage(AKey));
  return false;
}

bool TOptionModel::IsNumText(std::string_view AText) {
  return std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Checks both bit rates always and the other boxes only while their feature is on, in that order.
// Returns the first box holding a non-digit after showing that character, or nullptr; empty boxes
// pass.
std::string TOptionModel::*TOptionModel::InvalidNumericBox() const {
  using TField = std::string TOptionModel::*;
  std::vector<TField> InUse = {&TOptionModel::edtVideoBitRate, &TOptionModel::edtAudioBitRate};
  if (edtVideoQualityEnabled()) InUse.push_back(&TOptionModel::edtVideoQuality);
  if (chkAudioVolume) InUse.push_back(&TOptionModel::edtAudioVolume);
  if (chkCrop)
    InUse.insert(InUse.end(), {&TOptionModel::edtCropTop, &TOptionModel::edtCropBottom,
                               &TOptionModel::edtCropLeft, &TOptionModel::edtCropRight});
  if (chkPad)
    InUse.insert(InUse.end(), {&TOptionModel::edtPadTop, &TOptionModel::edtPadBottom,
                               &TOptionModel::edtPadLeft, &TOptionModel::edtPadRight});
  if (chkRotate) InUse.push_back(&TOptionModel::edtRotate);
  for (const TField Field : InUse) {
    const std::string& Text = this->*Field;
    const auto Wrong =
        std::find_if(Text.begin(), Text.end(), [](char C) { return C < '0' || C > '9'; });
    if (Wrong == Text.end()) continue;
    // The whole UTF-8 sequence of the first wrong character.
    const unsigned char Lead = static_cast<unsigned char>(*Wrong);
    // For example, "é" (0xC3 0xA9) has a lead byte of at least 0xC0, so both bytes are shown.
    size_t Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
    // Clipped to the bytes left, so a truncated sequence at the end cannot read past the text.
    Length = std::min<size_t>(Length, static_cast<size_t>(Text.end() - Wrong));
    Show(FTexts.Invalid_key + ": " + std::string(Wrong, Wrong + static_cast<ptrdiff_t>(Length)));
    return Field;
  }
  return nullptr;
}

void TOptionModel::chkWaterMarkClick(bool AChecked) {
  chkWaterMark = AChecked;
  if (AChecked && Trim(edtWaterMark).empty()) BtnChooseWaterMarkClick();
}

void TOptionModel::BtnChooseWaterMarkClick() {
  const std::string Current = Trim(edtWaterMark);
  // Starts in the current image's folder, or in MesImg when the box is blank or holds a bare name.
  std::string Start = Current.empty() ? std::string() : ExtractFolder(Current);
  if (Start.empty()) Start = MesImg;
  std::optional<std::string> Chosen;
  if (Platform.ChooseImageFile)
    Chosen = Platform.ChooseImageFile(Start, FTexts.Open_Watermark_Image);
  if (Chosen) {
    // The path goes in first, so checking the box opens no second chooser.
    edtWaterMark = *Chosen;
    chkWaterMark = true;
  } else {
    // Cancelling, or having no chooser, unchecks the box even when a path was already there.
    chkWaterMark = false;
  }
}

// Uses the source file's folder while the box shows the marker.
std::string TOptionModel::OutPathStartFolder() const {
  if (!OutPathIsSameAsInput()) return IncludeTrailingSeparator(edtOutPath);
  return IncludeTrailingSeparator(ExtractFolder(FSource.FileName));
}

void TOptionModel::btnOutPathClick() {
  if (!Platform.ChooseFolder) return;
  const auto Chosen = Platform.ChooseFolder(OutPathStartFolder(), FTexts.Select_Output_Folder);
  if (Chosen) SetOutPathFolder(*Chosen);
}

// A CD-ROM folder is refused with a message, and the box keeps its old text.
bool TOptionModel::SetOutPathFolder(const std::string& AFolder) {
  if (IsCdRom(AFolder)) {
    Show(FTexts.CDROM2);
    return false;
  }
  edtOutPath = IncludeTrailingSeparator(AFolder);
  return true;
}

// Cancel always closes. OK with a CD-ROM output shows a message, moves focus to the path box and
// keeps the dialog open.
bool TOptionModel::FormCloseQuery(bool AOk) {
  if (!AOk || !OutputOnCdRom()) return true;
  Show(FTexts.CDROM1);
  if (Platform.FocusOutPath) Platform.FocusOutPath();
  return false;
}

// With the marker, the source file's own path is tested, so its nearest existing ancestor gives
// the file system.
bool TOptionModel::OutputOnCdRom() const {
  return IsCdRom(OutPathIsSameAsInput() ? FSource.FileName : edtOutPath);
}

// Each blank volume, rotation, crop or pad box also switches its feature off, and a single blank
// side is enough for crop or pad. The bit rates get defaults without any switch.
void TOptionModel::FormClose() {
  if (Trim(edtAudioVolume).empty()) {
    edtAudioVolume = "256";
    chkAudioVolume = false;
  }
  if (Trim(edtVideoBitRate).empty()) edtVideoBitRate = "1500";
  if (Trim(edtAudioBitRate).empty()) edtAudioBitRate = "320";
  if (chkWaterMark && Trim(edtWaterMark).empty()) chkWaterMark = false;
  if (Trim(edtRotate).empty()) {
    edtRotate = "45";
    chkRotate = false;
  }
  for (std::string* Box : {&edtCropTop, &edtCropBottom, &edtCropLeft, &edtCropRight}) {
    if (Trim(*Box).empty()) {
      *Box = "0";
      chkCrop = false;
    }
  }
  for (std::string* Box : {&edtPadTop, &edtPadBottom, &edtPadLeft, &edtPadRight}) {
    if (Trim(*Box).empty()) {
      *Box = "0";
      chkPad = false;
    }
  }
}

// Marks and stream choices survive only when the same file is set again with the same duration and
// start time, and the return value tells which. The stream indexes always go back to the source's
// first streams.
bool TOptionModel::SetSource(const TSourceInfo& ASource) {
  const bool Keep = FHasSource && FSource.FileName == ASource.FileName &&
                    FSource.Duration == ASource.Duration && FSource.StartTime == ASource.StartTime;
  if (!Keep) {
    ResetClip();
    Streams = {};
  }
  FSource = ASource;
  FHasSource = true;
  FVideoStreamIndex = ASource.FirstVideoStreamIndex;
  FAudioStreamIndex = ASource.FirstAudioStreamIndex;
  return Keep;
}

void TOptionModel::ResetClip() {
  FFirstPTS = NoFirstPTS;
  FStartTime = StartTimeReset;
  FEndTime = EndTimeReset;
  chkCutClipEnabled = false;
  chkCutClip = false;
}

void TOptionModel::NotePicturePTS(int64_t APTS) {
  if (FFirstPTS == NoFirstPTS) FFirstPTS = APTS;
}

void TOptionModel::SetStartMark(int64_t APTS) {
  FStartTime = APTS;
  UpdateCutClip();
}

void TOptionModel::SetEndMark(int64_t APTS) {
  FEndTime = APTS;
  UpdateCutClip();
}

// The cut box is enabled and checked together when the marks define a clip, and is off otherwise.
void TOptionModel::UpdateCutClip() {
  chkCutClipEnabled = ClipDefined();
  chkCutClip = chkCutClipEnabled;
}

// Charge is set as soon as any one stored value is taken, so an empty record leaves Charge as it
// was.
void TOptionModel::RestoreSaved(const TSavedOptionChoices& AChoices) {
  auto Take = [this](auto& ATarget, const auto& AValue) {
    if (AValue) {
      ATarget = *AValue;
      Charge = true;
    }
  };
  // A stored index outside its list, like a slider position outside its range, cannot be shown
  // by a control; it is dropped or clamped instead of reaching the builder.
  auto InRange = [](const std::optional<int>& AValue, size_t ACount) -> std::optional<int> {
    if (AValue && *AValue >= 0 && static_cast<size_t>(*AValue) < ACount) return AValue;
    return std::nullopt;
  };
  auto Clamped = [](const std::optional<int>& AValue) -> std::optional<int> {
    if (!AValue) return std::nullopt;
    return std::clamp(*AValue, SliderMin, SliderMax);
  };
  Take(edtOutPath, AChoices.edtOutPath);
  // The marker was saved in the language active then; the box shows the current one.
  if (IsSameAsInputMarker(edtOutPath)) edtOutPath = FTexts.SSameAsInput;
  // A stored index at or above its list size, or below zero, is ignored and the current choice
  // stays.
  Take(grpFormats, InRange(AChoices.grpFormats, FormatItems.size()));
  Take(grpVideoCodec, InRange(AChoices.grpVideoCodec, VideoCodecItems.size()));
  Take(grpAudioCodec, InRange(AChoices.grpAudioCodec, AudioCodecItems.size()));
  Take(grpNorm, InRange(AChoices.grpNorm, NormItems.size()));
  Take(edtAudioBitRate, AChoices.edtAudioBitRate);
  Take(edtVideoBitRate, AChoices.edtVideoBitRate);
  Take(edtWaterMark, AChoices.edtWaterMark);
  Take(grpAudioSampleRate, InRange(AChoices.grpAudioSampleRate, AudioSampleRateItems.size()));
  // Slider positions are clamped instead of dropped; a value below SliderMin becomes SliderMin.
  Take(trbBrightness, Clamped(AChoices.trbBrightness));
  Take(trbSaturation, Clamped(AChoices.trbSaturation));
  Take(trbHue, Clamped(AChoices.trbHue));
  Take(edtAudioVolume, AChoices.edtAudioVolume);
  Take(chkVideoQuality, AChoices.chkVideoQuality);
  // These are set directly and not through SelectItem, so the format and codec restored above do
  // not clear the restored quality.
  Take(edtVideoQuality, AChoices.edtVideoQuality);
}

TSavedOptionChoices TOptionModel::SavedChoices() const {
  TSavedOptionChoices C;
  C.edtOutPath = edtOutPath;
  C.grpFormats = grpFormats;
  C.grpVideoCodec = grpVideoCodec;
  C.grpAudioCodec = grpAudioCodec;
  C.grpNorm = grpNorm;
  C.edtAudioBitRate = edtAudioBitRate;
  C.edtVideoBitRate = edtVideoBitRate;
  C.edtWaterMark = edtWaterMark;
  C.grpAudioSampleRate = grpAudioSampleRate;
  C.trbBrightness = trbBrightness;
  C.trbSaturation = trbSaturation;
  C.trbHue = trbHue;
  C.edtAudioVolume = edtAudioVolume;
  C.chkVideoQuality = chkVideoQuality;
  C.edtVideoQuality = edtVideoQuality;
  return C;
}

// When the platform's test is set, it replaces the statfs check.
bool TOptionModel::IsCdRom(const std::string& APath) const {
  if (Platform.IsCdRom) return Platform.IsCdRom(APath);
  return IsOnCdRom(APath);
}

void TOptionModel::Show(const std::string& AText) const {
  if (Platform.ShowMessage) Platform.ShowMessage(AText);
}
