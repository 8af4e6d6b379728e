/*
 * Tests TOptionModel, the state behind an encoding options dialog, by driving it as a window
 * would: setting its public fields, calling its click and close handlers, and reading back
 * captions and enabled states. TFakePlatform plugs recording lambdas into the model's Platform
 * hooks. Tests can then see messages, chooser requests and focus moves, and can script chooser
 * answers. Source builds the TSourceInfo that SetSource takes; clip marks and the first picture
 * time hang on that source, and a SetSource with a changed duration drops them. The free functions
 * IsOnCdRom and FindItemIndex, and the shared item tables, are tested on their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OptionModel.h"

namespace {

// Builds a source of 10000000 time units at 320x240, with video as stream 0 and audio as stream 1.
// The default name lies under /media/cdrom, so the fake platform treats it as on a CD-ROM.
TSourceInfo Source(const std::string& AFileName = "/media/cdrom/clip.avi") {
  TSourceInfo S;
  S.FileName = AFileName;
  S.Duration = 10000000;
  S.StartTime = 0;
  S.FirstVideoStreamIndex = 0;
  S.FirstAudioStreamIndex = 1;
  S.VideoWidth = 320;
  S.VideoHeight = 240;
  return S;
}

// Records what the model asks of the platform.
struct TFakePlatform {
  // Each text passed to ShowMessage, in order; tests count these to check that exactly one message
  // appeared.
  std::vector<std::string> Messages;
  // Start folder and title of each chooser call, kept as pairs in call order.
  std::vector<std::pair<std::string, std::string>> FolderRequests, FileRequests;
  // Scripted chooser results; an empty optional is what the model gets back for a cancelled
  // chooser.
  std::optional<std::string> FolderAnswer, FileAnswer;
  // Counts FocusOutPath calls, which the model makes when it refuses OK.
  int Focus = 0;

  // The lambdas capture this, so the fake must stay alive as long as the model may call its hooks.
  void Attach(TOptionModel& AModel) {
    // Everything under /media/cdrom counts as a CD-ROM drive.
    AModel.Platform.IsCdRom = [](const std::string& APath) {
      // rfind from position 0 can only match at the start, so this is a prefix test:
      // /media/cdrom/sub counts, /x/media/cdrom does not.
      return APath.rfind("/media/cdrom", 0) == 0;
    };
    AModel.Platform.ShowMessage = [this](const std::string& AText) { Messages.push_back(AText); };
    AModel.Platform.ChooseFolder = [this](const std::string& AStart, const std::string& ATitle) {
      FolderRequests.emplace_back(AStart, ATitle);
      return FolderAnswer;
    };
    AModel.Platform.ChooseImageFile = [this](const std::string& AStart, const std::string& ATitle) {
      FileRequests.emplace_back(AStart, ATitle);
      return FileAnswer;
    };
    AModel.Platform.FocusOutPath = [this] { ++Focus; };
  }
};

TEST(OptionModel, DefaultsOfTheDialog) {
  TOptionModel M;
  EXPECT_EQ(M.FormatCaption(), "AVI");
  EXPECT_EQ(M.FrameRateCaption(), "30");
  EXPECT_EQ(M.FrameSizeCaption(), "Auto - Original");
  EXPECT_EQ(M.edtAudioVolume, "256");
  EXPECT_EQ(M.edtVideoBitRate, "1500");
  EXPECT_EQ(M.edtAudioBitRate, "320");
  EXPECT_EQ(M.edtRotate, "45");
  EXPECT_EQ(M.trbSaturation, 10);
  EXPECT_EQ(M.edtOutPath, "<same as input>");
  EXPECT_TRUE(M.OutPathIsSameAsInput());
  // NoFirstPTS marks that no picture time has been noted yet.
  EXPECT_EQ(M.FFirstPTS, TOptionModel::NoFirstPTS);
  EXPECT_FALSE(M.ClipDefined());
  EXPECT_FALSE(M.chkCutClipEnabled);
  // The described 24 keep their places; the eight later formats follow them.
  EXPECT_EQ(FormatItems.size(), 32u);
  EXPECT_EQ(FormatItems[fiWMA], "WMA");
  EXPECT_EQ(FormatItems[fiHEVC], "HEVC");
  EXPECT_EQ(FormatItems[fiM4A], "M4A");
  EXPECT_EQ(AudioSampleRateItems[4], "44100");
  EXPECT_EQ(AudioSampleRateItems[5], "48000");
  EXPECT_FALSE(M.chkVideoQuality);
  EXPECT_EQ(M.edtVideoQuality, "");
  // The frame size list has 29 entries, the last at index 28; the FindItemIndex tests further down
  // rely on these positions.
  EXPECT_EQ(FrameSizeItems.size(), 29u);
  EXPECT_EQ(FrameSizeItems[28], "1920x1080 - hd1080");
}

// A table of pointers to members lets one loop check every pair: each enabled query is false by
// default, turns true with its check box, and goes false again.
TEST(OptionModel, EachControlFollowsItsCheckBox) {
  TOptionModel M;
  struct TRule {
    // Pointer to the bool check box field, written through M.*Check.
    bool TOptionModel::*Check;
    bool (TOptionModel::*Enabled)() const;
  };
  const TRule Rules[] = {{&TOptionModel::chkAudioVolume, &TOptionModel::edtAudioVolumeEnabled},
                         {&TOptionModel::chkCrop, &TOptionModel::CropBoxesEnabled},
                         {&TOptionModel::chkPad, &TOptionModel::PadBoxesEnabled},
                         {&TOptionModel::chkRotate, &TOptionModel::edtRotateEnabled},
                         {&TOptionModel::chkBrightness, &TOptionModel::BrightnessEnabled},
                         {&TOptionModel::chkSaturation, &TOptionModel::SaturationEnabled},
                         {&TOptionModel::chkHue, &TOptionModel::HueEnabled}};
  for (const TRule& R : Rules) {
    EXPECT_FALSE((M.*R.Enabled)());
    M.*R.Check = true;
    EXPECT_TRUE((M.*R.Enabled)());
    M.*R.Check = false;
    EXPECT_FALSE((M.*R.Enabled)());
  }
}

// Each reset button restores its slider default, which for saturation is 10 rather than 0.
TEST(OptionModel, ResetButtons) {
  TOptionModel M;
  M.trbBrightness = 40;
  M.trbSaturation = -70;
  M.trbHue = 99;
  M.btnBrightnessClick();
  M.btnSaturationClick();
  M.btnHueClick();
  EXPECT_EQ(M.trbBrightness, 0);
  EXPECT_EQ(M.trbSaturation, 10);
  EXPECT_EQ(M.trbHue, 0);
}

// NumKeyPress returns true to let a key through; digits and backspace pass silently, and any other
// key is refused and reported once through ShowMessage.
TEST(KeyFilter, DigitsAndBackspacePassOthersShowTheMessage) {
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  for (char32_t Key : {U'0', U'5', U'9', U'\b'}) EXPECT_TRUE(M.NumKeyPress(Key));
  EXPECT_TRUE(P.Messages.empty());
  // Minus, dot, comma and space are refused too, so only non-negative whole numbers can be typed.
  for (char32_t Key : {U'a', U'-', U'.', U',', U' ', U'\u00e9'}) EXPECT_FALSE(M.NumKeyPress(Key));
  ASSERT_EQ(P.Messages.size(), 6u);
  EXPECT_EQ(P.Messages[0], "Invalid key: a");
  EXPECT_EQ(P.Messages[1], "Invalid key: -");
  // The non-ASCII key comes back in the message as its UTF-8 bytes.
  EXPECT_EQ(P.Messages[5], "Invalid key: \xC3\xA9");
  // IsNumText judges a whole string by the same digits-only rule.
  EXPECT_TRUE(TOptionModel::IsNumText("0123"));
  EXPECT_FALSE(TOptionModel::IsNumText("-1"));
  EXPECT_FALSE(TOptionModel::IsNumText("1.5"));
}

// InvalidKeyMessage joins the localized Invalid_key text, a colon, a space and the key.
TEST(KeyFilter, MessageUsesTheTranslatedText) {
  TOptionModel M;
  TOptionTexts French;
  French.Invalid_key = "Touche invalide";
  M.Localize(French);
  EXPECT_EQ(M.InvalidKeyMessage(U'x'), "Touche invalide: x");
}

// FormClose fills empty or blank boxes with their defaults, and clears the check box that owns
// such a box, so an option is not left on with a filled-in value.
TEST(Normalisation, EmptyBoxesGetDefaultsAndSwitchTheirOptionOff) {
  TOptionModel M;
  M.chkAudioVolume = true;
  // Whitespace alone counts as empty.
  M.edtAudioVolume = "  ";
  // The bit rate boxes have no check box here, so they only regain 1500 and 320.
  M.edtVideoBitRate = "";
  M.edtAudioBitRate = " ";
  M.chkRotate = true;
  M.edtRotate = "";
  M.chkCrop = true;
  M.edtCropTop = "10";
  M.edtCropBottom = "10";
  M.edtCropLeft = "";
  M.edtCropRight = "10";
  // Only the right pad box is blank; that alone switches padding off and sets the box to 0.
  M.chkPad = true;
  M.edtPadRight = " ";
  // A blank watermark path is only unchecked; no default path is put in.
  M.chkWaterMark = true;
  M.edtWaterMark = "   ";
  M.FormClose();
  EXPECT_EQ(M.edtAudioVolume, "256");
  EXPECT_FALSE(M.chkAudioVolume);
  EXPECT_EQ(M.edtVideoBitRate, "1500");
  EXPECT_EQ(M.edtAudioBitRate, "320");
  EXPECT_EQ(M.edtRotate, "45");
  EXPECT_FALSE(M.chkRotate);
  // One empty crop box switches cropping off although the others hold values.
  EXPECT_FALSE(M.chkCrop);
  EXPECT_EQ(M.edtCropLeft, "0");
  EXPECT_EQ(M.edtCropTop, "10");
  EXPECT_FALSE(M.chkPad);
  EXPECT_EQ(M.edtPadRight, "0");
  EXPECT_FALSE(M.chkWaterMark);
}

// chkCrop and chkPad stay on although their boxes are untouched, which requires those boxes to
// start filled.
TEST(Normalisation, FilledBoxesAreKept) {
  TOptionModel M;
  M.chkAudioVolume = M.chkRotate = M.chkCrop = M.chkPad = M.chkWaterMark = true;
  M.edtAudioVolume = "300";
  M.edtRotate = "90";
  M.edtWaterMark = "/img/logo.png";
  M.FormClose();
  EXPECT_TRUE(M.chkAudioVolume && M.chkRotate && M.chkCrop && M.chkPad && M.chkWaterMark);
  EXPECT_EQ(M.edtAudioVolume, "300");
  EXPECT_EQ(M.edtRotate, "90");
}

// Checking with an empty path opens the image chooser at MesImg with the fixed title, and the
// chosen file fills the path.
TEST(Watermark, CheckingWithoutAPathOpensOneChooser) {
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  M.MesImg = "/home/u/Pictures/";
  P.FileAnswer = "/home/u/Pictures/logo.png";
  M.chkWaterMarkClick(true);
  ASSERT_EQ(P.FileRequests.size(), 1u);
  EXPECT_EQ(P.FileRequests[0].first, "/home/u/Pictures/");
  EXPECT_EQ(P.FileRequests[0].second, "Open Watermark Image");
  EXPECT_EQ(M.edtWaterMark, "/home/u/Pictures/logo.png");
  EXPECT_TRUE(M.chkWaterMark);
  // Unchecking opens nothing; checking again with a path opens nothing.
  M.chkWaterMarkClick(false);
  // The path is now filled, so checking again leaves the file request count at one.
  M.chkWaterMarkClick(true);
  EXPECT_EQ(P.FileRequests.size(), 1u);
  EXPECT_TRUE(M.chkWaterMark);
}

// The chooser starts in the folder of the current path, with its trailing slash; a cancel unchecks
// the box but keeps the old path.
TEST(Watermark, CancelledChooserUnchecks) {
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  M.edtWaterMark = "/old/dir/mark.png";
  M.chkWaterMark = true;
  M.BtnChooseWaterMarkClick();
  ASSERT_EQ(P.FileRequests.size(), 1u);
  EXPECT_EQ(P.FileRequests[0].first, "/old/dir/");  // folder of the current path
  EXPECT_FALSE(M.chkWaterMark);
  EXPECT_EQ(M.edtWaterMark, "/old/dir/mark.png");
}

// While the box shows the same-as-input marker, the folder chooser starts in the source file's
// folder; after a folder is chosen, it starts there.
TEST(OutputFolder, StartsAtTheSourceFolderAndTakesATrailingSeparator) {
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  M.SetSource(Source("/videos/a.avi"));
  P.FolderAnswer = "/out";
  M.btnOutPathClick();
  ASSERT_EQ(P.FolderRequests.size(), 1u);
  EXPECT_EQ(P.FolderRequests[0].first, "/videos/");
  EXPECT_EQ(P.FolderRequests[0].second, "Select Output Folder");
  // The answer has no trailing separator; the model appends one, giving /out/.
  EXPECT_EQ(M.edtOutPath, "/out/");
  // A cancelled chooser leaves the box as it was.
  P.FolderAnswer.reset();
  M.btnOutPathClick();
  EXPECT_EQ(P.FolderRequests[1].first, "/out/");
  EXPECT_EQ(M.edtOutPath, "/out/");
}

// A chosen folder under /media/cdrom is rejected with a message, and the box keeps the marker.
TEST(CdRom, FolderOnACdRomIsRefused) {
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  M.SetSource(Source("/videos/a.avi"));
  P.FolderAnswer = "/media/cdrom/sub";
  M.btnOutPathClick();
  EXPECT_TRUE(M.OutPathIsSameAsInput());
  ASSERT_EQ(P.Messages.size(), 1u);
  EXPECT_EQ(P.Messages[0], "Output folder cannot be located in CD-ROM.");
}

// FormCloseQuery returns whether the dialog may close. With Ok set, it refuses when the output
// folder would be on a CD-ROM, meaning the source's folder when the box holds the marker. On
// refusal it shows one message and moves focus to the path box.
TEST(CdRom, OkIsRefusedWhileTheOutputWouldGoToACdRom) {
  struct TCase {
    const char* Source;
    const char* OutPath;  // nullptr: same as input
    bool Ok;
    bool Closes;
  };
  const TCase Cases[] = {
      {"/media/cdrom/clip.avi", nullptr, true, false},
      {"/media/cdrom/clip.avi", "/home/u/out/", true, true},
      {"/videos/clip.avi", nullptr, true, true},
      // A restored folder that has since become a CD-ROM drive.
      {"/videos/clip.avi", "/media/cdrom/", true, false},
      {"/media/cdrom/clip.avi", nullptr, false, true},  // Cancel is never checked
  };
  for (const TCase& C : Cases) {
    // A fresh model and fake for each case, so the message and focus counts start at zero.
    TOptionModel M;
    TFakePlatform P;
    P.Attach(M);
    M.SetSource(Source(C.Source));
    if (C.OutPath) M.edtOutPath = C.OutPath;
    // The source name in the failure output tells the cases apart.
    EXPECT_EQ(M.FormCloseQuery(C.Ok), C.Closes) << C.Source;
    if (C.Closes) {
      EXPECT_TRUE(P.Messages.empty());
      EXPECT_EQ(P.Focus, 0);
    } else {
      ASSERT_EQ(P.Messages.size(), 1u);
      EXPECT_EQ(P.Messages[0], "Input folder is located in CD-ROM, please select output folder.");
      EXPECT_EQ(P.Focus, 1);
    }
  }
}

// IsOnCdRom walks the path up to the nearest existing folder and asks the lookup for that folder's
// type only. The two CD-ROM types count as CD-ROM; other types and a failed lookup do not.
TEST(CdRom, FileSystemOfTheNearestExistingFolderDecides) {
  // The existing folder stands for a mounted drive of each type; the path below it is not made
  // yet, as an output folder may not be.
  const std::string Mount =
      std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
  const std::string Below = Mount + "/plumeria-not-made/sub";
  constexpr long Iso9660 = 0x9660, Udf = 0x15013346, Ext4 = 0xEF53, Tmpfs = 0x01021994;
  const struct {
    const char* Name;
    std::optional<long> Type;
    bool OnCdRom;
  } Cases[] = {
      {"iso9660", Iso9660, true},
      {"udf", Udf, true},
      {"ext4", Ext4, false},
      {"tmpfs", Tmpfs, false},
      {"unreadable", std::nullopt, false},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Asked;
    auto TypeOf = [&](const std::string& APath) -> std::optional<long> {
      Asked.push_back(APath);
      // Every other folder reports Ext4, so a walk that stopped at the wrong folder would read as
      // not on CD-ROM and fail the Asked check.
      return APath == Mount ? C.Type : std::optional<long>(Ext4);
    };
    EXPECT_EQ(IsOnCdRom(Mount, TypeOf), C.OnCdRom) << C.Name;
    EXPECT_EQ(IsOnCdRom(Below, TypeOf), C.OnCdRom) << C.Name;
    // One lookup per call, both at Mount: the missing parts of Below are skipped without asking.
    EXPECT_EQ(Asked, std::vector<std::string>({Mount, Mount})) << C.Name;
    // An empty path gives false, whatever type the lookup would report.
    EXPECT_FALSE(IsOnCdRom("", TypeOf)) << C.Name;
  }
}

// Uses the real file system lookup: the temporary folder, a missing path below it and an empty
// path all give false on the test machine.
TEST(CdRom, RealTestSeesNoCdRomOnTheTemporaryFolder) {
  EXPECT_FALSE(IsOnCdRom("/tmp"));
  EXPECT_FALSE(IsOnCdRom("/tmp/does/not/exist/yet"));
  EXPECT_FALSE(IsOnCdRom(""));
}

// Localize swaps in the new language's marker while the box holds a marker, but leaves a real
// folder alone, whether it was restored or typed.
TEST(Localize, MarkerFollowsTheLanguageAndAFolderStays) {
  TOptionTexts French;
  French.SSameAsInput = "<m\xC3\xAAme fichier>";
  TOptionModel M;
  M.Localize(French);
  EXPECT_EQ(M.edtOutPath, French.SSameAsInput);
  EXPECT_TRUE(M.OutPathIsSameAsInput());

  TOptionModel Folder;
  TSavedOptionChoices SavedFolder;
  SavedFolder.edtOutPath = "/home/u/out/";
  Folder.RestoreSaved(SavedFolder);
  Folder.Localize(French);
  EXPECT_EQ(Folder.edtOutPath, "/home/u/out/");
  EXPECT_FALSE(Folder.OutPathIsSameAsInput());

  // Chosen in the dialog on a first run (nothing restored): a language change keeps it too.
  TOptionModel Chosen;
  Chosen.Localize(TOptionTexts{});
  // Charge stays false because nothing was restored, so the kept folder below is not due to
  // restoring.
  ASSERT_FALSE(Chosen.Charge);
  Chosen.edtOutPath = "/home/u/picked/";
  Chosen.Localize(French);
  EXPECT_EQ(Chosen.edtOutPath, "/home/u/picked/");
  Chosen.Localize(TOptionTexts{});
  EXPECT_EQ(Chosen.edtOutPath, "/home/u/picked/");
}

// A marker saved under one language and read back under the other, from the settings store or
// typed into the box by a window, still means "beside the source".
TEST(Localize, MarkerOfAnyLanguageMeansSameAsInput) {
  TOptionTexts English;
  TOptionTexts French;
  French.SSameAsInput = "<m\xC3\xAAme fichier>";
  struct TCase {
    const char* Saved;
    const TOptionTexts* Language;
  };
  // Every pairing of saved marker and active language, both crossed and matching.
  const TCase Cases[] = {{"<same as input>", &French},
                         {"<m\xC3\xAAme fichier>", &English},
                         {"<m\xC3\xAAme fichier>", &French},
                         {"<same as input>", &English}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Saved);
    // Restored after the language was applied.
    TOptionModel Late;
    // Whichever marker was restored, the box ends up showing the active language's marker.
    Late.Localize(*C.Language);
    TSavedOptionChoices Saved;
    Saved.edtOutPath = C.Saved;
    Late.RestoreSaved(Saved);
    EXPECT_TRUE(Late.OutPathIsSameAsInput());
    EXPECT_EQ(Late.edtOutPath, C.Language->SSameAsInput);

    // Restored first, then translated (the dialog's first show).
    TOptionModel Early;
    Early.RestoreSaved(Saved);
    // Charge turns true once any value is restored.
    EXPECT_TRUE(Early.Charge);
    Early.Localize(*C.Language);
    EXPECT_TRUE(Early.OutPathIsSameAsInput());
    EXPECT_EQ(Early.edtOutPath, C.Language->SSameAsInput);

    // Set directly, as a window binding the box could.
    TOptionModel Direct;
    Direct.Localize(*C.Language);
    // Written straight into the box, bypassing RestoreSaved and Localize, a marker of either
    // language is still recognized.
    Direct.edtOutPath = C.Saved;
    EXPECT_TRUE(Direct.OutPathIsSameAsInput());
    Direct.SetSource(Source("/videos/a.avi"));
    // The recognized marker makes the folder chooser start at the source folder.
    EXPECT_EQ(Direct.OutPathStartFolder(), "/videos/");
  }
}

// RestoreSaved copies only the values present; an empty set changes nothing and leaves Charge
// false.
TEST(Settings, RestoreTakesNonNullValuesAndSaveGivesThemBack) {
  TOptionModel M;
  TSavedOptionChoices Empty;
  M.RestoreSaved(Empty);
  EXPECT_FALSE(M.Charge);

  TSavedOptionChoices S;
  S.grpFormats = fiMP3;
  S.edtWaterMark = "/img/w.png";
  S.trbHue = 250;        // outside the slider: clamped
  S.grpAudioCodec = 17;  // outside the list: dropped
  S.edtAudioVolume = "300";
  M.RestoreSaved(S);
  EXPECT_TRUE(M.Charge);
  EXPECT_EQ(M.grpFormats, fiMP3);
  EXPECT_EQ(M.edtWaterMark, "/img/w.png");
  // 250 is clamped to the slider's top of 100.
  EXPECT_EQ(M.trbHue, 100);
  // The out-of-range index is dropped, so the default 0 stays.
  EXPECT_EQ(M.grpAudioCodec, 0);
  EXPECT_FALSE(M.chkWaterMark);  // check boxes are not stored
  EXPECT_FALSE(M.chkAudioVolume);

  // SavedChoices returns every stored value, including defaults never restored, such as the marker
  // and saturation 10.
  const TSavedOptionChoices Back = M.SavedChoices();
  EXPECT_EQ(Back.grpFormats, fiMP3);
  EXPECT_EQ(Back.edtAudioVolume, "300");
  EXPECT_EQ(Back.edtOutPath, "<same as input>");
  EXPECT_EQ(Back.trbSaturation, 10);
}

// Cut clip becomes enabled and checked only once the end mark lies after the start: 1000000 before
// 2000000 leaves it off, while 5000000 turns it on.
TEST(Clip, MarksEnableCutClipOnlyWhenEndIsAfterStart) {
  TOptionModel M;
  M.SetSource(Source("/v/a.avi"));
  M.SetStartMark(2000000);
  EXPECT_FALSE(M.chkCutClipEnabled);
  M.SetEndMark(1000000);
  EXPECT_FALSE(M.chkCutClipEnabled);
  EXPECT_FALSE(M.chkCutClip);
  M.SetEndMark(5000000);
  EXPECT_TRUE(M.chkCutClipEnabled);
  EXPECT_TRUE(M.chkCutClip);
  // CutClipActive needs both the defined clip and the checked box.
  EXPECT_TRUE(M.CutClipActive());
  M.chkCutClip = false;
  EXPECT_FALSE(M.CutClipActive());
}

// NotePicturePTS keeps only the first time after a reset, so -40000 stays when 0 follows;
// ResetClip returns it to NoFirstPTS.
TEST(Clip, FirstPictureTimeIsTheFirstAfterAReset) {
  TOptionModel M;
  M.NotePicturePTS(-40000);
  M.NotePicturePTS(0);
  EXPECT_EQ(M.FFirstPTS, -40000);
  M.ResetClip();
  EXPECT_EQ(M.FFirstPTS, TOptionModel::NoFirstPTS);
}

// SetSource returns true when it keeps the clip. The first call has nothing to keep. The same
// source again keeps the marks and first time. A duration one unit longer clears them.
TEST(Clip, KeptOnlyForTheSameFile) {
  TOptionModel M;
  EXPECT_FALSE(M.SetSource(Source("/v/a.avi")));
  M.NotePicturePTS(0);
  M.SetStartMark(1000000);
  M.SetEndMark(3000000);
  EXPECT_TRUE(M.SetSource(Source("/v/a.avi")));
  EXPECT_TRUE(M.CutClipActive());
  TSourceInfo Longer = Source("/v/a.avi");
  Longer.Duration += 1;
  EXPECT_FALSE(M.SetSource(Longer));
  EXPECT_FALSE(M.ClipDefined());
  EXPECT_FALSE(M.chkCutClipEnabled);
  EXPECT_EQ(M.FFirstPTS, TOptionModel::NoFirstPTS);
}

// The first stream indexes are copied as given, with -1 for a source without video.
TEST(Source, TakesTheStreamIndexes) {
  TOptionModel M;
  TSourceInfo S = Source("/v/a.wav");
  S.FirstVideoStreamIndex = -1;
  S.FirstAudioStreamIndex = 0;
  M.SetSource(S);
  EXPECT_EQ(M.FVideoStreamIndex, -1);
  EXPECT_EQ(M.FAudioStreamIndex, 0);
}

}  // namespace

namespace {

// Matching ignores case. With the last argument true, a frame size is found by the text before its
// " - " suffix, so "auto" finds "Auto - Original"; without it, the whole caption is compared.
TEST(Items, FoundByCaptionIgnoringCase) {
  EXPECT_EQ(FindItemIndex(FormatItems, "webm"), fiWebM);
  EXPECT_EQ(FindItemIndex(FormatItems, "IPOD"), fiIPod);
  EXPECT_EQ(FindItemIndex(FormatItems, "mpg"), -1);
  EXPECT_EQ(FindItemIndex(AspectRatioItems, "16:9"), 2);
  EXPECT_EQ(FindItemIndex(FrameSizeItems, "640x480", true), 7);
  // The first of two equal sizes: "852x480 - wvga" comes before "852x480 - hd480".
  EXPECT_EQ(FindItemIndex(FrameSizeItems, "852x480", true), 15);
  EXPECT_EQ(FindItemIndex(FrameSizeItems, "auto", true), 0);
  EXPECT_EQ(FindItemIndex(FrameSizeItems, "640x480"), -1);
}

}  // namespace

// --- the video quality choice and the enabling of the later formats ---

TEST(OptionModel, QualityChoiceFollowsTheFormatsEncoder) {
  struct TCase {
    int Format;
    bool Enabled;     // the check box can be changed
    bool Shown;       // the check box shows checked with chkVideoQuality off
    bool BoxEnabled;  // the number box, with chkVideoQuality off
    bool RateEnabled;
  };
  // HEVC, VP9 and AV1 always use quality: the box shows checked, the number box is on and the bit
  // rate is off. VCD, GIF and the audio formats allow neither quality nor bit rate.
  const TCase Cases[] = {
      {fiAVI, true, false, false, true},  {fiMKV, true, false, false, true},
      {fiVCD, false, false, false, false}, {fiDVD, false, false, false, true},
      {fiRM10, false, false, false, true}, {fiHEVC, false, true, true, false},
      {fiVP9, false, true, true, false},   {fiAV1, false, true, true, false},
      {fiGIF, false, false, false, false}, {fiMP3, false, false, false, false},
      {fiOpus, false, false, false, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(FormatItems[C.Format]));
    TOptionModel M;
    M.grpFormats = C.Format;
    EXPECT_EQ(M.chkVideoQualityEnabled(), C.Enabled);
    EXPECT_EQ(M.chkVideoQualityShown(), C.Shown);
    EXPECT_EQ(M.edtVideoQualityEnabled(), C.BoxEnabled);
    EXPECT_EQ(M.edtVideoBitRateEnabled(), C.RateEnabled);
    M.chkVideoQuality = true;
    // Turning chkVideoQuality on opens the box only where the check box can be changed or the box
    // was already on.
    EXPECT_EQ(M.edtVideoQualityEnabled(), C.Enabled || C.BoxEnabled);
  }
  // VP8 keeps its bit rate as the ceiling of its quality.
  TOptionModel WebM;
  WebM.grpFormats = fiWebM;
  WebM.chkVideoQuality = true;
  EXPECT_TRUE(WebM.edtVideoBitRateEnabled());
}

// Audio-only formats turn off the video choices and frame rate but keep audio. GIF is the reverse
// and also has no encoder choices, which WMV does have.
TEST(OptionModel, AudioOnlyFormatsDisableVideoAndGifDisablesAudio) {
  TOptionModel M;
  for (int Format : {fiAAC, fiWMA, fiOpus, fiFLAC, fiALAC, fiM4A}) {
    M.grpFormats = Format;
    EXPECT_FALSE(M.VideoChoicesEnabled()) << FormatItems[Format];
    EXPECT_FALSE(M.grpFrameRateEnabled()) << FormatItems[Format];
    EXPECT_TRUE(M.AudioChoicesEnabled()) << FormatItems[Format];
  }
  M.grpFormats = fiGIF;
  EXPECT_TRUE(M.VideoChoicesEnabled());
  EXPECT_FALSE(M.AudioChoicesEnabled());
  EXPECT_FALSE(M.EncoderChoicesEnabled());
  M.grpFormats = fiWMV;
  EXPECT_TRUE(M.EncoderChoicesEnabled());
}

// SelectItem empties the quality box when the new choice changes the video encoder's quality
// scale. It keeps the box when the scale stays the same or the choice is unrelated.
TEST(OptionModel, AnotherQualityScaleEmptiesTheQualityBox) {
  TOptionModel M;
  M.edtVideoQuality = "5";
  M.SelectItem(&TOptionModel::grpFormats, fiMOV);  // mpeg4 to x264: another scale
  EXPECT_EQ(M.edtVideoQuality, "");
  M.edtVideoQuality = "20";
  M.SelectItem(&TOptionModel::grpFormats, fiMP4);  // x264 again
  EXPECT_EQ(M.edtVideoQuality, "20");
  // Codec index 1 under MP4 changes the encoder, so the box empties.
  M.SelectItem(&TOptionModel::grpVideoCodec, 1);  // MP4 with DivX: mpeg4
  EXPECT_EQ(M.grpVideoCodec, 1);
  EXPECT_EQ(M.edtVideoQuality, "");
  M.edtVideoQuality = "6";
  M.SelectItem(&TOptionModel::grpNorm, 2);  // nothing to do with the video encoder
  EXPECT_EQ(M.edtVideoQuality, "6");
}

// Pasted text in the quality box is judged at OK while the quality applies (the builder would
// otherwise write the scale's default in its place without a word), and not while it does not.
TEST(KeyFilter, PastedQualityIsRefusedOnlyWhileTheQualityApplies) {
  // InvalidNumericBox returns the member of a box whose text fails, or nullptr, and reports the
  // bad character through ShowMessage.
  TOptionModel M;
  TFakePlatform P;
  P.Attach(M);
  // Text that NumKeyPress would have refused at its x.
  M.edtVideoQuality = "2x8";
  M.grpFormats = fiMP4;
  ASSERT_FALSE(M.edtVideoQualityEnabled());
  // MP4 without chkVideoQuality leaves the box disabled, so its text is not judged and no message
  // appears.
  EXPECT_EQ(M.InvalidNumericBox(), nullptr);
  EXPECT_TRUE(P.Messages.empty());
  M.chkVideoQuality = true;
  EXPECT_EQ(M.InvalidNumericBox(), &TOptionModel::edtVideoQuality);
  // The message names the refused character, x.
  EXPECT_EQ(P.Messages, std::vector<std::string>{"Invalid key: x"});
  // The constant-quality formats use the box without the check box.
  M.chkVideoQuality = false;
  M.grpFormats = fiVP9;
  // VP9 enables the box without the check box, so the same text is refused again, giving the
  // second message.
  EXPECT_EQ(M.InvalidNumericBox(), &TOptionModel::edtVideoQuality);
  M.edtVideoQuality = "28";
  EXPECT_EQ(M.InvalidNumericBox(), nullptr);
  // The valid 28 adds no message, leaving two.
  EXPECT_EQ(P.Messages.size(), 2u);
}

// Unlike the other check boxes, the quality choice and its text round-trip through SavedChoices
// and RestoreSaved.
TEST(OptionModel, QualityIsStoredAndRestored) {
  TOptionModel M;
  M.chkVideoQuality = true;
  M.edtVideoQuality = "27";
  const TSavedOptionChoices Saved = M.SavedChoices();
  EXPECT_EQ(Saved.chkVideoQuality, true);
  EXPECT_EQ(Saved.edtVideoQuality, "27");
  TOptionModel Restored;
  Restored.RestoreSaved(Saved);
  EXPECT_TRUE(Restored.chkVideoQuality);
  EXPECT_EQ(Restored.edtVideoQuality, "27");
  // An older file has neither value: the defaults stay.
  TSavedOptionChoices Old;
  // With only the format present, RestoreSaved takes the format and leaves the quality defaults as
  // they are.
  Old.grpFormats = fiMKV;
  TOptionModel FromOld;
  FromOld.RestoreSaved(Old);
  EXPECT_FALSE(FromOld.chkVideoQuality);
  EXPECT_EQ(FromOld.edtVideoQuality, "");
  EXPECT_EQ(FromOld.grpFormats, fiMKV);
}
