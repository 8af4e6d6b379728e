/*
 * Tests the output options dialog on the offscreen platform. It covers layout at the fixed size in
 * English and French, how check boxes and format buttons enable other controls, and the option
 * strings built for each format and quality choice. It also covers key and paste checks, CD-ROM
 * refusals, and the clip slider driven by real decoders over generated clips. Modal message boxes
 * are read and closed by a polling timer. Tests that switch to French call SelectLocale(0)
 * afterwards, since the others compare English captions.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "DialogWidgets.h"
#include "OptionFrm.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "localization/Locale.h"
#include "options/ClipPreview.h"
#include "options/OptionBuilder.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Reads and closes every message box that opens while it lives.
struct TMessageCatcher {
  // The timer fires every 5 ms, also inside the event loop of a modal box. This lets the click
  // that opened the box return once the box is accepted.
  QTimer Timer;
  // The texts of the boxes caught, in the order they opened.
  QStringList Texts;
  TMessageCatcher() {
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      // Only a QMessageBox that is the active modal widget is read and accepted; other modal
      // windows are left alone.
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << Box->text();
        Box->accept();
      }
    });
    Timer.start(5);
  }
};

// A decoder that counts the seeks asked of it.
class TCountingDecoder : public TFFDecoder {
 public:
  // The seek counter is public, so a test can reset it between phases.
  int Seeks = 0;
  // Counts the seek, then lets the base decoder do the real one.
  bool Seek(int64_t APTS, TSeekFlags AFlags = {}) override {
    ++Seeks;
    return TFFDecoder::Seek(APTS, AFlags);
  }
};

// A video-only clip, 320x240 for 10 s by default, with a key frame every 12 pictures.
std::string VideoClip(int AWidth = 320, int AHeight = 240, double ASeconds = 10.0) {
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Width = AWidth;
  Spec.Height = AHeight;
  Spec.Seconds = ASeconds;
  Spec.GopSize = 12;
  Spec.AudioStreams = 0;
  return MediaFixtures::CachedClip(Spec);
}

// Loads the libraries with an empty path argument, then the file. A failure shows the decoder's
// last error.
void Load(TFFDecoder& ADecoder, const std::string& AFile) {
  ASSERT_TRUE(ADecoder.LoadAVLib(""));
  ASSERT_TRUE(ADecoder.LoadFile(AFile)) << ADecoder.LastErrMsg();
}

// Clicks a button where its box or caption is, not in the empty rest of a wide check box.
void Click(QAbstractButton* AButton) {
  // Six pixels in and halfway down hits the indicator at the button's left, wherever the caption
  // ends.
  QTest::mouseClick(AButton, Qt::LeftButton, {}, QPoint(6, AButton->height() / 2));
}

void Show(TfrmOption& ADialog) {
  ADialog.show();
  // Layout, geometry and focus checks need the window exposed, not just shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ADialog));
}

// The dialog must open with its described title, fixed size, control counts, captions, defaults
// and positions, all in English.
TEST(OptionDialog, WindowAsDescribed) {
  TfrmOption D;
  Show(D);
  EXPECT_EQ(D.windowTitle(), "Output Options");
  // The described width; the height of the described 571 pixels, the watermark image's row
  // and the later formats' two rows. With a window manager's frame it fits a 1024 x 768 screen.
  EXPECT_EQ(D.width(), 677);
  // The height range allows the added rows while keeping room on a 768-pixel screen.
  EXPECT_GE(D.height(), 571);
  EXPECT_LE(D.height(), 720);
  // Equal minimum and maximum sizes mean the user cannot resize the dialog.
  EXPECT_EQ(D.minimumSize(), D.maximumSize()) << "fixed border";
  // Room for a window manager's frame on a 1024 x 768 screen.
  EXPECT_LE(D.width(), 1000);
  EXPECT_LE(D.height(), 700);

  // There are 32 formats. Index 3, AVI, is chosen on a fresh dialog.
  ASSERT_EQ(D.grpFormats->Count(), 32);
  EXPECT_EQ(D.grpFormats->title(), "Output Formats");
  EXPECT_EQ(D.grpFormats->ItemIndex(), 3);
  EXPECT_EQ(D.grpFormats->Button(3)->text(), "AVI");
  EXPECT_EQ(D.grpFormats->Button(23)->text(), "WMA");
  // Six columns of four: items run down a column, then on to the next.
  EXPECT_EQ(D.grpFormats->Button(4)->y(), D.grpFormats->Button(0)->y());
  EXPECT_GT(D.grpFormats->Button(4)->x(), D.grpFormats->Button(3)->x());
  // Button 20 heads the sixth column.
  EXPECT_EQ(D.grpFormats->Button(20)->y(), D.grpFormats->Button(0)->y());
  // The later eight in two rows below them, two to a column, from the first column on.
  EXPECT_EQ(D.grpFormats->Button(24)->text(), "HEVC");
  // Buttons 24 to 31 fill two rows. Pairs run down each column: 24 and 25 in the first column, 26
  // and 27 in the next, and so on.
  EXPECT_EQ(D.grpFormats->Button(31)->text(), "M4A");
  EXPECT_GT(D.grpFormats->Button(24)->y(), D.grpFormats->Button(3)->y());
  EXPECT_EQ(D.grpFormats->Button(24)->x(), D.grpFormats->Button(0)->x());
  EXPECT_GT(D.grpFormats->Button(25)->y(), D.grpFormats->Button(24)->y());
  EXPECT_EQ(D.grpFormats->Button(26)->y(), D.grpFormats->Button(24)->y());
  // Button 30 starts the pair of the fourth column, the column that button 12 heads (12 / 4 = 3).
  EXPECT_EQ(D.grpFormats->Button(30)->x(), D.grpFormats->Button(12)->x());

  // There are 29 frame sizes; the last, index 28, is the 1920x1080 entry.
  ASSERT_EQ(D.cboFrameSize->count(), 29);
  EXPECT_EQ(D.cboFrameSize->currentText(), "Auto - Original");
  EXPECT_EQ(D.cboFrameSize->itemText(28), "1920x1080 - hd1080");
  EXPECT_EQ(D.grpFrameRate->Button(D.grpFrameRate->ItemIndex())->text(), "30");
  EXPECT_EQ(D.grpVideoCodec->Count(), 4);
  EXPECT_EQ(D.grpAudioSampleRate->Count(), 6);

  // Each effect slider runs from -100 to 100 with no tick marks; saturation starts at 10.
  for (QSlider* S : {D.trbBrightness, D.trbSaturation, D.trbHue}) {
    EXPECT_EQ(S->minimum(), -100);
    EXPECT_EQ(S->maximum(), 100);
    EXPECT_EQ(S->tickPosition(), QSlider::NoTicks);
  }
  EXPECT_EQ(D.trbSaturation->value(), 10);
  EXPECT_EQ(D.edtAudioVolume->toolTip(), "256=normal");
  EXPECT_EQ(D.Image1->toolTip(), "Click to view current picture in actual size");

  // The hook boxes exist but lie below the client area.
  EXPECT_GE(D.chkAudioHook->mapTo(&D, QPoint(0, 0)).y(), D.height());
  // Hook controls are placed below the dialog's height, so they exist but are never seen.
  EXPECT_GE(D.grpHook->geometry().top(), D.height());
  // Everything else lies inside it.
  for (QWidget* W : {static_cast<QWidget*>(D.btnOk), static_cast<QWidget*>(D.btnCancel),
                     static_cast<QWidget*>(D.grpVideoFilter), static_cast<QWidget*>(D.grpPadCrop),
                     static_cast<QWidget*>(D.edtOutPath), static_cast<QWidget*>(D.grpBitRate)}) {
    // Each widget's rectangle is mapped into dialog coordinates before the containment test.
    const QRect R(W->mapTo(&D, QPoint(0, 0)), W->size());
    EXPECT_TRUE(D.rect().contains(R)) << W->objectName().toStdString();
  }

  // With no folder chosen, the read-only output box shows the same-as-input marker.
  EXPECT_EQ(D.edtOutPath->text(), "<same as input>");
  EXPECT_TRUE(D.edtOutPath->isReadOnly());
  EXPECT_TRUE(D.edtWaterMark->isReadOnly());
  EXPECT_EQ(D.btnOk->text(), "Ok");  // the catalog's caption
  EXPECT_TRUE(D.btnOk->isDefault());
  // The cut box stays disabled until marks define a clip; the start box shows N/A.
  EXPECT_FALSE(D.chkCutClip->isEnabled());
  EXPECT_EQ(D.edtStartTime->text(), "N/A");
  EXPECT_EQ(D.lblPTS->text(), "00:00:00.000");
}

// When shown, focus goes to the button of the format held by the model, not to the first button of
// the group.
TEST(OptionDialog, FocusGoesToTheSelectedFormat) {
  TfrmOption D;
  // The model is set before the first show, which reads it.
  D.Model().grpFormats = fiMP3;
  Show(D);
  D.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&D));
  EXPECT_TRUE(D.grpFormats->Button(fiMP3)->isChecked());
  EXPECT_EQ(QApplication::focusWidget(), D.grpFormats->Button(fiMP3));
}

// Each check box enables and disables its own controls. Each effect slider's reset button restores
// both the slider and the model field to that slider's default.
TEST(OptionDialog, CheckBoxesEnableTheirControlsAndResetButtonsRestore) {
  TfrmOption D;
  Show(D);
  struct TCase {
    QCheckBox* Box;
    std::vector<QWidget*> Controls;
  };
  const TCase Cases[] = {
      {D.chkAudioVolume, {D.edtAudioVolume}},
      {D.chkCrop, {D.edtCropTop, D.edtCropBottom, D.edtCropLeft, D.edtCropRight}},
      {D.chkPad, {D.edtPadTop, D.edtPadBottom, D.edtPadLeft, D.edtPadRight}},
      {D.chkRotate, {D.edtRotate}},
      {D.chkBrightness, {D.trbBrightness, D.btnBrightness}},
      {D.chkSaturation, {D.trbSaturation, D.btnSaturation}},
      {D.chkHue, {D.trbHue, D.btnHue}},
  };
  // Each box starts unchecked. One click enables its controls, a second disables them.
  for (const TCase& C : Cases) {
    const std::string Name = C.Box->objectName().toStdString();
    for (QWidget* W : C.Controls) EXPECT_FALSE(W->isEnabled()) << Name;
    Click(C.Box);
    for (QWidget* W : C.Controls) EXPECT_TRUE(W->isEnabled()) << Name;
    Click(C.Box);
    for (QWidget* W : C.Controls) EXPECT_FALSE(W->isEnabled()) << Name;
    // The third click leaves every box checked, so the sliders below are enabled to take keys.
    Click(C.Box);
  }
  const struct {
    QSlider* Slider;
    QPushButton* Reset;
    // A pointer to member picks which model field each slider must update.
    int TOptionModel::*Field;
    int Default;
  } Sliders[] = {{D.trbBrightness, D.btnBrightness, &TOptionModel::trbBrightness, 0},
                 {D.trbSaturation, D.btnSaturation, &TOptionModel::trbSaturation, 10},
                 {D.trbHue, D.btnHue, &TOptionModel::trbHue, 0}};
  for (const auto& C : Sliders) {
    C.Slider->setFocus();
    // End takes the slider to its maximum of 100. The model must follow at once.
    QTest::keyClick(C.Slider, Qt::Key_End);
    EXPECT_EQ(D.Model().*C.Field, 100);
    // The defaults are 0 for brightness, 10 for saturation and 0 for hue.
    QTest::mouseClick(C.Reset, Qt::LeftButton);
    EXPECT_EQ(C.Slider->value(), C.Default);
    EXPECT_EQ(D.Model().*C.Field, C.Default);
  }
}

// The frame-rate group is disabled for VCD and DVD and for audio-only formats. It must get its old
// choice back when the user returns to another format.
TEST(OptionDialog, FrameRateGroupIsDisabledWhileADiscFormatIsChosen) {
  TfrmOption D;
  // A disc format restored from the settings disables the group from the first show on.
  D.Model().grpFormats = fiDVD;
  // A disc format set in the model before the first show must already disable the group then.
  Show(D);
  EXPECT_FALSE(D.grpFrameRate->isEnabled());
  // The norm decides the rate of VCD and DVD; audio-only formats have no pictures; every other
  // format lets the user choose.
  for (int Format = 0; Format < D.grpFormats->Count(); ++Format) {
    // Each caption is taken from its button, so the disc test matches by text.
    const std::string Caption = D.grpFormats->Button(Format)->text().toStdString();
    const bool Disc = Caption == "VCD" || Caption == "DVD";
    Click(D.grpFormats->Button(Format));
    ASSERT_EQ(D.Model().grpFormats, Format) << Caption;
    // Frame rate needs a video format that is neither VCD nor DVD. Frame size needs any video
    // format. Audio sample rate is off only for GIF.
    EXPECT_EQ(D.grpFrameRate->isEnabled(), !Disc && !IsAudioOnlyFormat(Format)) << Caption;
    EXPECT_EQ(D.grpFrameSize->isEnabled(), !IsAudioOnlyFormat(Format)) << Caption;
    EXPECT_EQ(D.grpAudioSampleRate->isEnabled(), Format != fiGIF) << Caption;
    // The later formats name their own encoders.
    EXPECT_EQ(D.grpVideoCodec->isEnabled(),
              !IsAudioOnlyFormat(Format) && Format < ClassicFormatCount)
        << Caption;
    // Codec groups exist only for the first ClassicFormatCount formats.
    EXPECT_EQ(D.grpAudioCodec->isEnabled(), Format != fiGIF && Format < ClassicFormatCount)
        << Caption;
  }
  // The quality box: offered for AVI when checked, always in use for HEVC, never for VCD.
  Click(D.grpFormats->Button(fiAVI));
  // For AVI the quality box is offered but unchecked, so its number box stays disabled.
  EXPECT_TRUE(D.chkVideoQuality->isEnabled());
  EXPECT_FALSE(D.edtVideoQuality->isEnabled());
  D.chkVideoQuality->click();
  EXPECT_TRUE(D.Model().chkVideoQuality);
  EXPECT_TRUE(D.edtVideoQuality->isEnabled());
  // AVI's default is 4 on a 1-31 scale. OGG's scale runs from 10 down to 0.
  EXPECT_EQ(D.edtVideoQuality->placeholderText(), "4");
  EXPECT_EQ(D.lblVideoQualityScale->text(), "1-31");
  Click(D.grpFormats->Button(fiOGG));
  EXPECT_EQ(D.lblVideoQualityScale->text(), "10-0");
  Click(D.grpFormats->Button(fiVCD));
  EXPECT_FALSE(D.chkVideoQuality->isEnabled());
  EXPECT_FALSE(D.edtVideoQuality->isEnabled());
  // Leaving a disc format gives the group back with the choice it held.
  Click(D.grpFormats->Button(fiVCD));
  // Clicking the checked VCD button again keeps VCD, and the group stays disabled until MKV is
  // chosen.
  Click(D.grpFormats->Button(fiMKV));
  EXPECT_TRUE(D.grpFrameRate->isEnabled());
  // ItemIndex 4, held through all the disabled formats, must come back untouched.
  EXPECT_EQ(D.grpFrameRate->ItemIndex(), 4);
}

// A 10 s source (the duration is in microseconds), 1280x720 with stereo at 44.1 kHz. Its file name
// gives outputs such as /clips/trip_(new).mp4.
TSourceInfo FilmSource() {
  TSourceInfo Source;
  Source.FileName = "/clips/trip.mkv";
  Source.FormatName = "matroska,webm";
  Source.Duration = 10000000;
  Source.StartTime = 0;
  Source.FirstVideoStreamIndex = 0;
  Source.FirstAudioStreamIndex = 1;
  Source.VideoWidth = 1280;
  Source.VideoHeight = 720;
  Source.AudioChannels = 2;
  Source.AudioSampleRate = 44100;
  return Source;
}

// The environment is fixed: four processors, the aac encoder, no existing files, and discarded
// messages. This keeps the built option strings the same on every machine.
TBuilderEnvironment FixedEnvironment() {
  TBuilderEnvironment Env;
  Env.ProcessorCount = [] { return 4u; };
  Env.AACEncoder = [] { return std::string("aac"); };
  Env.FileExists = [](const std::string&) { return false; };
  Env.Warning = [](const std::string&) {};
  Env.Info = [](const std::string&) {};
  return Env;
}

// Each format after the classic ones must write its own encoder and container options and file
// extension. It must not inherit codec overrides or a quality set for AVI.
TEST(OptionDialog, EachLaterFormatButtonGivesItsOptionStrings) {
  TfrmOption D;
  D.BuilderEnvironment = FixedEnvironment();
  D.Model().SetSource(FilmSource());
  Show(D);
  // Choices that the later formats must not take over from AVI: encoder overrides and a quality
  // typed in AVI's scale.
  Click(D.grpVideoCodec->Button(3));
  // For AVI these are video codec 3, audio codec 2 and quality 3. The check below proves that AVI
  // took them: the string starts with "-crf 3".
  Click(D.grpAudioCodec->Button(2));
  Click(D.chkVideoQuality);
  QTest::keyClicks(D.edtVideoQuality, "3");
  ASSERT_EQ(D.OutputOptions().Options.substr(0, 26), " -b:a 320k -crf 3 -r 30 -c");
  const struct {
    int Format;
    const char* Input;
    const char* Output;
    const char* FileName;
  } Cases[] = {
      {fiHEVC, "",
       " -b:a 320k -crf 24 -r 30 -c:a aac -astrict experimental -c:v libx265 -preset:v fast"
       " -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p -sn",
       "/clips/trip_(new).mp4"},
      {fiVP9, "",
       " -b:a 320k -crf 32 -b:v 0 -f webm -r 30 -c:a libopus -c:v libvpx-vp9 -deadline good"
       " -cpu-used:v 4 -row-mt 1 -pix_fmt yuv420p -sn",
       "/clips/trip_(new).webm"},
      {fiAV1, "",
       " -b:a 320k -crf 35 -f webm -r 30 -c:a libopus -c:v libsvtav1 -preset:v 10"
       " -pix_fmt yuv420p -sn",
       "/clips/trip_(new).webm"},
      {fiGIF, "",
       " -an -r 30 -c:v gif -vf \"scale=480:-1,fps=30,split[a][b];[a]palettegen="
       "stats_mode=single[p];[b][p]paletteuse=new=1\" -sn",
       "/clips/trip_(new).gif"},
      {fiOpus, " -vn", " -b:a 320k -vn -r 30 -c:a libopus -sn", "/clips/trip_(new).opus"},
      {fiFLAC, " -vn", " -vn -r 30 -c:a flac -sn", "/clips/trip_(new).flac"},
      {fiALAC, " -vn", " -vn -r 30 -c:a alac -sn", "/clips/trip_(new).m4a"},
      {fiM4A, " -vn", " -b:a 320k -vn -r 30 -c:a aac -astrict experimental -sn",
       "/clips/trip_(new).m4a"},
  };
  for (const auto& C : Cases) {
    // Buttons are found by object name, grpFormats_ followed by the format index, not through the
    // group.
    QAbstractButton* Button = D.findChild<QAbstractButton*>(QStringLiteral("grpFormats_%1").arg(C.Format));
    ASSERT_NE(Button, nullptr) << C.Format;
    const std::string Caption = Button->text().toStdString();
    Click(Button);
    EXPECT_EQ(D.Model().grpFormats, C.Format) << Caption;
    EXPECT_EQ(D.grpFormats->ItemIndex(), C.Format) << Caption;
    // Audio-only formats also write -vn into the input options; video formats write nothing there.
    EXPECT_EQ(D.InputOptions().Options, C.Input) << Caption;
    const TOutputOptions Out = D.OutputOptions();
    EXPECT_EQ(Out.Options, C.Output) << Caption;
    EXPECT_EQ(Out.FileName, C.FileName) << Caption;
  }
}

// The quality box follows the encoder: AVI's two encoders and each constant-quality format have
// their own scale, default, clamping and bitrate handling.
TEST(OptionDialog, QualityBoxFollowsTheVideoEncodersScale) {
  TfrmOption D;
  D.BuilderEnvironment = FixedEnvironment();
  D.Model().SetSource(FilmSource());
  Show(D);
  // Typed numbers outside the scale are clamped to its nearest end: 40 becomes 31 for AVI, 60
  // becomes 51 for MKV, 70 becomes 63 for AV1, and 2 becomes 4 for WebM.
  const struct {
    int Format;
    int VideoCodec;  // index of grpVideoCodec, for the 24
    bool Offered;    // the check box may be changed
    bool InUse;      // the box takes a number
    const char* Scale;
    const char* Default;
    const char* Typed;     // a number typed into the box
    const char* Written;   // what reaches the option string
  } Cases[] = {
      {fiAVI, 0, true, true, "1-31", "4", "40", " -q:v 31 "},
      {fiAVI, 3, true, true, "0-51", "23", "18", " -crf 18 "},
      {fiMKV, 0, true, true, "0-51", "23", "60", " -crf 51 "},
      {fiOGG, 0, true, true, "10-0", "7", "9", " -q:v 9 "},
      // VP8 keeps the rate as the ceiling of its quality.
      {fiWebM, 0, true, true, "4-63", "10", "2", " -crf 4 -b:v 1500k "},
      {fiHEVC, 0, false, true, "0-51", "24", "30", " -crf 30 "},
      {fiVP9, 0, false, true, "0-63", "32", "45", " -crf 45 -b:v 0 "},
      {fiAV1, 0, false, true, "0-63", "35", "70", " -crf 63 "},
      {fiVCD, 0, false, false, "", "", "", ""},
      {fiDVD, 0, false, false, "", "", "", ""},
      {fiRM10, 0, false, false, "", "", "", ""},
      {fiGIF, 0, false, false, "", "", "", ""},
      {fiOpus, 0, false, false, "", "", "", ""},
      {fiMP3, 0, false, false, "", "", "", ""},
  };
  for (const auto& C : Cases) {
    // The failure label joins the format's name and the codec index.
    const std::string Caption = FormatItems[static_cast<size_t>(C.Format)].data() +
                                std::string(" codec ") + std::to_string(C.VideoCodec);
    Click(D.grpFormats->Button(C.Format));
    // Video codec buttons are only clicked where that group is enabled: classic formats that carry
    // video.
    if (C.Format < ClassicFormatCount && !IsAudioOnlyFormat(C.Format))
      Click(D.grpVideoCodec->Button(C.VideoCodec));
    // Off by default for the 24; the constant-quality formats always use it.
    if (D.chkVideoQuality->isEnabled() && !D.chkVideoQuality->isChecked())
      Click(D.chkVideoQuality);
    // Offered means the user may toggle the box. InUse means the number box takes input, which is
    // always so for HEVC, VP9 and AV1.
    EXPECT_EQ(D.chkVideoQuality->isEnabled(), C.Offered) << Caption;
    EXPECT_EQ(D.edtVideoQuality->isEnabled(), C.InUse) << Caption;
    EXPECT_EQ(D.lblVideoQualityScale->text().toStdString(), C.Scale) << Caption;
    EXPECT_EQ(D.edtVideoQuality->placeholderText().toStdString(), C.Default) << Caption;
    if (C.InUse) {
      EXPECT_NE(D.edtVideoQuality->toolTip().indexOf(QStringLiteral("left empty: %1, ").arg(C.Default)), -1)
          << Caption << ": " << D.edtVideoQuality->toolTip().toStdString();
    }
    // Switching to another scale empties the number box, so a value from one scale is never read
    // in another.
    EXPECT_EQ(D.edtVideoQuality->text(), "") << Caption << ": another scale empties the box";
    if (!C.InUse) {
      for (const char* Quality : {"-crf", "-q:v"})
        EXPECT_EQ(D.OutputOptions().Options.find(Quality), std::string::npos) << Caption;
      continue;
    }
    // While the box is empty the encoder's default is written.
    const std::string Option = std::string(C.Written).substr(0, std::string(C.Written).find(' ', 1));
    // The option word is cut from Written at its second space. For " -crf 18 " that is " -crf", so
    // with the box empty the string must hold " -crf 23 ".
    EXPECT_NE(D.OutputOptions().Options.find(Option + " " + C.Default + " "), std::string::npos)
        << Caption << ": " << D.OutputOptions().Options;
    // The typed number must appear as Written, after any clamping.
    QTest::keyClicks(D.edtVideoQuality, C.Typed);
    const std::string Options = D.OutputOptions().Options;
    EXPECT_NE(Options.find(C.Written), std::string::npos) << Caption << ": " << Options;
    // Only VP8 keeps the 1500k rate next to its quality; every other format in use must drop it.
    if (C.Format != fiWebM) {
      EXPECT_EQ(Options.find(" -b:v 1500k"), std::string::npos) << Caption << ": " << Options;
    }
    // Clears the box so the next case starts empty.
    D.edtVideoQuality->clear();
  }
  // Unchecked, the 24 write the bit rate again.
  Click(D.grpFormats->Button(fiAVI));
  // With AVI's first encoder and the box unchecked, the bitrate is written and no quality option
  // is.
  Click(D.grpVideoCodec->Button(0));
  if (D.chkVideoQuality->isChecked()) Click(D.chkVideoQuality);
  EXPECT_FALSE(D.edtVideoQuality->isEnabled());
  EXPECT_NE(D.OutputOptions().Options.find(" -b:v 1500k"), std::string::npos);
  EXPECT_EQ(D.OutputOptions().Options.find("-q:v"), std::string::npos);
}

// In English and French alike, every visible named control must be at least as wide and tall as it
// needs, and must lie inside the dialog.
TEST(OptionDialog, EveryControlGetsTheWidthItNeedsInBothLanguages) {
  // French captions are wider; at the fixed size no control may be squeezed below what its
  // text needs (the output folder box once showed its marker cut).
  for (int Language : {0, 1}) {
    // A fresh dialog per language, so its captions are set in that language before the first show.
    TfrmOption D;
    SelectLocale(Language);
    // Shows the use-for-remaining box too, so its caption is measured as well.
    D.Model().chkUseForRemainingVisible = true;
    Show(D);
    SCOPED_TRACE(Language);
    ASSERT_EQ(D.width(), 677);
    const QString Marker = D.edtOutPath->text();
    EXPECT_EQ(Marker.toStdString(), LocaleStrings.SSameAsInput);
    // The marker's text width plus the left and right margins and 4 pixels must fit in the box.
    EXPECT_GE(D.edtOutPath->width(), D.edtOutPath->fontMetrics().horizontalAdvance(Marker) +
                                         D.edtOutPath->contentsMargins().left() +
                                         D.edtOutPath->contentsMargins().right() + 4);
    for (QWidget* W : D.findChildren<QWidget*>()) {
      // Skips hidden and unnamed widgets, and the hook group and its children, which lie below the
      // client area on purpose.
      if (!W->isVisible() || W->objectName().isEmpty() || W == D.grpHook ||
          W->parentWidget() == D.grpHook)
        continue;
      // What the layout must give it: its own minimum where one is set, else what it asks for.
      const int Need = W->minimumWidth() > 0 ? W->minimumWidth() : W->minimumSizeHint().width();
      EXPECT_GE(W->width(), Need) << W->objectName().toStdString();
      // And the height: groups squeezed below their captions' height hide their last row.
      const int NeedHeight =
          W->minimumHeight() > 0 ? W->minimumHeight() : W->minimumSizeHint().height();
      EXPECT_GE(W->height(), NeedHeight) << W->objectName().toStdString();
      const QRect R(W->mapTo(&D, QPoint(0, 0)), W->size());
      EXPECT_TRUE(D.rect().contains(R)) << W->objectName().toStdString();
    }
  }
  // Back to English for the tests that follow.
  SelectLocale(0);
}

// In both languages the effect sliders keep at least 100 pixels, the watermark path box fills its
// row, and both path boxes carry their text as their tooltip. Afterwards a loaded clip's
// information box must carry its whole text as its tooltip.
TEST(OptionDialog, EffectSlidersPathBoxAndInformationGetTheirRoomInBothLanguages) {
  // The path is long enough to overflow the box, so the tooltip is the only place it shows whole.
  const std::string Path =
      "/home/someone/Pictures/watermarks/a rather long folder name/another one/logo-2026.png";
  for (int Language : {0, 1}) {
    TfrmOption D;
    SelectLocale(Language);
    SCOPED_TRACE(Language);
    D.Model().edtWaterMark = Path;
    D.Model().chkWaterMark = true;
    Show(D);
    // 201 positions each: at least 100 pixels, whatever the captions beside them.
    for (QSlider* Slider : {D.trbBrightness, D.trbSaturation, D.trbHue})
      EXPECT_GE(Slider->width(), 100) << Slider->objectName().toStdString();
    // The path box fills its group but for the chooser's button; the whole path is its tip.
    const QLayout* Row = D.grpwatermark->layout();
    // The box, the button, the spacing and the layout margins together must cover the group's
    // contents width.
    EXPECT_GE(D.edtWaterMark->width() + D.BtnChooseWaterMark->width() + Row->spacing() +
                  Row->contentsMargins().left() + Row->contentsMargins().right(),
              D.grpwatermark->contentsRect().width());
    // The path box must stay at least 250 pixels wide.
    EXPECT_GE(D.edtWaterMark->width(), 250);
    EXPECT_EQ(D.edtWaterMark->text().toStdString(), Path);
    EXPECT_EQ(D.edtWaterMark->toolTip().toStdString(), Path);
    EXPECT_EQ(D.edtOutPath->toolTip(), D.edtOutPath->text());
    // Choosing another image changes the tip with the text.
    D.Model().edtWaterMark = "/tmp/b.png";
    // ReadModel must refresh the tooltip along with the text.
    D.ReadModel();
    EXPECT_EQ(D.edtWaterMark->toolTip(), "/tmp/b.png");
  }
  SelectLocale(0);
  // The information box shows what its room allows; its tip holds the whole text.
  TfrmOption D;
  // A loaded clip gives the information box real text to show.
  TFFDecoder Decoder;
  Load(Decoder, VideoClip());
  D.SetDecoder(&Decoder);
  Show(D);
  const QString Info = D.mmoAVFileInfo->toPlainText();
  // More than four newlines means at least six lines of information.
  EXPECT_GT(Info.count('\n'), 4);
  EXPECT_EQ(D.mmoAVFileInfo->toolTip(), Info);
}

// The use-for-remaining box shows only when the model asks for it, moves nothing when it appears,
// and is not kept among the saved choices.
TEST(OptionDialog, UseForRemainingBoxIsShownOnlyWhileMoreFilesWait) {
  TfrmOption D;
  Show(D);
  EXPECT_FALSE(D.chkUseForRemaining->isVisible());
  // The OK position is taken with the box hidden, then compared after it shows.
  const QPoint Ok = D.btnOk->pos();
  // Hiding and showing again makes the dialog read the model's visibility flag anew.
  D.hide();
  D.Model().chkUseForRemainingVisible = true;
  Show(D);
  ASSERT_TRUE(D.chkUseForRemaining->isVisible());
  EXPECT_FALSE(D.chkUseForRemaining->isChecked());
  EXPECT_EQ(D.chkUseForRemaining->accessibleName(), "Use these options for the remaining files");
  EXPECT_EQ(D.btnOk->pos(), Ok) << "showing the box moves nothing";
  Click(D.chkUseForRemaining);
  EXPECT_TRUE(D.Model().chkUseForRemaining);
  // Not one of the stored choices.
  const TSavedOptionChoices Saved = D.Model().SavedChoices();
  TOptionModel Fresh;
  // A model restored from the saved choices starts with the box unchecked, whatever the previous
  // one held.
  Fresh.RestoreSaved(Saved);
  EXPECT_FALSE(Fresh.chkUseForRemaining);
}

// Typed characters other than digits are refused, each with one message. Keys that type no
// character pass silently.
TEST(OptionDialog, KeyFilterRefusesCharactersOtherThanDigits) {
  TfrmOption D;
  Show(D);
  Click(D.chkRotate);
  D.edtRotate->setFocus();
  // Moves the cursor to the end without selecting, so accepted digits append to the default 45.
  D.edtRotate->end(false);
  TMessageCatcher Catcher;
  // The letter and the minus each give one message naming that character, and neither reaches the
  // text.
  QTest::keyClick(D.edtRotate, Qt::Key_A);
  QTest::keyClick(D.edtRotate, Qt::Key_Minus);
  // Keys that type no character pass without a message.
  for (Qt::Key K : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Shift})
    QTest::keyClick(D.edtRotate, K);
  EXPECT_EQ(Catcher.Texts, QStringList({"Invalid key: a", "Invalid key: -"}));
  EXPECT_EQ(D.edtRotate->text(), "45");
  // Backspace removes the 5; typing 7 gives 47, in the box and in the model.
  QTest::keyClick(D.edtRotate, Qt::Key_Backspace);
  QTest::keyClicks(D.edtRotate, "7");
  EXPECT_EQ(D.edtRotate->text(), "47");
  EXPECT_EQ(D.Model().edtRotate, "47");
  // The digit and the navigation keys add no message to the two already caught.
  EXPECT_EQ(Catcher.Texts.size(), 2);
}

// Text that reaches a box without typing is checked at OK. The first invalid character is named,
// the box gets focus, and the dialog stays open.
TEST(OptionDialog, PastedTextIsJudgedWholeWhenOkIsPressed) {
  TfrmOption D;
  Show(D);
  TMessageCatcher Catcher;
  // Pasting gets round the key filter.
  D.edtVideoBitRate->selectAll();
  // Insert bypasses the key filter; the model takes the text as it stands.
  D.edtVideoBitRate->insert("1500N/A");
  ASSERT_EQ(D.Model().edtVideoBitRate, "1500N/A");
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  EXPECT_TRUE(D.isVisible()) << "OK refused";
  // The message names N, the first invalid character of "1500N/A".
  EXPECT_EQ(Catcher.Texts, QStringList({"Invalid key: N"}));
  EXPECT_EQ(D.focusWidget(), D.edtVideoBitRate);

  // A box not in use (crop unchecked) does not hold OK back; one in use does, with its first
  // wrong character whole.
  D.edtVideoBitRate->setText("1500");
  // Crop is unchecked, so its bad text must not hold OK back. Rotate is checked, so its box is
  // checked at OK.
  D.edtCropTop->setText("x");
  Click(D.chkRotate);
  D.edtRotate->setText("4\u00e95");
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  EXPECT_TRUE(D.isVisible());
  // The non-ASCII letter must come out whole in the message, not as part of its UTF-8 bytes.
  EXPECT_EQ(Catcher.Texts.value(1), QString::fromUtf8("Invalid key: \u00e9"));
  EXPECT_EQ(D.focusWidget(), D.edtRotate);
  D.edtRotate->setText("45");
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  EXPECT_FALSE(D.isVisible());
  EXPECT_EQ(D.result(), QDialog::Accepted);
  // The final OK adds no message and closes the dialog as accepted.
  EXPECT_EQ(Catcher.Texts.size(), 2);
}

// The model follows a radio button's checked state however it changes: an accessibility toggle,
// toggle(), or a click. Refreshing the dialog from the model emits no ItemChosen.
TEST(OptionDialog, RadioGroupsFollowTheCheckedStateAlsoFromTheAccessibilityInterface) {
  TfrmOption D;
  Show(D);
  ASSERT_EQ(D.Model().grpFormats, fiAVI);
  // A screen reader's "toggle" checks the button without a click.
  QAccessibleInterface* Wmv = QAccessible::queryAccessibleInterface(D.grpFormats->Button(fiWMV));
  // The accessibility toggle checks the button without a click, and the model and output file name
  // must follow.
  ASSERT_NE(Wmv, nullptr);
  ASSERT_NE(Wmv->actionInterface(), nullptr);
  Wmv->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(D.grpFormats->Button(fiWMV)->isChecked());
  EXPECT_EQ(D.Model().grpFormats, fiWMV);
  EXPECT_NE(D.OutputOptions().FileName.find(".wmv"), std::string::npos)
      << D.OutputOptions().FileName;
  // The keyboard and a click too; the button that loses its check changes nothing.
  D.grpAudioChannels->Button(2)->toggle();
  // toggle() on button 2 and a click on button 1 each set the model. The button that loses its
  // check does not overwrite the value.
  EXPECT_EQ(D.Model().grpAudioChannels, 2);
  Click(D.grpAudioChannels->Button(1));
  EXPECT_EQ(D.Model().grpAudioChannels, 1);
  // The dialog's own changes (re-reading the model) do not write back.
  int Chosen = 0;
  // Counts user choices, to show that ReadModel's own changes are not reported as choices.
  QObject::connect(D.grpFormats, &TRadioGroup::ItemChosen, [&Chosen](int) { ++Chosen; });
  D.Model().grpFormats = fiMP4;
  D.ReadModel();
  EXPECT_TRUE(D.grpFormats->Button(fiMP4)->isChecked());
  EXPECT_EQ(Chosen, 0);
}

// Whether the dialog closes with OK or Cancel, an emptied volume box is reset to 256 with the box
// unchecked, and no volume option is written.
TEST(OptionDialog, EmptyVolumeBoxIsNormalisedOnClosing) {
  for (const bool Ok : {true, false}) {
    TfrmOption D;
    Show(D);
    Click(D.chkAudioVolume);
    ASSERT_TRUE(D.edtAudioVolume->isEnabled());
    D.edtAudioVolume->setFocus();
    D.edtAudioVolume->end(false);
    // Three backspaces from the end remove all three digits of 256.
    for (int I = 0; I < 3; ++I) QTest::keyClick(D.edtAudioVolume, Qt::Key_Backspace);
    ASSERT_EQ(D.Model().edtAudioVolume, "");
    QTest::mouseClick(Ok ? D.btnOk : D.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(D.isVisible());
    EXPECT_EQ(D.result(), Ok ? QDialog::Accepted : QDialog::Rejected);
    // The reset reaches the model, the box, the check box and the enabled state alike.
    EXPECT_EQ(D.Model().edtAudioVolume, "256") << (Ok ? "OK" : "Cancel");
    EXPECT_FALSE(D.Model().chkAudioVolume);
    EXPECT_EQ(D.edtAudioVolume->text(), "256");
    EXPECT_FALSE(D.chkAudioVolume->isChecked());
    EXPECT_FALSE(D.edtAudioVolume->isEnabled());
    EXPECT_EQ(D.OutputOptions().Options.find("-vol"), std::string::npos);
  }
}

// Checking the watermark with no path asks the chooser once, starting at MesImg. A cancelled
// choice leaves the box unchecked; a chosen file checks it and fills the path.
TEST(OptionDialog, CheckingTheWatermarkWithoutAPathOpensOneChooser) {
  const struct {
    // nullopt stands for the user cancelling the chooser.
    std::optional<std::string> Answer;
    bool Checked;
  } Cases[] = {{std::nullopt, false}, {"/pictures/logo.png", true}};
  for (const auto& C : Cases) {
    TfrmOption D;
    D.Model().MesImg = "/pictures/";
    int Calls = 0;
    std::string Start;
    // The stub counts its calls and records the start folder it was given.
    D.Model().Platform.ChooseImageFile = [&](const std::string& AStart, const std::string&) {
      ++Calls;
      Start = AStart;
      return C.Answer;
    };
    Show(D);
    Click(D.chkWaterMark);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Start, "/pictures/");
    // After a cancel, both the check box and the model stay unchecked.
    EXPECT_EQ(D.chkWaterMark->isChecked(), C.Checked);
    EXPECT_EQ(D.Model().chkWaterMark, C.Checked);
    EXPECT_EQ(D.edtWaterMark->text().toStdString(), C.Answer.value_or(""));
    // Unchecking asks nothing.
    if (C.Checked) {
      // Unchecking clears the model without calling the chooser again.
      Click(D.chkWaterMark);
      EXPECT_FALSE(D.Model().chkWaterMark);
      EXPECT_EQ(Calls, 1);
    }
  }
}

// A chosen output folder on a CD-ROM is refused with a message and leaves the marker. Any other
// folder is taken with a trailing slash.
TEST(OptionDialog, OutputFolderOnCdRomIsRefused) {
  TfrmOption D;
  D.Model().Platform.IsCdRom = [](const std::string& APath) {
    // rfind with position 0 succeeds only for a prefix, so any path under /media/cdrom counts as
    // CD-ROM.
    return APath.rfind("/media/cdrom", 0) == 0;
  };
  std::string Answer = "/media/cdrom/out";
  D.Model().Platform.ChooseFolder = [&](const std::string&, const std::string&) {
    return std::optional<std::string>(Answer);
  };
  Show(D);
  TMessageCatcher Catcher;
  QTest::mouseClick(D.btnOutPath, Qt::LeftButton);
  EXPECT_EQ(Catcher.Texts, QStringList({"Output folder cannot be located in CD-ROM."}));
  // After the refusal the box still shows the same-as-input marker.
  EXPECT_EQ(D.edtOutPath->text(), "<same as input>");
  Answer = "/srv/out";
  QTest::mouseClick(D.btnOutPath, Qt::LeftButton);
  // An accepted folder gets a trailing separator.
  EXPECT_EQ(D.edtOutPath->text(), "/srv/out/");
}

// With the output left next to an input on a CD-ROM, OK is refused and focus goes to the folder
// button. Once a folder elsewhere is chosen, OK accepts.
TEST(OptionDialog, OkIsRefusedWhileTheOutputWouldGoToACdRom) {
  TfrmOption D;
  D.Model().Platform.IsCdRom = [](const std::string& APath) {
    return APath.rfind("/media/cdrom", 0) == 0;
  };
  TSourceInfo Source;
  // Only the file name is set; the output, same as the input, would land on the CD-ROM.
  Source.FileName = "/media/cdrom/clip.avi";
  D.Model().SetSource(Source);
  Show(D);
  D.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&D));
  TMessageCatcher Catcher;
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  EXPECT_EQ(Catcher.Texts,
            QStringList({"Input folder is located in CD-ROM, please select output folder."}));
  EXPECT_TRUE(D.isVisible()) << "the dialog stays open";
  // Focus on the folder button points the user to the fix.
  EXPECT_EQ(D.focusWidget(), D.btnOutPath);
  D.Model().Platform.ChooseFolder = [](const std::string&, const std::string&) {
    return std::optional<std::string>("/srv/out");
  };
  // Choosing another folder and pressing OK again closes the dialog as accepted.
  QTest::mouseClick(D.btnOutPath, Qt::LeftButton);
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  EXPECT_FALSE(D.isVisible());
  EXPECT_EQ(D.result(), QDialog::Accepted);
}

// For a source without video the slider gives times only: no picture, no next-frame button, and
// marks taken from the slider's time.
TEST(OptionDialog, AudioSourceSliderGivesTimesOnly) {
  const std::string Wav = MediaFixtures::TempPath("tone.wav");
  // A mono tone of 12.34 s at 8000 Hz.
  MediaFixtures::MakeAudioFile(Wav, "wav", 12.34, 8000, 1);
  TFFDecoder Decoder;
  Load(Decoder, Wav);
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  EXPECT_EQ(D.Frames(), 123);
  EXPECT_EQ(D.TrackBar1->maximum(), 123);
  EXPECT_EQ(D.TrackBar1->pageStep(), 6);
  EXPECT_TRUE(D.TrackBar1->isEnabled());
  EXPECT_TRUE(D.Image1->Picture().isNull());
  EXPECT_FALSE(D.btnNextFrame->isEnabled()) << "no video, no next picture";
  EXPECT_NE(D.mmoAVFileInfo->toPlainText().toStdString().find("Audio"), std::string::npos)
      << D.mmoAVFileInfo->toPlainText().toStdString();

  D.TrackBar1->setValue(50);
  // The slider's time is its share of the duration, rounded half to even. A duration of 12340000
  // µs would give 50 / 123 * 12340000 = 5016260.16, so 5016260.
  const int64_t Expected = RoundHalfEven(50.0 / 123 * static_cast<double>(D.Duration()));
  EXPECT_EQ(D.CurrentPTS(), Expected);
  EXPECT_EQ(D.lblPTS->text().toStdString(), ClockText(Expected, true));
  // No bitmap is decoded, since there is no video stream.
  EXPECT_TRUE(D.Bitmap().Empty());
  // "Set Start" takes the slider's time.
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  // Set Start takes the same time the label shows and stores it in microseconds.
  EXPECT_EQ(D.edtStartTime->text(), D.lblPTS->text());
  EXPECT_EQ(D.Model().FStartTime, Expected);
}

// A clip the source cannot give is refused at OK with the source's figures, in the user's
// language; the dialog stays open. Marks are set on the model: the slider cannot make these.
struct TClipOkCase {
  const char* Name;
  bool Video;  // a 10 fps video source, else a 12.34 s tone
  // Mark times in microseconds; 5000000 is 5 s.
  int64_t Start, End;
  int Language;
  const char* Message;  // "" when OK closes the dialog
};

// Each case is one TClipOkCase, and its Name becomes the test's name.
class ClipAtOk : public ::testing::TestWithParam<TClipOkCase> {};

TEST_P(ClipAtOk, RefusesAClipTheSourceCannotGive) {
  const TClipOkCase& C = GetParam();
  std::string File;
  if (C.Video) {
    MediaFixtures::TClipSpec Spec;
    Spec.FrameRateNum = 10;
    Spec.Seconds = 3;
    Spec.AudioStreams = 0;
    File = MediaFixtures::CachedClip(Spec);
  } else {
    File = MediaFixtures::TempPath("clip-ok-tone.wav");
    MediaFixtures::MakeAudioFile(File, "wav", 12.34, 8000, 1);
  }
  TFFDecoder Decoder;
  Load(Decoder, File);
  SelectLocale(C.Language);
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  // Marks are put on the model directly, since slider positions cannot produce these times.
  D.Model().SetStartMark(C.Start);
  D.Model().SetEndMark(C.End);
  // The marks must make the cut active, or OK would not check the clip at all.
  ASSERT_TRUE(D.Model().CutClipActive());
  TMessageCatcher Catcher;
  QTest::mouseClick(D.btnOk, Qt::LeftButton);
  // Back to English right after the click, before any check, so the tests after this one start in
  // English.
  SelectLocale(0);
  // An empty Message means OK must close without any box.
  if (*C.Message) {
    EXPECT_EQ(Catcher.Texts, QStringList({QString::fromUtf8(C.Message)}));
    EXPECT_TRUE(D.isVisible()) << "the dialog stays open";
  } else {
    EXPECT_TRUE(Catcher.Texts.isEmpty()) << Catcher.Texts.join("|").toStdString();
    EXPECT_FALSE(D.isVisible());
    EXPECT_EQ(D.result(), QDialog::Accepted);
  }
}

// The cases: 10 ms of audio, shorter than its 40 ms frame; a start at the tone's very end; 0.4 s,
// which passes; 50 ms of 10 fps video, shorter than its 0.1 s picture; and exactly one picture,
// which passes.
INSTANTIATE_TEST_SUITE_P(
    OptionDialog, ClipAtOk,
    ::testing::Values(
        TClipOkCase{"AudioClipOfTenMilliseconds", false, 5000000, 5010000, 0,
                    "The clip cannot be cut: it is 00:00:00.010 long, shorter than one frame "
                    "(00:00:00.040)."},
        TClipOkCase{"AudioClipFromTheEnd", false, 12340000, 13000000, 0,
                    "The clip cannot be cut: it starts at 00:00:12.340, at or after the end of "
                    "the source (00:00:12.340 long)."},
        TClipOkCase{"AudioClipFromTheEndInFrench", false, 12340000, 13000000, 1,
                    "Impossible de couper l'extrait : il commence à 00:00:12.340, à la fin de la "
                    "source ou après (durée 00:00:12.340)."},
        TClipOkCase{"AudioClipOfFourTenths", false, 5000000, 5400000, 0, ""},
        // One picture at 10 fps is 0.1 s: 0.05 s is less, though more than 40 ms.
        TClipOkCase{"VideoClipShorterThanAPicture", true, 1000000, 1050000, 0,
                    "The clip cannot be cut: it is 00:00:00.050 long, shorter than one frame "
                    "(00:00:00.100)."},
        TClipOkCase{"VideoClipOfOnePicture", true, 1000000, 1100000, 0, ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Single slider steps decode the next or previous picture without seeking; a far jump seeks to a
// picture at or after the slider's time.
TEST(OptionDialog, SliderStepsShowNeighbouringPicturesWithoutSeeking) {
  TCountingDecoder Decoder;
  Load(Decoder, VideoClip());
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  // 250 positions over 10 s, one per 40 ms picture.
  EXPECT_EQ(D.Frames(), 250);
  EXPECT_EQ(D.TrackBar1->maximum(), 250);
  EXPECT_EQ(D.TrackBar1->pageStep(), 12);
  EXPECT_EQ(D.TrackBar1->tickInterval(), 25);
  EXPECT_EQ(D.CurrentPTS(), 0);
  EXPECT_EQ(D.Model().FFirstPTS, 0);
  EXPECT_EQ(D.Bitmap().Width(), 320);
  EXPECT_EQ(D.Bitmap().Height(), 240);
  EXPECT_FALSE(D.Image1->Picture().isNull());

  D.TrackBar1->setFocus();
  int64_t Last = D.CurrentPTS();
  // Each step right must show a later picture.
  for (int I = 0; I < 5; ++I) {
    QTest::keyClick(D.TrackBar1, Qt::Key_Right);
    EXPECT_GT(D.CurrentPTS(), Last) << "step " << I;
    Last = D.CurrentPTS();
  }
  // Five forward steps must cost no seek at all.
  EXPECT_EQ(Decoder.Seeks, 0) << "one step forward decodes the next picture";
  EXPECT_EQ(D.lblPTS->text().toStdString(), ClockText(Last, true));
  for (int I = 0; I < 3; ++I) {
    QTest::keyClick(D.TrackBar1, Qt::Key_Left);
    EXPECT_LT(D.CurrentPTS(), Last) << "step back " << I;
    Last = D.CurrentPTS();
  }
  // Five steps forward and three back leave the second picture: 2 * 40000 = 80000.
  EXPECT_EQ(Last, 80000);

  // Further: a seek that lands on a picture at or after the slider's time.
  Decoder.Seeks = 0;
  // Position 203 is far from the current picture, so at least one seek is needed.
  D.TrackBar1->setValue(203);
  EXPECT_GE(Decoder.Seeks, 1);
  EXPECT_GE(D.CurrentPTS(), ClipSliderTime(203, 250, D.Duration()));
  // The picture shown must be no more than one 40 ms picture after the slider's time.
  EXPECT_LT(D.CurrentPTS(), ClipSliderTime(203, 250, D.Duration()) + 40000);
  // "Next Frame" moves the slider with the picture.
  QTest::mouseClick(D.btnNextFrame, Qt::LeftButton);
  // Next Frame moves the slider to the position of the new picture's time.
  EXPECT_EQ(D.TrackBar1->value(), ClipSliderPosition(D.CurrentPTS(), D.Duration(), 250));
}

// Sources whose key frames lie 4 s apart: 10 s at 25 fps, key frames at 0, 4 and 8 s.
struct TLongGopCase {
  // The container and encoder names given to LongKeyFrameIntervalSpec.
  const char* Container;
  const char* Codec;
};

class LongKeyFrameInterval : public ::testing::TestWithParam<TLongGopCase> {
 protected:
  // The clip for the current container and encoder.
  std::string Source() {
    return MediaFixtures::CachedClip(
        MediaFixtures::LongKeyFrameIntervalSpec(GetParam().Container, GetParam().Codec));
  }
};

// Even with key frames 4 s apart, each slider position shows its own picture. Next Frame and the
// marks use that exact time.
TEST_P(LongKeyFrameInterval, SliderNextFrameAndMarksTakeThePictureOfTheSlidersTime) {
  TFFDecoder Decoder;
  Load(Decoder, Source());
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  ASSERT_EQ(D.TrackBar1->maximum(), 250);
  // Slider positions are 40 ms apart, one per picture: each shows its own picture.
  for (const int Position : {125, 4, 99, 100, 249, 50, 201}) {
    // Positions are picked on both sides of the key frames at 4 and 8 s and out of order, so each
    // case is reached by a different seek.
    SCOPED_TRACE(Position);
    D.TrackBar1->setValue(Position);
    // Each position times 40000 µs: 125 gives 5000000.
    EXPECT_EQ(D.CurrentPTS(), Position * 40000);
    EXPECT_EQ(D.lblPTS->text().toStdString(), ClockText(Position * 40000, true));
  }
  QTest::mouseClick(D.btnNextFrame, Qt::LeftButton);
  // From position 201, Next Frame shows picture 202 and moves the slider there.
  EXPECT_EQ(D.CurrentPTS(), 202 * 40000);
  EXPECT_EQ(D.TrackBar1->value(), 202);

  // The start at 125 and the end at 237 give 5000000 and 9480000 µs.
  D.TrackBar1->setValue(125);
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  D.TrackBar1->setValue(237);
  QTest::mouseClick(D.btnEndTime, Qt::LeftButton);
  EXPECT_EQ(D.Model().FStartTime, 5000000);
  EXPECT_EQ(D.Model().FEndTime, 9480000);
  EXPECT_EQ(D.edtStartTime->text(), "00:00:05.000");
  // The marks become -ss 5 on input and -t 4.48 on output: 9.48 s minus 5 s.
  EXPECT_EQ(D.InputOptions().Options, " -ss 5");
  EXPECT_NE(D.OutputOptions().Options.find(" -t 4.48 "), std::string::npos)
      << D.OutputOptions().Options;
}

// While the thumb is held, the slider shows the key frame before its time; releasing it decodes
// the exact picture.
TEST_P(LongKeyFrameInterval, DraggingShowsTheKeyFrameAndTheReleaseTheExactPicture) {
  TFFDecoder Decoder;
  Load(Decoder, Source());
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  // setSliderDown(true) stands for the user holding the thumb.
  D.TrackBar1->setSliderDown(true);
  D.TrackBar1->setValue(180);  // 7.2 s: the key frame at 4 s while the thumb is held
  EXPECT_EQ(D.CurrentPTS(), 4000000);
  D.TrackBar1->setValue(181);  // a step from a key frame shown is no step from its picture
  EXPECT_EQ(D.CurrentPTS(), 4000000);
  // On release, the exact picture of position 181 is shown: 181 * 40000 = 7240000.
  D.TrackBar1->setSliderDown(false);
  EXPECT_EQ(D.CurrentPTS(), 181 * 40000);
  EXPECT_EQ(D.TrackBar1->value(), 181);

  // A mark pressed while a key frame is shown takes the exact picture all the same.
  D.TrackBar1->setSliderDown(true);
  // 230 is 9.2 s, so the held thumb shows the key frame at 8 s.
  D.TrackBar1->setValue(230);
  EXPECT_EQ(D.CurrentPTS(), 8000000);
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  // Set Start decodes and shows the exact picture, 9200000, before taking its time, even with the
  // thumb still down.
  EXPECT_EQ(D.Model().FStartTime, 230 * 40000);
  EXPECT_EQ(D.CurrentPTS(), 230 * 40000);
  D.TrackBar1->setSliderDown(false);
  EXPECT_EQ(D.CurrentPTS(), 230 * 40000);
}

// The same checks are run for each container and its encoder.
INSTANTIATE_TEST_SUITE_P(Containers, LongKeyFrameInterval,
                         ::testing::Values(TLongGopCase{"mp4", "libx264"},
                                           TLongGopCase{"mkv", "libx264"},
                                           TLongGopCase{"ts", "libx264"},
                                           TLongGopCase{"avi", "mpeg4"},
                                           TLongGopCase{"webm", "libvpx"}),
                         [](const ::testing::TestParamInfo<TLongGopCase>& AInfo) {
                           // Each instance is named after its container.
                           return std::string(AInfo.param.Container);
                         });

// In a raw H.264 stream without times, pictures are counted from zero at 40 ms each. Marks can
// still be set.
TEST(OptionDialog, RawStreamWithoutTimesCountsPicturesFromTheStart) {
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "h264";
  Spec.VideoCodec = "libx264";
  Spec.AudioStreams = 0;
  // Skipped when FFmpeg has no libx264 encoder to make the clip.
  if (!MediaFixtures::HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  TFFDecoder Decoder;
  Load(Decoder, MediaFixtures::CachedClip(Spec));
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  EXPECT_EQ(D.lblPTS->text(), "00:00:00.000");
  // Three Next Frame clicks reach 3 * 40000 = 120000 µs, shown as 00:00:00.120.
  for (int I = 1; I <= 3; ++I) QTest::mouseClick(D.btnNextFrame, Qt::LeftButton);
  EXPECT_EQ(D.CurrentPTS(), 3 * 40000);
  EXPECT_EQ(D.lblPTS->text(), "00:00:00.120");
  EXPECT_TRUE(D.btnStartTime->isEnabled());
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  EXPECT_EQ(D.Model().FStartTime, 120000);
}

// The start and end marks define the clip only when the end follows the start. Reloading the same
// decoder keeps the marks; clearing the view drops them.
TEST(OptionDialog, MarksDefineTheClip) {
  TFFDecoder Decoder;
  Load(Decoder, VideoClip());
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  // The seek shows the first picture at or after the slider's time; the marks take its time.
  D.TrackBar1->setValue(150);
  // Position 150 of 250 over 10 s is 6 s; the start mark takes the picture shown there.
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  const int64_t Start = D.CurrentPTS();
  EXPECT_EQ(Start, 6000000) << "the picture of the slider's time, 150 of 250 in 10 s";
  // An end at 50 falls before the start, which must leave the cut disabled and write no -ss.
  D.TrackBar1->setValue(50);
  QTest::mouseClick(D.btnEndTime, Qt::LeftButton);
  EXPECT_EQ(D.edtStartTime->text().toStdString(), ClockText(Start, true));
  EXPECT_EQ(D.edtEndTime->text().toStdString(), ClockText(D.CurrentPTS(), true));
  EXPECT_FALSE(D.chkCutClip->isEnabled()) << "the end before the start defines no clip";
  EXPECT_FALSE(D.chkCutClip->isChecked());
  EXPECT_EQ(D.InputOptions().Options.find("-ss"), std::string::npos);

  // An end at 225 follows the start, so the cut is enabled and checked at once.
  D.TrackBar1->setValue(225);
  QTest::mouseClick(D.btnEndTime, Qt::LeftButton);
  const int64_t End = D.CurrentPTS();
  EXPECT_TRUE(D.chkCutClip->isEnabled());
  EXPECT_TRUE(D.chkCutClip->isChecked());
  // The slider's selection shows the two marks as positions 150 and 225.
  EXPECT_EQ(D.TrackBar1->SelStart(), 150);
  EXPECT_EQ(D.TrackBar1->SelEnd(), 225);
  // The marks as shown, in milliseconds.
  EXPECT_EQ(D.InputOptions().Options, " -ss " + ClipSecondsText(Start / 1000));
  // Marks are written in milliseconds. The length is the end's milliseconds minus the start's, not
  // a difference in microseconds.
  EXPECT_NE(D.OutputOptions().Options.find(" -t " + ClipSecondsText(End / 1000 - Start / 1000) +
                                           " "),
            std::string::npos)
      << D.OutputOptions().Options;
  // The user may switch the cut off.
  Click(D.chkCutClip);
  // Unchecking the cut keeps the marks but drops the -ss.
  EXPECT_FALSE(D.Model().chkCutClip);
  EXPECT_EQ(D.InputOptions().Options.find("-ss"), std::string::npos);

  // The same decoder on the same file keeps the marks; resetting the view drops them.
  D.SetDecoder(&Decoder);
  // The same decoder on the same file keeps the marks as they were.
  EXPECT_EQ(D.edtStartTime->text().toStdString(), ClockText(Start, true));
  // ClearFrameView resets the marks, the cut box and the slider's selection.
  D.ClearFrameView(true);
  EXPECT_EQ(D.edtStartTime->text(), "N/A");
  EXPECT_FALSE(D.chkCutClip->isEnabled());
  EXPECT_EQ(D.TrackBar1->SelEnd(), 0);
}

// The first picture's time is taken once, when the decoder is set. A negative value moves the
// written start later by that much.
TEST(OptionDialog, FirstPictureTimeReachesTheInputSeek) {
  TFFDecoder Decoder;
  Load(Decoder, VideoClip());
  TfrmOption D;
  D.ClearFrameView(true);
  // Before any decoder, FFirstPTS holds the NoFirstPTS sentinel.
  EXPECT_EQ(D.Model().FFirstPTS, TOptionModel::NoFirstPTS);
  // SetDecoder alone shows the first picture and records its time, without any show.
  D.SetDecoder(&Decoder);
  const int64_t First = D.CurrentPTS();
  EXPECT_EQ(D.Model().FFirstPTS, First);
  // Later pictures leave the first time alone.
  QTest::mouseClick(D.btnNextFrame, Qt::LeftButton);
  // Next Frame leaves FFirstPTS at the first picture's time.
  EXPECT_GT(D.CurrentPTS(), First);
  EXPECT_EQ(D.Model().FFirstPTS, First);

  // The marks are set at half and three quarters of the slider.
  D.TrackBar1->setValue(D.TrackBar1->maximum() / 2);
  QTest::mouseClick(D.btnStartTime, Qt::LeftButton);
  const int64_t Start = D.CurrentPTS();
  D.TrackBar1->setValue(D.TrackBar1->maximum() * 3 / 4);
  QTest::mouseClick(D.btnEndTime, Qt::LeftButton);
  ASSERT_TRUE(D.chkCutClip->isChecked());
  // A positive first time leaves the start mark as it is ...
  EXPECT_EQ(D.InputOptions().Options, " -ss " + ClipSecondsText(Start / 1000));
  // ... a negative one (pictures before the stream's start, as some containers report them)
  // moves it later by that much.
  D.Model().FFirstPTS = -1500000;
  // With -1500000, the written start is Start + 1500000, so a start of 5000000 is written as
  // 6500000 µs converted to milliseconds.
  EXPECT_EQ(D.InputOptions().Options, " -ss " + ClipSecondsText((Start + 1500000) / 1000));
}

// Clicking the picture opens a window at the picture's full size, titled with size and time. A
// click, Enter or Escape closes it.
TEST(OptionDialog, ActualSizeWindowShowsThePictureAtItsSize) {
  TFFDecoder Decoder;
  Load(Decoder, VideoClip(1920, 1080, 1.0));
  TfrmOption D;
  D.ClearFrameView(true);
  D.SetDecoder(&Decoder);
  Show(D);
  // Each way of closing it: a click on the picture, Enter, Escape.
  const std::function<void(QDialog*)> Closers[] = {
      [](QDialog* W) { QTest::mouseClick(W, Qt::LeftButton, {}, QPoint(10, 10)); },
      [](QDialog* W) { QTest::keyClick(W, Qt::Key_Return); },
      [](QDialog* W) { QTest::keyClick(W, Qt::Key_Escape); },
  };
  // Each closer runs in a fresh round, opening the window again.
  for (const auto& Close : Closers) {
    QSize Size;
    QString Caption;
    bool Shown = false;
    // The hook is given the window before it runs. A zero-delay timer then checks the window from
    // inside its own event loop and closes it.
    D.OnActualSizeWindow = [&](QDialog* W) {
      QTimer::singleShot(0, W, [&, W] {
        Shown = W->isVisible();
        Size = W->size();
        Caption = W->windowTitle();
        Close(W);
      });
    };
    // The click returns only after the window has closed, so the captured values are set.
    QTest::mouseClick(D.Image1, Qt::LeftButton);
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Size, QSize(1920, 1080));
    // The title joins the picture's size and the current time.
    EXPECT_EQ(Caption, "1920x1080 @ 00:00:00.000");
  }
}

// Captions follow the selected catalog at show time. A folder restored from saved choices survives
// a language change, while the same-as-input marker is translated.
TEST(OptionDialog, TranslationFollowsTheCatalogAndKeepsRestoredFolder) {
  TfrmOption D;
  SelectLocale(1);
  Show(D);
  EXPECT_EQ(D.windowTitle(), "Options de sortie");
  EXPECT_EQ(D.grpCutClip->title(), "Couper une partie (secondes)");
  EXPECT_EQ(D.btnCancel->text(), "Annuler");
  EXPECT_EQ(D.edtOutPath->text(), "<même fichier>");
  // The model knows that no folder is chosen, whatever language the marker is in.
  EXPECT_TRUE(D.Model().OutPathIsSameAsInput());
  D.hide();
  TSavedOptionChoices Saved;
  Saved.edtOutPath = "/srv/out/";
  // A restored folder replaces the marker and must not be overwritten when captions change.
  D.Model().RestoreSaved(Saved);
  SelectLocale(0);
  Show(D);
  EXPECT_EQ(D.windowTitle(), "Output Options");
  EXPECT_EQ(D.edtOutPath->text(), "/srv/out/") << "restored choices keep their folder";
}

}  // namespace
