// The catalog of interface texts: one global record that the language routines fill.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Every entry the windows use; texts are UTF-8. A language routine empties Title first and then
// assigns every entry it knows.
struct Tlocalestrings {
  std::string Title;
  std::string mnuAdd_Caption;
  std::string mnuRemove_Caption;
  std::string mnuClear_Caption;
  std::string mnuPlay_Caption;
  std::string mnuOpenFolder_Caption;
  std::string Column_0_Input;
  std::string Column_1_TotalTime;
  std::string Column_2_FileSize;
  std::string Column_3_Output;
  std::string Column_4_Progress;
  std::string Column_5_FPS;
  std::string Column_6_CurrentTime;
  std::string Column_7_FileSize;
  std::string GrpOption_Caption;
  std::string grpLogLevel_Caption;
  std::string LabelTasksCount_Caption;
  std::string chkPreview_Caption;
  std::string btnAdd_Caption;
  std::string btnRemove_Caption;
  std::string btnClear_Caption;
  std::string btnStart_Caption;
  std::string btnStop_Caption;
  std::string btnPause_Caption;
  std::string btnResume_Caption;
  std::string btnExit_Caption;
  std::string File_load_error;
  std::string File_open_error;
  std::string Cannot_do_convert_error;
  std::string File_has_been_added_to_convert_list;
  std::string SHookFrameNumber;
  std::string SHookTimeStamp;
  std::string SHookTextImage;
  std::string SHookReverseVertical;
  std::string SHookReverseHorizontal;
  std::string MY_INFO;
  std::string lAllTasksFinished;
  std::string lFileConverted;
  std::string lSettingsNotSaved;  // %1 the settings file, %2 the reason
  std::string AutoLocale;
  std::string frmOption_Caption;
  std::string grpAVFileInfo_Caption;
  std::string grpFormats_Caption;
  std::string grpNorm_Caption;
  std::string grpAudioChannels_Caption;
  std::string grpAudioSampleRate_Caption;
  std::string grpAudioVolume_Caption;
  std::string grpFrameSize_Caption;
  std::string grpFrameRate_Caption;
  std::string grpAspectRatio_Caption;
  std::string grpBitRate_Caption;
  std::string grpPadCrop_Caption;
  std::string grpCutClip_Caption;
  std::string btnStartTime_Caption;
  std::string btnEndTime_Caption;
  std::string btnNextFrame_Caption;
  std::string chkCutClip_Caption;
  std::string grpAudioCodec_Caption;
  std::string grpVideoCodec_Caption;
  std::string grpHook_Caption;
  std::string grpVideoFilter_Caption;
  std::string lblOutPath_Caption;
  std::string btnCancel_Caption;
  std::string btnOk_Caption;
  std::string chkOverwrite_Caption;
  std::string chkHue_Caption;
  std::string chkSaturation_Caption;
  std::string chkBrightness_Caption;
  std::string chkNegate_Caption;
  std::string chkHoriFlip_Caption;
  std::string chkVertFlip_Caption;
  std::string chkWaterMark_Caption;
  std::string chkDeinterlace_Caption;
  std::string chkRotate_Caption;
  std::string chkCrop_Caption;
  std::string chkPad_Caption;
  std::string chkAudioVolume_Caption;
  std::string lblTop_Caption;
  std::string lblBottom_Caption;
  std::string lblLeft_Caption;
  std::string lblRight_Caption;
  std::string SSameAsInput;
  std::string SViewActual;
  std::string Invalid_key;
  std::string Select_Output_Folder;
  std::string Open_Watermark_Image;
  std::string CDROM1;
  std::string CDROM2;
  // The main window's status line, end-of-run notification and job tooltips.
  std::string lRunStatus;  // %1 done, %2 total, %3 failed, %4 elapsed, %5 time left, %6 the
                          // stopped and cancelled counts where there are any
  std::string lRunEndedTitle;
  std::string lRunEndedText;  // %1 converted, %2 failed
  // How a job ended, in its row's progress column, and their counts in the status line (%1).
  std::string lJobFailed;
  std::string lJobStopped;
  std::string lJobCancelled;
  std::string lRunStopped;
  std::string lRunCancelled;
  std::string lTipInputFile;
  std::string lTipOutputFile;
  std::string lTipInputOptions;
  std::string lTipOutputOptions;
  std::string chkUseForRemaining_Caption;
  // The desktop's opener (Play, Open Folder, web site) failed: %1 the path or address, %2 why.
  std::string lOpenFailed;
  std::string lOpenNoHandler;     // no application handles the item
  std::string lOpenerMissing;     // xdg-open cannot be started
  std::string lOpenerFailedCode;  // %1 the opener's exit code
  // Accessible names of controls whose caption does not say what they are, and captions
  // that had none in the catalog.
  std::string lAccFiles;
  std::string lAccLog;
  std::string lAccLanguage;
  std::string lAccRunStatus;
  std::string lAccJobMenu;
  std::string lblVideoBitRate_Caption;
  std::string lblAudioBitRate_Caption;
  std::string grpWatermark_Caption;
  std::string btnReset_Caption;
  std::string chkVideoInputHook_Caption;
  std::string chkVideoOutputHook_Caption;
  std::string chkAudioHook_Caption;
  std::string lAccCropTop;
  std::string lAccCropBottom;
  std::string lAccCropLeft;
  std::string lAccCropRight;
  std::string lAccPadTop;
  std::string lAccPadBottom;
  std::string lAccPadLeft;
  std::string lAccPadRight;
  std::string lAccSourcePicture;
  std::string lAccClipPosition;
  std::string lAccClipStart;
  std::string lAccClipEnd;
  std::string lAccRotateAngle;
  std::string lAccBrightnessLevel;
  std::string lAccSaturationLevel;
  std::string lAccHueLevel;
  std::string lAccResetBrightness;
  std::string lAccResetSaturation;
  std::string lAccResetHue;
  std::string lAccChooseWatermark;
  std::string lAccChooseOutPath;
  std::string chkVideoQuality_Caption;
  // The quality box's tip: %1 the best end of the encoder's scale, %2 the other, %3 its default.
  std::string lVideoQualityTip;
  std::string lAccVideoQuality;  // the quality box's name for screen readers
  // Files handed to the running program while its encoder works; %1: their paths.
  std::string lNotAddedWhileWorking;
  // The options dialog's audio track and subtitle lists (%1: a track's description).
  std::string lblAudioTrack_Caption;
  std::string lblSubtitles_Caption;
  std::string SAudioTrackAuto;
  std::string SAudioTrackAll;
  std::string SSubtitlesNone;
  std::string SSubtitlesKeep;
  std::string SAudioTrackItem;  // %1: the track
  std::string SSubtitlesBurn;
  std::string SKeepNoSubtitles;
  std::string SKeepNoContainer;
  std::string SKeepBitmapOnly;
  std::string SBurnNoVideo;
  std::string SNoAudioOutput;
  // The dialog's OK refuses a clip the source cannot give: %1 the clip's start or length, %2 the
  // source's length or one frame.
  std::string SClipStartsAfterEnd;
  std::string SClipShorterThanFrame;
};

