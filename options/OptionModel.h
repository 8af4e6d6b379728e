// The output option model: every value of the options dialog with its defaults, item lists,
// enabling rules, key filter, folder and watermark choices, CD-ROM checks and the normalisation on
// closing. The dialog binds its widgets to this model; the command-line converter fills it
// directly. No toolkit types here: platform services come in as assignable callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One stream of the source as the stream choices list it (see StreamChoice.h).
struct TSourceTrack {
  int Index = -1;  // the stream number of the file ("Stream #1" of the information text)
  std::string Language;   // tag "language", empty when absent
  std::string CodecName;  // the codec's short name ("aac", "subrip")
  std::string Title;      // tag "title"
  int CodecId = 0;        // AVCodecID
  int Channels = 0;       // audio
  int SampleRate = 0;     // audio
  bool Bitmap = false;    // subtitles drawn as pictures (DVD, Blu-ray)
  bool AttachedPicture = false;  // video: cover art, not a moving picture
};

// Audio track choice: a stream number, or one of these.
inline constexpr int AudioTrackAuto = -1;  // the engine's own pick (no -map)
inline constexpr int AudioTrackAll = -2;   // every audio stream

enum TSubtitleMode { smNone, smKeep, smBurn };

// The per-file stream choices: they depend on the source, so they are reset for every new file
// and never stored.
struct TStreamChoices {
  int AudioTrack = AudioTrackAuto;
  TSubtitleMode Subtitles = smNone;
  int BurnTrack = -1;  // with smBurn: the subtitle stream's number
  bool operator==(const TStreamChoices&) const = default;
};

// Facts about the source file, filled from the decoder open on it (see SourceInfo.h).
struct TSourceInfo {
  std::string FileName;     // full path as the decoder reports it
  std::string ForceFormat;  // input format named at open; empty when probed
  std::string FormatName;   // short name of the input format
  int64_t Duration = -1;    // container duration in microseconds, -1 unknown
  int64_t StartTime = std::numeric_limits<int64_t>::min();  // microseconds, no-value when unknown
  int FirstVideoStreamIndex = -1;
  int FirstAudioStreamIndex = -1;
  int VideoWidth = 0;  // of the first video stream
  int VideoHeight = 0;
  int AudioChannels = 0;  // of the first audio stream, 0 unknown
  int AudioSampleRate = 0;
  // Every video, audio and subtitle stream in file order, and the number of attachments (fonts).
  std::vector<TSourceTrack> VideoTracks, AudioTracks, SubtitleTracks;
  int AttachmentCount = 0;
};

// Indexes of grpFormats.
enum TOutputFormatIndex {
  fiVCD,
  fiDVD,
  fi3GP,
  fiAVI,
  fiFLV,
  fiIPod,
  fiMKV,
  fiMOV,
  fiMP4,
  fiOGG,
  fiPSP,
  fiRM10,
  fiRM20,
  fiSWF,
  fiWMV,
  fiWebM,
  fiM1V,
  fiM2V,
  fiAAC,
  fiAC3,
  fiMP2,
  fiMP3,
  fiWAV,
  fiWMA,
  // Added beside the 24: constant-quality video, today's audio codecs and an animated picture.
  fiHEVC,
  fiVP9,
  fiAV1,
  fiGIF,
  fiOpus,
  fiFLAC,
  fiALAC,
  fiM4A
};

// The described 24 formats come first; their indexes, captions and strings never change.
inline constexpr int ClassicFormatCount = 24;
// Formats whose output has no video (the input options get "-vn").
bool IsAudioOnlyFormat(int AFormat);
// The constant-quality video formats: their video rate is always a quality, never "-b:v".
bool IsQualityFormat(int AFormat);

// Item captions of the lists (not translated).
inline constexpr std::array<std::string_view, 32> FormatItems{
    "VCD",  "DVD",  "3GP", "AVI",  "FLV",  "iPod", "MKV",  "MOV", "MP4", "OGG", "PSP",
    "RM10", "RM20", "SWF", "WMV",  "WebM", "M1V",  "M2V",  "AAC", "AC3", "MP2", "MP3",
    "WAV",  "WMA",  "HEVC", "VP9", "AV1",  "GIF", "Opus", "FLAC", "ALAC", "M4A"};
inline constexpr std::array<std::string_view, 3> NormItems{"Auto", "PAL", "NTSC"};
inline constexpr std::array<std::string_view, 3> AudioChannelItems{"Auto", "Mono", "Stereo"};
// 48000 came after the described five, so stored indexes keep their meaning.
inline constexpr std::array<std::string_view, 6> AudioSampleRateItems{"Auto",  "8000",  "11025",
                                                                      "22050", "44100", "48000"};
inline constexpr std::array<std::string_view, 29> FrameSizeItems{
    "Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",
    "704x576 - 4cif",     "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",
    "800x600 - svga",     "1024x768 - xga",     "1600x1200 - uxga",   "2048x1536 - qxga",
    "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",  "852x480 - wvga",
    "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
    "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga",
    "320x200 - cga",      "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",
    "1920x1080 - hd1080"};
inline constexpr std::array<std::string_view, 5> FrameRateItems{"Auto", "10", "15", "25", "30"};
inline constexpr std::array<std::string_view, 5> AspectRatioItems{"Auto", "4:3", "16:9", "37:20",
                                                                  "47:20"};
inline constexpr std::array<std::string_view, 5> AudioCodecItems{"Auto", "AAC", "AC3", "FLAC",
                                                                 "MP3"};
inline constexpr std::array<std::string_view, 4> VideoCodecItems{"Auto", "DivX", "XviD", "X264"};

// Index of the item whose caption equals AText ignoring ASCII case, -1 when none. With
// ABeforeBlank only the caption's part before its first blank counts ("640x480" finds
// "640x480 - vga").
int FindItemIndex(const std::string_view* AItems, size_t ACount, std::string_view AText,
                  bool ABeforeBlank = false);
template <size_t N>
int FindItemIndex(const std::array<std::string_view, N>& AItems, std::string_view AText,
                  bool ABeforeBlank = false) {
  return FindItemIndex(AItems.data(), N, AText, ABeforeBlank);
}

// Catalog texts the model itself uses (working copies; English until the dialog is translated).
struct TOptionTexts {
  std::string SSameAsInput = "<same as input>";
  std::string SViewActual = "Click to view current picture in actual size";
  std::string Invalid_key = "Invalid key";
  std::string Select_Output_Folder = "Select Output Folder";
  std::string Open_Watermark_Image = "Open Watermark Image";
  std::string CDROM1 = "Input folder is located in CD-ROM, please select output folder.";
  std::string CDROM2 = "Output folder cannot be located in CD-ROM.";
};

// Platform services the model asks for; an unassigned one is skipped (a chooser then counts as
// cancelled). IsCdRom defaults to the file-system test of IsOnCdRom.
struct TOptionPlatform {
  std::function<bool(const std::string& APath)> IsCdRom;
  // Folder picker: start folder, title; the chosen folder or nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& AStartFolder,
                                           const std::string& ATitle)>
      ChooseFolder;
  // File-open dialog for the watermark image (filter "Image file|*.*", must exist).
  std::function<std::optional<std::string>(const std::string& AStartFolder,
                                           const std::string& ATitle)>
      ChooseImageFile;
  // Message box: the key filter's error, and the CD-ROM information boxes.
  std::function<void(const std::string& AText)> ShowMessage;
  // The closing check asks the view to move the focus to the output-folder button.
  std::function<void()> FocusOutPath;
};

// The stored subset of the choices (settings row); an empty optional is a null column.
struct TSavedOptionChoices {
  std::optional<std::string> edtOutPath;
  std::optional<int> grpFormats, grpVideoCodec, grpAudioCodec, grpNorm;
  std::optional<std::string> edtAudioBitRate, edtVideoBitRate, edtWaterMark;
  std::optional<int> grpAudioSampleRate, trbBrightness, trbSaturation, trbHue;
  std::optional<std::string> edtAudioVolume;
  // Kept beside the thirteen, in the program's own settings table (not in _Options).
  std::optional<bool> chkVideoQuality;
  std::optional<std::string> edtVideoQuality;
};

// The file-system type (statfs f_type) of an existing folder or file; nothing when unreadable.
using TFileSystemTypeOf = std::function<std::optional<long>(const std::string& APath)>;

// True when the file system holding APath (or its nearest existing parent) is a CD/DVD file system.
// ATypeOf stands in for statfs (unset: statfs is asked).
bool IsOnCdRom(const std::string& APath, const TFileSystemTypeOf& ATypeOf = {});

class TOptionModel {
 public:
  static constexpr int64_t NoFirstPTS = std::numeric_limits<int64_t>::max();
  static constexpr int64_t StartTimeReset = std::numeric_limits<int64_t>::max();
  static constexpr int64_t EndTimeReset = std::numeric_limits<int64_t>::min();
  static constexpr int SliderMin = -100;
  static constexpr int SliderMax = 100;

  TOptionModel();