extern Tlocalestrings LocaleStrings;

// One interface language.
struct TLocale {
  std::string Name;      // the language's own name, shown in the language list
  void (*Func)();        // fills LocaleStrings with this language's texts
  int32_t LangID;        // primary language identifier that selects it automatically
  uint8_t Charset;       // recorded as CurrentCharset when applied
};

// The languages in registration order: "English" (9) and "Français" (12) are registered before
// the first use.
std::vector<TLocale>& Locales();
extern int CurrentLocale;  // -1 until a language is applied
extern uint8_t CurrentCharset;

void RegisterLocale(const std::string& AName, void (*AFunc)(), int32_t ALangID, uint8_t ACharset);

// The two built-in language routines.
void FillEnglish();
void FillFrench();

// Primary language identifier (the operating system's numbering: 9 English, 12 French, 7 German,
// ...) of a locale name such as "fr_CA.UTF-8" or "de"; 0 when unknown ("C", "POSIX", empty).
int32_t PrimaryLanguageID(std::string_view ALocaleName);
// The two-letter code of a primary language identifier (12 → "fr"); empty when unknown.
std::string LanguageCode(int32_t ALangID);

// Where the user's language comes from; the desktop program installs Qt's view of the locale.
// Unset: LC_ALL, LC_MESSAGES, then LANG from the environment.
extern std::function<int32_t()> UserLanguageID;
// Runs after a language has been applied (the windows translate themselves); may be unset.
extern std::function<void()> OnLocaleApplied;
// Sets the application title to the catalog's Title; may be unset.
extern std::function<void(const std::string&)> SetApplicationTitle;

// -1 chooses from the user's language (first entry with that LangID, else 0); an index out of
// range does nothing more. Applies the language and tells the windows.
void SelectLocale(int AIndex);

// Every catalog entry's "same as input" marker, one per registered language.
std::vector<std::string> SameAsInputMarkers();