  // --- control values (names of the dialog's controls) ---
  int grpFormats = fiAVI;
  int grpNorm = 0;
  int grpAudioChannels = 0;
  int grpAudioSampleRate = 0;
  bool chkAudioVolume = false;
  std::string edtAudioVolume = "256";
  int cboFrameSize = 0;
  int grpFrameRate = 4;
  int grpAspectRatio = 0;
  std::string edtVideoBitRate = "1500";
  std::string edtAudioBitRate = "320";
  // "Video quality": a constant quality in the video encoder's own scale instead of "-b:v".
  // Off for the 24 by default; the constant-quality formats always use it. An empty box means
  // the encoder's default (VideoQualityScaleFor).
  bool chkVideoQuality = false;
  std::string edtVideoQuality;
  bool chkCrop = false;
  std::string edtCropTop = "0", edtCropBottom = "0", edtCropLeft = "0", edtCropRight = "0";
  bool chkPad = false;
  std::string edtPadTop = "0", edtPadBottom = "0", edtPadLeft = "0", edtPadRight = "0";
  int grpAudioCodec = 0;
  int grpVideoCodec = 0;
  bool chkVideoInputHook = false;
  bool chkVideoOutputHook = false;
  bool chkAudioHook = false;
  bool chkVertFlip = false;
  bool chkHoriFlip = false;
  bool chkNegate = false;
  bool chkDeinterlace = false;
  bool chkWaterMark = false;
  bool chkRotate = false;
  std::string edtRotate = "45";
  bool chkBrightness = false;
  int trbBrightness = 0;
  bool chkSaturation = false;
  int trbSaturation = 10;
  bool chkHue = false;
  int trbHue = 0;
  std::string edtWaterMark;
  bool chkOverwrite = false;
  std::string edtOutPath;  // the marker after creation
  // Cut-clip check box: enabled and checked only while a clip is marked.
  bool chkCutClipEnabled = false;
  bool chkCutClip = false;
  // "Use these options for the remaining files": offered only while more dropped files wait;
  // never stored.
  bool chkUseForRemaining = false;
  bool chkUseForRemainingVisible = false;

  // --- further state ---
  bool Charge = false;  // saved choices were restored
  std::string MesImg;   // start folder of the watermark chooser
  int64_t FFirstPTS = NoFirstPTS;
  int64_t FStartTime = StartTimeReset;
  int64_t FEndTime = EndTimeReset;
  int FVideoStreamIndex = -1;
  int FAudioStreamIndex = -1;
  // Audio track and subtitles of this file (StreamChoice.h); back to the defaults for every new
  // source.
  TStreamChoices Streams;
  // The stream choices the dialog was last confirmed with, for the files of a drop that take its
  // choices without showing it (AdoptStreamChoices).
  TStreamChoices StreamsForRemaining;

  TOptionPlatform Platform;

  // --- texts ---
  const TOptionTexts& Texts() const { return FTexts; }
  const std::string& SSameAsInput() const { return FTexts.SSameAsInput; }
  // Translation: takes the catalog's texts; the output folder goes back to the marker unless
  // saved choices were restored.
  void Localize(const TOptionTexts& ATexts);
  // The output goes beside the source when the box holds the "same as input" marker of any
  // language of the catalog: a marker saved under another language is never a folder name.
  bool OutPathIsSameAsInput() const { return IsSameAsInputMarker(edtOutPath); }
  bool IsSameAsInputMarker(const std::string& AText) const;

  // --- captions of the selected items ---
  std::string_view FormatCaption() const;
  std::string_view NormCaption() const;
  std::string_view AudioSampleRateCaption() const;
  std::string_view FrameSizeCaption() const;
  std::string_view FrameRateCaption() const;
  std::string_view AspectRatioCaption() const;
  std::string_view AudioCodecCaption() const;
  std::string_view VideoCodecCaption() const;

  // --- enabling rules (each control follows its check box) ---
  bool edtAudioVolumeEnabled() const { return chkAudioVolume; }
  bool CropBoxesEnabled() const { return chkCrop; }
  bool PadBoxesEnabled() const { return chkPad; }
  bool edtRotateEnabled() const { return chkRotate; }
  bool BrightnessEnabled() const { return chkBrightness; }  // trbBrightness and btnBrightness
  bool SaturationEnabled() const { return chkSaturation; }  // trbSaturation and btnSaturation
  bool HueEnabled() const { return chkHue; }                // trbHue and btnHue
  // The disc formats take their frame rate from the norm.
  bool grpFrameRateEnabled() const {
    return grpFormats != fiVCD && grpFormats != fiDVD && VideoChoicesEnabled();
  }
  // Audio-only formats have no video to size, time or filter; GIF has no audio.
  bool VideoChoicesEnabled() const { return !IsAudioOnlyFormat(grpFormats); }
  bool AudioChoicesEnabled() const { return grpFormats != fiGIF; }
  // The encoder overrides apply to the 24; the new formats name their own encoders.
  bool EncoderChoicesEnabled() const { return grpFormats < ClassicFormatCount; }
  // The quality box: for video formats whose encoder has a quality scale (not VCD, DVD, RM10,
  // RM20, GIF).
  bool VideoQualityEnabled() const;
  // The check box shows checked for the constant-quality formats, whose quality is not optional.
  bool chkVideoQualityShown() const { return chkVideoQuality || IsQualityFormat(grpFormats); }
  bool chkVideoQualityEnabled() const {
    return VideoQualityEnabled() && !IsQualityFormat(grpFormats);
  }
  bool edtVideoQualityEnabled() const { return VideoQualityEnabled() && chkVideoQualityShown(); }
  // The video bit rate is unused while a quality replaces it (VP8 keeps it as its ceiling).
  bool edtVideoBitRateEnabled() const;

  // --- choosing an item of a list ---
  // Sets the radio group's index; when the video encoder's quality scale changes with it, the
  // quality box goes back to the new encoder's default (a number of one scale means nothing in
  // another).
  void SelectItem(int TOptionModel::*AGroup, int AIndex);

  // --- reset buttons ---
  void btnBrightnessClick() { trbBrightness = 0; }
  void btnSaturationClick() { trbSaturation = 10; }
  void btnHueClick() { trbHue = 0; }

  // --- key filter of the numeric boxes ---
  static bool IsNumKey(char32_t AKey);  // backspace and "0".."9"
  // The message for a refused key: Invalid_key + ": " + the character.
  std::string InvalidKeyMessage(char32_t AKey) const;
  // Returns whether the key passes; a refused key shows the message.
  bool NumKeyPress(char32_t AKey);
  // Text a numeric box can hold from typing alone: digits only.
  static bool IsNumText(std::string_view AText);
  // Pasted text gets round the key filter: the first numeric box in use (the bit rates, the
  // quality while it applies, and the volume, crop, pad and rotate boxes while their check box
  // is on) whose whole text is not digits, after showing the key filter's message for its first
  // wrong character; null when every such box is right.
  std::string TOptionModel::*InvalidNumericBox() const;

  // --- watermark ---
  // Check box changed: checking with an empty path opens the chooser.
  void chkWaterMarkClick(bool AChecked);
  void BtnChooseWaterMarkClick();

  // --- output folder ---
  std::string OutPathStartFolder() const;
  void btnOutPathClick();
  // Takes a folder (as a picker returns it) after the CD-ROM test; false when refused.
  bool SetOutPathFolder(const std::string& AFolder);

  // --- closing ---
  // Only for OK: false keeps the dialog open (output would go to a CD-ROM).
  bool FormCloseQuery(bool AOk);
  // The test behind it, without the message: the output would go to a CD-ROM drive.
  bool OutputOnCdRom() const;
  void FormClose();  // normalisation, whatever the result

  // --- source and clip ---
  // Takes the source; the clip is kept only for the same file (name, duration, start time).
  // Returns whether it was kept.
  bool SetSource(const TSourceInfo& ASource);
  bool HasSource() const { return FHasSource; }
  const TSourceInfo& Source() const { return FSource; }
  void ResetClip();
  // A picture was decoded: the first one since the reset gives FFirstPTS.
  void NotePicturePTS(int64_t APTS);
  void SetStartMark(int64_t APTS);
  void SetEndMark(int64_t APTS);
  bool ClipDefined() const { return FEndTime > FStartTime; }
  bool CutClipActive() const { return chkCutClipEnabled && chkCutClip && ClipDefined(); }
  // The start mark as the input seek takes it: from the file's start, which lies at the first
  // picture's time when that is negative.
  int64_t ClipSeekStart() const {
    return FFirstPTS != NoFirstPTS && FFirstPTS < 0 ? FStartTime - FFirstPTS : FStartTime;
  }

  // --- settings store ---
  void RestoreSaved(const TSavedOptionChoices& AChoices);
  TSavedOptionChoices SavedChoices() const;

 private:
  bool IsCdRom(const std::string& APath) const;
  void Show(const std::string& AText) const;
  void UpdateCutClip();

  TOptionTexts FTexts;
  TSourceInfo FSource;
  bool FHasSource = false;
};

// Folder part of a path with a trailing separator ("" for a bare name).
std::string ExtractFolder(const std::string& APath);
std::string IncludeTrailingSeparator(const std::string& AFolder);
