/*
 * Builds the Qt options dialog around a TOptionModel: each control writes the user's change into
 * the model, and ReadModel copies the model back into every control with FReading set, so those
 * programmatic changes are not written back a second time. Enabling is recomputed from the model
 * after changes by ApplyEnabling. The clip part drives the decoder handed in by SetDecoder: it
 * previews pictures, maps slider steps to times with the ClipPreview helpers and records start and
 * end marks in the model. Closing with OK checks the numeric boxes, the model's close query and
 * the clip before the model normalises itself; the output and input options are then built from
 * the model.
 */
#include "OptionFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "DialogWidgets.h"
#include "decoder/FFDecode.h"
#include "localization/Locale.h"
#include "options/ClipCheck.h"
#include "options/ClipPreview.h"
#include "options/OptionBuilder.h"
#include "options/SourceInfo.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Both conversions go through UTF-8, so the model holds UTF-8 text.
QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}
std::string S(const QString& AText) {
  return AText.toStdString();
}

QLineEdit* NumBox(const char* AName, int AWidth) {
  auto* Box = new QLineEdit;
  Box->setObjectName(AName);
  // A fixed pixel width, so the box does not stretch with its layout.
  Box->setFixedWidth(AWidth);
  return Box;
}

QCheckBox* Check(const char* AName, const char* ACaption = "") {
  auto* Box = new QCheckBox(ACaption);
  Box->setObjectName(AName);
  return Box;
}

QPushButton* Button(const char* AName, const char* ACaption = "") {
  auto* B = new QPushButton(ACaption);
  B->setObjectName(AName);
  // Auto-default off, so Enter in a box does not press these buttons; btnOk alone is the default.
  B->setAutoDefault(false);
  return B;
}

QSlider* EffectSlider(const char* AName) {
  auto* Slider = new QSlider(Qt::Horizontal);
  Slider->setObjectName(AName);
  // The range comes from the model's constants, so a slider value is the model value without
  // conversion.
  Slider->setRange(TOptionModel::SliderMin, TOptionModel::SliderMax);
  Slider->setTickPosition(QSlider::NoTicks);
  // 201 positions: below 100 pixels a step of the mouse skips several of them.
  Slider->setMinimumWidth(TfrmOption::kEffectSliderMinWidth);
  return Slider;
}

template <size_t N>
TRadioGroup* Radio(const char* AName, const std::array<std::string_view, N>& AItems, int AColumns) {
  // N is taken from the array's type, so the count cannot disagree with the items.
  return new TRadioGroup(AName, AItems.data(), N, AColumns, nullptr);
}

QVBoxLayout* Column(int ASpacing = 2) {
  auto* L = new QVBoxLayout;
  L->setSpacing(ASpacing);
  L->setContentsMargins(0, 0, 0, 0);
  return L;
}

// The caption on two lines, broken at the space nearest its middle: a long caption then fits a
// narrow column.
QString TwoLines(const QString& AText) {
  // The strict comparison keeps the earlier of two equally near spaces. E.g. "Use these options
  // for the remaining files" has 41 characters, middle 20; the space at 21 is nearest, giving "Use
  // these options for" and "the remaining files".
  int Best = -1;
  for (int I = 0; I < AText.size(); ++I)
    if (AText[I] == ' ' &&
        (Best < 0 || std::abs(I - AText.size() / 2) < std::abs(Best - AText.size() / 2)))
      Best = I;
  // A caption without a space stays on one line.
  if (Best < 0) return AText;
  QString Text = AText;
  Text[Best] = '\n';
  return Text;
}

// A check box whose caption takes two lines; screen readers get it on one.
void SetTwoLineCaption(QCheckBox* ABox, const QString& AText) {
  ABox->setText(TwoLines(AText));
  // The accessible name keeps the one-line text without the line break.
  ABox->setAccessibleName(AText);
}

void Tight(QLayout* ALayout) {
  // Tight margins and spacing shared by every group box.
  ALayout->setContentsMargins(6, 2, 6, 4);
  ALayout->setSpacing(3);
}

}  // namespace

TfrmOption::TfrmOption(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      TFormlocal(this) {
  setObjectName("frmOption");
  setWindowTitle("Output Options");
  // The desktop's font family at the window's 8 points, so that everything fits the fixed size.
  QFont Font = font();
  // Only a larger desktop font is reduced; a smaller one is kept.
  if (Font.pointSizeF() > 8) {
    Font.setPointSizeF(8);
    setFont(Font);
  }
  // Controls exist before they are connected, and the platform callbacks are in place before
  // ReadModel fills the controls from the model.
  CreateControls();
  ConnectControls();
  InstallPlatform();
  // The picture's hint; translation replaces it with the catalog's text.
  Image1->setToolTip(Q(FModel.Texts().SViewActual));
  // The preview bitmap starts empty.
  FBitmap.SetSize(0, 0, 32);
  // Also resets the model's clip and the mark boxes, so the dialog starts with no marks.
  ClearFrameView(true);
  ReadModel();
}

TfrmOption::~TfrmOption() = default;

std::unique_ptr<IOptionDialog> CreateOptionDialog(QWidget* AParent) {
  // Callers get the dialog only through the IOptionDialog interface.
  return std::make_unique<TfrmOption>(AParent);
}

// ---------------------------------------------------------------------------------------------
// Controls

void TfrmOption::CreateSourceInfoGroup() {
  // Source information.
  grpAVFileInfo = new QGroupBox("Source Media File Info");
  grpAVFileInfo->setObjectName("grpAVFileInfo");
  mmoAVFileInfo = new QPlainTextEdit;
  mmoAVFileInfo->setObjectName("mmoAVFileInfo");
  mmoAVFileInfo->setReadOnly(true);
  mmoAVFileInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoAVFileInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Both scroll bars stay, so the box keeps its size whatever the text.
  mmoAVFileInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  {
    auto* L = new QVBoxLayout(grpAVFileInfo);
    Tight(L);
    L->addWidget(mmoAVFileInfo);
  }
}

void TfrmOption::CreateClipGroup() {
  // Clip.
  grpCutClip = new QGroupBox("Cut a piece clip (seconds)");
  grpCutClip->setObjectName("grpCutClip");
  Image1 = new TPictureView(grpCutClip);
  // The picture area is fixed at 224 by 126 pixels; pictures are scaled into it.
  Image1->setFixedSize(224, 126);
  TrackBar1 = new TClipTrackBar(grpCutClip);
  // A placeholder maximum until UpdateSliderRange sets it from the source.
  TrackBar1->setMaximum(10);
  lblPTS = new QLabel;
  lblPTS->setObjectName("lblPTS");
  btnNextFrame = Button("btnNextFrame", "Next Frame");
  btnStartTime = Button("btnStartTime", "Set Start");
  btnEndTime = Button("btnEndTime", "Set End");
  edtStartTime = new QLineEdit;
  edtStartTime->setObjectName("edtStartTime");
  // Only the mark buttons fill the start and end boxes.
  edtStartTime->setReadOnly(true);
  edtEndTime = new QLineEdit;
  edtEndTime->setObjectName("edtEndTime");
  edtEndTime->setReadOnly(true);
  chkCutClip = Check("chkCutClip", "Cut Clip");
  {
    auto* L = new QGridLayout(grpCutClip);
    Tight(L);
    L->addWidget(Image1, 0, 0, 1, 2, Qt::AlignHCenter);
    L->addWidget(TrackBar1, 1, 0, 1, 2);
    L->addWidget(lblPTS, 2, 0);
    L->addWidget(btnNextFrame, 2, 1);
    L->addWidget(btnStartTime, 3, 0);
    L->addWidget(edtStartTime, 3, 1);
    L->addWidget(btnEndTime, 4, 0);
    L->addWidget(edtEndTime, 4, 1);
    L->addWidget(chkCutClip, 5, 0, 1, 2);
  }
}

void TfrmOption::CreateWatermarkGroup() {
  // Watermark image and output folder.
  grpwatermark = new QGroupBox("Watermark Image");
  grpwatermark->setObjectName("grpwatermark");
  edtWaterMark = new QLineEdit;
  edtWaterMark->setObjectName("edtWaterMark");
  edtWaterMark->setReadOnly(true);
  // The whole width of its group; a path longer than that is whole in the tool tip.
  edtWaterMark->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  BtnChooseWaterMark = Button("BtnChooseWaterMark", "...");
  // The chooser button keeps a narrow fixed width beside the stretching path box.
  BtnChooseWaterMark->setFixedWidth(28);
  {
    auto* L = new QHBoxLayout(grpwatermark);
    Tight(L);
    L->addWidget(edtWaterMark);
    L->addWidget(BtnChooseWaterMark);
  }
}

void TfrmOption::CreateOutputFolderControls() {
  lblOutPath = new QLabel("Output Folder");
  lblOutPath->setObjectName("lblOutPath");
  edtOutPath = new QLineEdit;
  edtOutPath->setObjectName("edtOutPath");
  edtOutPath->setReadOnly(true);
  btnOutPath = Button("btnOutPath", "...");
  btnOutPath->setFixedWidth(28);
  // The label's mnemonic gives focus to the read-only path box.
  lblOutPath->setBuddy(edtOutPath);
  chkOverwrite = Check("chkOverwrite", "Overwrite Existing File");
  chkUseForRemaining = Check("chkUseForRemaining");
  SetTwoLineCaption(chkUseForRemaining, "Use these options for the remaining files");
  {
    // Showing or hiding it must not move the other controls.
    QSizePolicy Policy = chkUseForRemaining->sizePolicy();
    // The check box is shown or hidden by ReadModel from the model.
    Policy.setRetainSizeWhenHidden(true);
    chkUseForRemaining->setSizePolicy(Policy);
  }
}

void TfrmOption::CreateChoiceGroups() {
  // Lists of choices.
  // The described 24 keep their six columns of four; the later formats fill two rows below
  // them, so no earlier button moves.
  grpFormats = new TRadioGroup("grpFormats", FormatItems.data(), FormatItems.size(), 6, nullptr,
                               ClassicFormatCount);
  grpNorm = Radio("grpNorm", NormItems, 3);
  grpAudioChannels = Radio("grpAudioChannels", AudioChannelItems, 3);
  grpAudioSampleRate = Radio("grpAudioSampleRate", AudioSampleRateItems, 3);
  grpFrameRate = Radio("grpFrameRate", FrameRateItems, 3);
  grpAspectRatio = Radio("grpAspectRatio", AspectRatioItems, 3);
  grpAudioCodec = Radio("grpAudioCodec", AudioCodecItems, 3);
  // The video codec group alone uses two columns.
  grpVideoCodec = Radio("grpVideoCodec", VideoCodecItems, 2);
}

void TfrmOption::CreateAudioVolumeGroup() {
  grpAudioVolume = new QGroupBox("Audio Volume");
  grpAudioVolume->setObjectName("grpAudioVolume");
  chkAudioVolume = Check("chkAudioVolume", "Adjust Volume");
  edtAudioVolume = NumBox("edtAudioVolume", 44);
  // The hint names the value that leaves the volume unchanged.
  edtAudioVolume->setToolTip("256=normal");
  {
    auto* L = new QHBoxLayout(grpAudioVolume);
    Tight(L);
    L->addWidget(chkAudioVolume);
    L->addWidget(edtAudioVolume);
    L->addStretch();
  }
}

void TfrmOption::CreateFrameSizeGroup() {
  grpFrameSize = new QGroupBox("Video Frame Size");
  grpFrameSize->setObjectName("grpFrameSize");
  cboFrameSize = new QComboBox;
  cboFrameSize->setObjectName("cboFrameSize");
  for (std::string_view Item : FrameSizeItems)
    cboFrameSize->addItem(QString::fromUtf8(Item.data(), static_cast<int>(Item.size())));
  // The list opens showing up to 29 sizes before scrolling.
  cboFrameSize->setMaxVisibleItems(29);
  {
    auto* L = new QHBoxLayout(grpFrameSize);
    Tight(L);
    L->addWidget(cboFrameSize);
  }
}

void TfrmOption::CreateBitRateGroup() {
  grpBitRate = new QGroupBox("Bit Rate (Kbps)");
  grpBitRate->setObjectName("grpBitRate");
  lblVideoBitRate = new QLabel("Video Bit Rate");
  lblAudioBitRate = new QLabel("Audio Bit Rate");
  edtVideoBitRate = NumBox("edtVideoBitRate", 48);
  edtAudioBitRate = NumBox("edtAudioBitRate", 48);
  lblVideoBitRate->setBuddy(edtVideoBitRate);
  lblAudioBitRate->setBuddy(edtAudioBitRate);
  chkVideoQuality = Check("chkVideoQuality", "Video Quality");
  edtVideoQuality = NumBox("edtVideoQuality", 48);
  // The box has no label of its own beside it, so it gets an accessible name here; DoLocalize
  // replaces it with the translated one.
  edtVideoQuality->setAccessibleName("Video quality value");
  lblVideoQualityScale = new QLabel;
  lblVideoQualityScale->setObjectName("lblVideoQualityScale");
  {
    auto* L = new QGridLayout(grpBitRate);
    Tight(L);
    L->addWidget(lblVideoBitRate, 0, 0);
    L->addWidget(edtVideoBitRate, 0, 1);
    L->addWidget(lblAudioBitRate, 1, 0);
    L->addWidget(edtAudioBitRate, 1, 1);
    // The quality in place of the video rate, with the encoder's scale beside its box.
    L->addWidget(chkVideoQuality, 2, 0);
    L->addWidget(edtVideoQuality, 2, 1);
    L->addWidget(lblVideoQualityScale, 2, 2);
  }
}

void TfrmOption::CreatePadCropGroup() {
  grpPadCrop = new QGroupBox("Crop and Pad");
  grpPadCrop->setObjectName("grpPadCrop");
  lblTop = new QLabel("Top");
  lblBottom = new QLabel("Bottom");
  lblLeft = new QLabel("Left");
  lblRight = new QLabel("Right");
  chkCrop = Check("chkCrop", "Crop");
  chkPad = Check("chkPad", "Pad");
  edtCropTop = NumBox("edtCropTop", 36);
  edtCropBottom = NumBox("edtCropBottom", 36);
  edtCropLeft = NumBox("edtCropLeft", 36);
  edtCropRight = NumBox("edtCropRight", 36);
  edtPadTop = NumBox("edtPadTop", 36);
  edtPadBottom = NumBox("edtPadBottom", 36);
  edtPadLeft = NumBox("edtPadLeft", 36);
  edtPadRight = NumBox("edtPadRight", 36);
  {
    auto* L = new QGridLayout(grpPadCrop);
    Tight(L);
    QLabel* Heads[] = {lblTop, lblBottom, lblLeft, lblRight};
    QLineEdit* Crop[] = {edtCropTop, edtCropBottom, edtCropLeft, edtCropRight};
    QLineEdit* Pad[] = {edtPadTop, edtPadBottom, edtPadLeft, edtPadRight};
    // Column 0 holds the Crop and Pad boxes, columns 1 to 4 the four sides, row 0 their headings.
    for (int I = 0; I < 4; ++I) {
      L->addWidget(Heads[I], 0, I + 1, Qt::AlignHCenter);
      L->addWidget(Crop[I], 1, I + 1);
      L->addWidget(Pad[I], 2, I + 1);
    }
    L->addWidget(chkCrop, 1, 0);
    L->addWidget(chkPad, 2, 0);
  }
}

void TfrmOption::CreateVideoFilterGroup() {
  // Video filters.
  grpVideoFilter = new QGroupBox("Video Filter");
  grpVideoFilter->setObjectName("grpVideoFilter");
  chkVertFlip = Check("chkVertFlip", "Vertically Flip");
  chkHoriFlip = Check("chkHoriFlip", "Horizontally Flip");
  chkNegate = Check("chkNegate", "Negate");
  chkDeinterlace = Check("chkDeinterlace", "Deinterlace");
  chkWaterMark = Check("chkWaterMark", "WaterMark (image overlay)");
  chkRotate = Check("chkRotate", "Rotate");
  edtRotate = NumBox("edtRotate", 36);
  chkBrightness = Check("chkBrightness", "Brightness");
  chkSaturation = Check("chkSaturation", "Saturation");
  chkHue = Check("chkHue", "Hue");
  trbBrightness = EffectSlider("trbBrightness");
  trbSaturation = EffectSlider("trbSaturation");
  trbHue = EffectSlider("trbHue");
  btnBrightness = Button("btnBrightness", "Reset");
  btnSaturation = Button("btnSaturation", "Reset");
  btnHue = Button("btnHue", "Reset");
  {
    // The switches in two columns, the three adjustable effects beside them.
    auto* L = new QGridLayout(grpVideoFilter);
    Tight(L);
    L->setVerticalSpacing(0);
    L->setHorizontalSpacing(2);
    L->addWidget(chkVertFlip, 0, 0);
    L->addWidget(chkHoriFlip, 1, 0);
    L->addWidget(chkNegate, 2, 0);
    L->addWidget(chkDeinterlace, 0, 1);
    L->addWidget(chkWaterMark, 1, 1);
    auto* Rotate = new QHBoxLayout;
    Rotate->addWidget(chkRotate);
    Rotate->addWidget(edtRotate);
    Rotate->addStretch();
    L->addLayout(Rotate, 2, 1);
    const std::array<std::tuple<QCheckBox*, QSlider*, QPushButton*>, 3> Items{
        std::tuple{chkBrightness, trbBrightness, btnBrightness},
        std::tuple{chkSaturation, trbSaturation, btnSaturation},
        std::tuple{chkHue, trbHue, btnHue}};
    for (int I = 0; I < 3; ++I) {
      auto [Box, Slider, Reset] = Items[static_cast<size_t>(I)];
      // Each Reset button keeps at least 40 pixels at a fixed size, so the slider column alone
      // grows.
      Reset->setMinimumWidth(40);
      Reset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      L->addWidget(Box, I, 2);
      L->addWidget(Slider, I, 3);
      L->addWidget(Reset, I, 4);
    }
    // Only the slider column takes spare width.
    L->setColumnStretch(3, 1);
  }
}

void TfrmOption::CreateHookGroup() {
  // Hooks: present for the records, placed below the client area where nobody sees them.
  grpHook = new QGroupBox("Hook", this);
  grpHook->setObjectName("grpHook");
  chkVideoInputHook = Check("chkVideoInputHook", "Video Input Hook");
  chkVideoOutputHook = Check("chkVideoOutputHook", "Video Output Hook");
  chkAudioHook = Check("chkAudioHook", "Audio Hook");
  {
    auto* L = new QVBoxLayout(grpHook);
    L->addWidget(chkVideoInputHook);
    L->addWidget(chkVideoOutputHook);
    L->addWidget(chkAudioHook);
  }
  // A size of its own, since no layout sizes it.
  grpHook->resize(200, 90);
}

void TfrmOption::CreateDialogButtons() {
  btnOk = new QPushButton("Ok");
  btnOk->setObjectName("btnOk");
  // The one default button: Enter anywhere not caught elsewhere triggers OK.
  btnOk->setDefault(true);
  btnCancel = Button("btnCancel", "Cancel");
}

QBoxLayout* TfrmOption::TopArea() {
  auto* Left = Column(4);
  // The file information takes the left column's spare height; the clip group keeps its natural
  // size.
  Left->addWidget(grpAVFileInfo, 1);
  Left->addWidget(grpCutClip);

  auto* AudioColumn = Column();
  AudioColumn->addWidget(grpNorm);
  AudioColumn->addWidget(grpAudioChannels);
  AudioColumn->addWidget(grpAudioSampleRate);
  AudioColumn->addWidget(grpAudioCodec);
  AudioColumn->addWidget(grpAudioVolume);
  AudioColumn->addStretch();
  auto* VideoColumn = Column();
  VideoColumn->addWidget(grpFrameSize);
  VideoColumn->addWidget(grpFrameRate);
  VideoColumn->addWidget(grpAspectRatio);
  VideoColumn->addWidget(grpVideoCodec);
  VideoColumn->addStretch();
  auto* Choices = new QHBoxLayout;
  Choices->setSpacing(4);
  Choices->addLayout(AudioColumn, 1);
  Choices->addLayout(VideoColumn, 1);
  auto* Right = Column(2);
  Right->addWidget(grpFormats);
  Right->addLayout(Choices, 1);

  auto* Top = new QHBoxLayout;
  Top->setSpacing(6);
  Top->addLayout(Left, 0);
  // The right side takes the spare width; the left keeps its natural width.
  Top->addLayout(Right, 1);
  return Top;
}

QBoxLayout* TfrmOption::MiddleArea() {
  // The output folder gets the whole width of its column, its caption above it, so that a long
  // marker or folder still shows in a wordy language; the watermark image sits beside the video
  // filters to make room for it.
  auto* Paths = new QGridLayout;
  Paths->setHorizontalSpacing(3);
  Paths->setVerticalSpacing(2);
  Paths->addWidget(lblOutPath, 0, 0, 1, 2);
  Paths->addWidget(edtOutPath, 1, 0);
  Paths->addWidget(btnOutPath, 1, 1);
  Paths->addWidget(chkUseForRemaining, 2, 0, 1, 2);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnOk);
  Buttons->addWidget(btnCancel);
  // The OK and Cancel row sits under the paths, pushed right by the stretch.
  Paths->addLayout(Buttons, 3, 0, 1, 2);
  Paths->setColumnStretch(0, 1);
  Paths->setRowStretch(2, 1);
  auto* Rates = Column(2);
  Rates->addWidget(grpBitRate);
  Rates->addWidget(chkOverwrite);
  Rates->addStretch();
  auto* Middle = new QHBoxLayout;
  Middle->setSpacing(6);
  Middle->addWidget(grpPadCrop, 0, Qt::AlignTop);
  Middle->addLayout(Rates);
  Middle->addLayout(Paths, 1);
  return Middle;
}

QBoxLayout* TfrmOption::FilterArea() {
  // The video filters across the dialog, so that the effect sliders get their width in every
  // language; under them the watermark image as wide as the row leaves it, and the track lists.
  auto* Filters = Column(2);
  Filters->addWidget(grpVideoFilter);
  auto* FilterSide = new QHBoxLayout;
  FilterSide->setSpacing(4);
  FilterSide->addWidget(grpwatermark, 1);
  // The stream combo boxes must already exist, which is why CreateStreamControls runs before
  // FilterArea.
  FilterSide->addWidget(cboAudioTrack, 0, Qt::AlignBottom);
  FilterSide->addWidget(cboSubtitles, 0, Qt::AlignBottom);
  Filters->addLayout(FilterSide);
  return Filters;
}

void TfrmOption::CreateControls() {
  CreateSourceInfoGroup();
  CreateClipGroup();
  CreateWatermarkGroup();
  CreateOutputFolderControls();
  CreateChoiceGroups();
  CreateAudioVolumeGroup();
  CreateFrameSizeGroup();
  CreateBitRateGroup();
  CreatePadCropGroup();
  CreateVideoFilterGroup();
  CreateHookGroup();
  CreateDialogButtons();
  // Top left: the source; top right: the choices; the video filters across; below them the
  // watermark, the output folder and the buttons.
  QBoxLayout* Top = TopArea();
  QBoxLayout* Middle = MiddleArea();
  // Between MiddleArea and FilterArea, because FilterArea places the combo boxes this creates.
  CreateStreamControls();
  QBoxLayout* Filters = FilterArea();

  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(6, 4, 6, 6);
  Main->setSpacing(3);
  // Only the top area takes spare height; the filter row and the bottom row keep their natural
  // heights.
  Main->addLayout(Top, 1);
  Main->addLayout(Filters);
  Main->addLayout(Middle);

  // The scale's widest text, so that choosing another encoder moves nothing.
  lblVideoQualityScale->setMinimumWidth(
      lblVideoQualityScale->fontMetrics().horizontalAdvance(QStringLiteral("00-00")));
  // Fixes the dialog's size once the layout exists; showEvent asks again after captions change.
  FitHeight();

  // Key presses in these boxes pass through eventFilter, which lets the model accept or refuse
  // each typed character.
  for (QLineEdit* Box :
       {edtAudioVolume, edtVideoBitRate, edtAudioBitRate, edtVideoQuality, edtCropTop, edtCropBottom, edtCropLeft,
        edtCropRight, edtPadTop, edtPadBottom, edtPadLeft, edtPadRight, edtRotate})
    Box->installEventFilter(this);
}

void TfrmOption::ConnectControls() {
  // Every user change goes into the model; the dialog then re-reads what the model derives.
  auto OnGroup = [this](TRadioGroup* AGroup, int TOptionModel::*AField) {
    connect(AGroup, &TRadioGroup::ItemChosen, this, [this, AField](int AIndex) {
      // SelectItem may change other fields, so the whole model is read back after it.
      if (FReading) return;
      // A change of the video encoder's quality scale resets the quality box.
      FModel.SelectItem(AField, AIndex);
      ReadModel();
    });
  };
  OnGroup(grpFormats, &TOptionModel::grpFormats);
  OnGroup(grpNorm, &TOptionModel::grpNorm);
  OnGroup(grpAudioChannels, &TOptionModel::grpAudioChannels);
  OnGroup(grpAudioSampleRate, &TOptionModel::grpAudioSampleRate);
  OnGroup(grpFrameRate, &TOptionModel::grpFrameRate);
  OnGroup(grpAspectRatio, &TOptionModel::grpAspectRatio);
  OnGroup(grpAudioCodec, &TOptionModel::grpAudioCodec);
  OnGroup(grpVideoCodec, &TOptionModel::grpVideoCodec);
  connect(cboFrameSize, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // The frame size is only stored; nothing else depends on it on screen.
    if (!FReading) FModel.cboFrameSize = AIndex;
  });

  auto OnText = [this](QLineEdit* ABox, std::string TOptionModel::*AField) {
    connect(ABox, &QLineEdit::textChanged, this, [this, AField](const QString& AText) {
      // Each edit is stored at once; nothing is re-read, so enabling does not follow the text
      // boxes.
      if (!FReading) FModel.*AField = S(AText);
    });
  };
  OnText(edtAudioVolume, &TOptionModel::edtAudioVolume);
  OnText(edtVideoBitRate, &TOptionModel::edtVideoBitRate);
  OnText(edtAudioBitRate, &TOptionModel::edtAudioBitRate);
  OnText(edtVideoQuality, &TOptionModel::edtVideoQuality);
  OnText(edtCropTop, &TOptionModel::edtCropTop);
  OnText(edtCropBottom, &TOptionModel::edtCropBottom);
  OnText(edtCropLeft, &TOptionModel::edtCropLeft);
  OnText(edtCropRight, &TOptionModel::edtCropRight);
  OnText(edtPadTop, &TOptionModel::edtPadTop);
  OnText(edtPadBottom, &TOptionModel::edtPadBottom);
  OnText(edtPadLeft, &TOptionModel::edtPadLeft);
  OnText(edtPadRight, &TOptionModel::edtPadRight);
  OnText(edtRotate, &TOptionModel::edtRotate);

  // Check boxes whose change only enables other controls (chkAudioVolumeClick, chkCropClick ...).
  auto OnCheck = [this](QCheckBox* ABox, bool TOptionModel::*AField) {
    connect(ABox, &QCheckBox::toggled, this, [this, AField](bool AChecked) {
      if (FReading) return;
      // Only enabling is refreshed, not the other controls.
      FModel.*AField = AChecked;
      ApplyEnabling();
    });
  };
  OnCheck(chkAudioVolume, &TOptionModel::chkAudioVolume);
  OnCheck(chkVideoQuality, &TOptionModel::chkVideoQuality);
  OnCheck(chkCrop, &TOptionModel::chkCrop);
  OnCheck(chkPad, &TOptionModel::chkPad);
  OnCheck(chkRotate, &TOptionModel::chkRotate);
  OnCheck(chkBrightness, &TOptionModel::chkBrightness);
  OnCheck(chkSaturation, &TOptionModel::chkSaturation);
  OnCheck(chkHue, &TOptionModel::chkHue);
  OnCheck(chkVertFlip, &TOptionModel::chkVertFlip);
  OnCheck(chkHoriFlip, &TOptionModel::chkHoriFlip);
  OnCheck(chkNegate, &TOptionModel::chkNegate);
  OnCheck(chkDeinterlace, &TOptionModel::chkDeinterlace);
  OnCheck(chkOverwrite, &TOptionModel::chkOverwrite);
  OnCheck(chkVideoInputHook, &TOptionModel::chkVideoInputHook);
  OnCheck(chkVideoOutputHook, &TOptionModel::chkVideoOutputHook);
  OnCheck(chkAudioHook, &TOptionModel::chkAudioHook);
  OnCheck(chkCutClip, &TOptionModel::chkCutClip);
  OnCheck(chkUseForRemaining, &TOptionModel::chkUseForRemaining);

  // The watermark box reacts to the user's click only: the model may open the chooser, which
  // checks or unchecks the box itself, and that programmatic change must not ask again.
  connect(chkWaterMark, &QCheckBox::clicked, this, [this](bool AChecked) {
    if (FReading) return;
    // The model may open the image chooser and set the box itself; ReadModel then shows its
    // decision.
    FModel.chkWaterMarkClick(AChecked);
    ReadModel();
  });
  connect(BtnChooseWaterMark, &QPushButton::clicked, this, [this] {
    // The chooser may set a new path, which ReadModel shows.
    FModel.BtnChooseWaterMarkClick();
    ReadModel();
  });
  connect(btnOutPath, &QPushButton::clicked, this, [this] {
    FModel.btnOutPathClick();
    ReadModel();
  });

  auto OnSlider = [this](QSlider* ASlider, int TOptionModel::*AField) {
    connect(ASlider, &QSlider::valueChanged, this, [this, AField](int AValue) {
      // Slider values go straight into the model; the ranges already match.
      if (!FReading) FModel.*AField = AValue;
    });
  };
  OnSlider(trbBrightness, &TOptionModel::trbBrightness);
  OnSlider(trbSaturation, &TOptionModel::trbSaturation);
  OnSlider(trbHue, &TOptionModel::trbHue);
  auto OnReset = [this](QPushButton* AButton, void (TOptionModel::*AClick)()) {
    connect(AButton, &QPushButton::clicked, this, [this, AClick] {
      (FModel.*AClick)();
      ReadModel();
    });
  };
  OnReset(btnBrightness, &TOptionModel::btnBrightnessClick);
  OnReset(btnSaturation, &TOptionModel::btnSaturationClick);
  OnReset(btnHue, &TOptionModel::btnHueClick);

  ConnectStreamControls();
  // OK goes through accept into the done override, where the checks run.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // valueChanged fires for programmatic changes too; TrackBar1Change sorts them out with FChanging
  // and ClipSliderMove.
  connect(TrackBar1, &QSlider::valueChanged, this, &TfrmOption::TrackBar1Change);
  // After a drag showed key frames only, the release asks for the exact picture.
  connect(TrackBar1, &QSlider::sliderReleased, this, &TfrmOption::ShowExactPicture);
  connect(btnNextFrame, &QPushButton::clicked, this, &TfrmOption::btnNextFrameClick);
  connect(btnStartTime, &QPushButton::clicked, this, &TfrmOption::btnStartTimeClick);
  connect(btnEndTime, &QPushButton::clicked, this, &TfrmOption::btnEndTimeClick);
  connect(Image1, &TPictureView::Clicked, this, &TfrmOption::Image1Click);
}

void TfrmOption::InstallPlatform() {
  TOptionPlatform& P = FModel.Platform;
  // The model reaches the screen only through these callbacks, so it holds no Qt types.
  P.ShowMessage = [this](const std::string& AText) { ShowMessage(Q(AText)); };
  P.FocusOutPath = [this] { btnOutPath->setFocus(Qt::OtherFocusReason); };
  P.ChooseFolder = [this](const std::string& AStart,
                          const std::string& ATitle) -> std::optional<std::string> {
    // File-system folders only, and no button that creates one.
    const QString Folder = QFileDialog::getExistingDirectory(
        this, Q(ATitle), Q(AStart),
        QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
    // A cancelled chooser returns an empty path, which becomes no value.
    if (Folder.isEmpty()) return std::nullopt;
    return S(Folder);
  };
  P.ChooseImageFile = [this](const std::string& AStart,
                             const std::string& ATitle) -> std::optional<std::string> {
    // The filter "*" lists every file; the model judges the chosen file.
    QFileDialog Chooser(this, Q(ATitle), Q(AStart), "Image file (*)");
    Chooser.setFileMode(QFileDialog::ExistingFile);
    Chooser.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancelling, or accepting without a selected file, gives no value.
    if (Chooser.exec() != QDialog::Accepted || Chooser.selectedFiles().isEmpty())
      return std::nullopt;
    return S(Chooser.selectedFiles().first());
  };
}

void TfrmOption::ShowMessage(const QString& AText) {
  // The application's title heads every message from the model.
  QMessageBox Box(QMessageBox::Information, TFormlocal::ApplicationTitle(), AText, QMessageBox::Ok,
                  this);
  Box.setObjectName("MessageBox");
  Box.exec();
}

bool TfrmOption::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(AEvent);
    const QString Text = Key->text();
    // Only keys that type a character are judged; arrows, Tab, Enter, Delete and shortcuts
    // type none (or a control character) and pass.
    if (!Text.isEmpty() && !(Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      // The first code point of the typed text is judged; the text is not empty here.
      const char32_t Char = Text.toUcs4().value(0);
      const bool Control = Char < 0x20 || Char == 0x7F;
      // Returning true swallows the key: a letter the model refuses never reaches the box.
      // Backspace is a control character yet goes to the model too, while Tab or Enter pass on to
      // Qt untouched.
      if ((!Control || Char == U'\b') && !FModel.NumKeyPress(Char)) return true;
    }
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

QLineEdit* TfrmOption::NumericBox(std::string TOptionModel::*AField) const {
  // The same box-to-field pairs as the text connections, read backwards to find the box the model
  // names invalid.
  const std::pair<QLineEdit*, std::string TOptionModel::*> Boxes[] = {
      {edtAudioVolume, &TOptionModel::edtAudioVolume},
      {edtVideoBitRate, &TOptionModel::edtVideoBitRate},
      {edtAudioBitRate, &TOptionModel::edtAudioBitRate},
      {edtVideoQuality, &TOptionModel::edtVideoQuality},
      {edtCropTop, &TOptionModel::edtCropTop},
      {edtCropBottom, &TOptionModel::edtCropBottom},
      {edtCropLeft, &TOptionModel::edtCropLeft},
      {edtCropRight, &TOptionModel::edtCropRight},
      {edtPadTop, &TOptionModel::edtPadTop},
      {edtPadBottom, &TOptionModel::edtPadBottom},
      {edtPadLeft, &TOptionModel::edtPadLeft},
      {edtPadRight, &TOptionModel::edtPadRight},
      {edtRotate, &TOptionModel::edtRotate},
  };
  for (const auto& [Box, Field] : Boxes)
    if (Field == AField) return Box;
  // Null for a field without a box here, in which case done focuses nothing.
  return nullptr;
}

void TfrmOption::ApplyEnabling() {
  // Each enabling rule is the model's; the dialog only applies it.
  edtAudioVolume->setEnabled(FModel.edtAudioVolumeEnabled());
  for (QLineEdit* Box : {edtCropTop, edtCropBottom, edtCropLeft, edtCropRight})
    Box->setEnabled(FModel.CropBoxesEnabled());
  for (QLineEdit* Box : {edtPadTop, edtPadBottom, edtPadLeft, edtPadRight})
    Box->setEnabled(FModel.PadBoxesEnabled());
  edtRotate->setEnabled(FModel.edtRotateEnabled());
  trbBrightness->setEnabled(FModel.BrightnessEnabled());
  btnBrightness->setEnabled(FModel.BrightnessEnabled());
  trbSaturation->setEnabled(FModel.SaturationEnabled());
  btnSaturation->setEnabled(FModel.SaturationEnabled());
  trbHue->setEnabled(FModel.HueEnabled());
  btnHue->setEnabled(FModel.HueEnabled());
  // A model field, not a derived rule like the others.
  chkCutClip->setEnabled(FModel.chkCutClipEnabled);
  grpFrameRate->setEnabled(FModel.grpFrameRateEnabled());
  // Audio-only formats have no picture to shape; GIF has no sound; the new formats name their
  // own encoders.
  const bool Video = FModel.VideoChoicesEnabled();
  for (QWidget* W : std::initializer_list<QWidget*>{grpFrameSize, grpAspectRatio, grpPadCrop,
                                                    grpVideoFilter, grpwatermark})
    W->setEnabled(Video);
  const bool Audio = FModel.AudioChoicesEnabled();
  for (QWidget* W : std::initializer_list<QWidget*>{grpAudioChannels, grpAudioSampleRate,
                                                    grpAudioVolume, edtAudioBitRate,
                                                    lblAudioBitRate})
    W->setEnabled(Audio);
  // The codec groups need both their media kind and a format that offers encoder choices.
  grpAudioCodec->setEnabled(Audio && FModel.EncoderChoicesEnabled());
  grpVideoCodec->setEnabled(Video && FModel.EncoderChoicesEnabled());
  edtVideoBitRate->setEnabled(FModel.edtVideoBitRateEnabled());
  lblVideoBitRate->setEnabled(FModel.edtVideoBitRateEnabled());
  chkVideoQuality->setEnabled(FModel.chkVideoQualityEnabled());
  edtVideoQuality->setEnabled(FModel.edtVideoQualityEnabled());
  const TVideoQualityScale Scale = VideoQualityScaleFor(FModel);
  // The box left empty means the encoder's default, which it shows greyed.
  edtVideoQuality->setPlaceholderText(Scale.Option.empty() ? QString()
                                                           : QString::number(Scale.Default));
  // Best first: "0-51" for a CRF, "10-0" for Theora.
  const int Best = Scale.HigherIsBetter ? Scale.Max : Scale.Min;
  const int Worst = Scale.HigherIsBetter ? Scale.Min : Scale.Max;
  // E.g. Min 0, Max 51 and HigherIsBetter false give "0-51"; Theora's reversed scale gives "10-0".
  lblVideoQualityScale->setText(Scale.Option.empty() ? QString()
                                                     : QStringLiteral("%1-%2").arg(Best).arg(Worst));
  // The tip takes best, worst and default in that order.
  const QString Tip = Scale.Option.empty() ? QString()
                                           : Q(LocaleStrings.lVideoQualityTip)
                                                 .arg(Best)
                                                 .arg(Worst)
                                                 .arg(Scale.Default);
  for (QWidget* W : std::initializer_list<QWidget*>{chkVideoQuality, edtVideoQuality,
                                                    lblVideoQualityScale})
    W->setToolTip(Tip);
}

void TfrmOption::ReadModel() {
  // The previous flag is restored, so a ReadModel inside another reading keeps the guard on to the
  // end.
  const bool Was = FReading;
  FReading = true;
  // The radio groups emit nothing from SetItemIndex; FReading guards the combo box, text boxes,
  // check boxes and sliders, whose signals still fire.
  grpFormats->SetItemIndex(FModel.grpFormats);
  grpNorm->SetItemIndex(FModel.grpNorm);
  grpAudioChannels->SetItemIndex(FModel.grpAudioChannels);
  grpAudioSampleRate->SetItemIndex(FModel.grpAudioSampleRate);
  grpFrameRate->SetItemIndex(FModel.grpFrameRate);
  grpAspectRatio->SetItemIndex(FModel.grpAspectRatio);
  grpAudioCodec->SetItemIndex(FModel.grpAudioCodec);
  grpVideoCodec->SetItemIndex(FModel.grpVideoCodec);
  cboFrameSize->setCurrentIndex(FModel.cboFrameSize);
  auto SetText = [](QLineEdit* ABox, const std::string& AText) {
    const QString Text = Q(AText);
    // Boxes whose text already matches are left alone, so the cursor and selection in them stay
    // where they are.
    if (ABox->text() != Text) ABox->setText(Text);
  };
  SetText(edtAudioVolume, FModel.edtAudioVolume);
  SetText(edtVideoBitRate, FModel.edtVideoBitRate);
  SetText(edtAudioBitRate, FModel.edtAudioBitRate);
  SetText(edtVideoQuality, FModel.edtVideoQuality);
  SetText(edtCropTop, FModel.edtCropTop);
  SetText(edtCropBottom, FModel.edtCropBottom);
  SetText(edtCropLeft, FModel.edtCropLeft);
  SetText(edtCropRight, FModel.edtCropRight);
  SetText(edtPadTop, FModel.edtPadTop);
  SetText(edtPadBottom, FModel.edtPadBottom);
  SetText(edtPadLeft, FModel.edtPadLeft);
  SetText(edtPadRight, FModel.edtPadRight);
  SetText(edtRotate, FModel.edtRotate);
  SetText(edtWaterMark, FModel.edtWaterMark);
  SetText(edtOutPath, FModel.edtOutPath);
  // A path longer than its box is whole in the tool tip.
  edtWaterMark->setToolTip(edtWaterMark->text());
  edtOutPath->setToolTip(edtOutPath->text());
  chkAudioVolume->setChecked(FModel.chkAudioVolume);
  // Shows the model's derived state rather than its raw field.
  chkVideoQuality->setChecked(FModel.chkVideoQualityShown());
  chkCrop->setChecked(FModel.chkCrop);
  chkPad->setChecked(FModel.chkPad);
  chkRotate->setChecked(FModel.chkRotate);
  chkBrightness->setChecked(FModel.chkBrightness);
  chkSaturation->setChecked(FModel.chkSaturation);
  chkHue->setChecked(FModel.chkHue);
  chkVertFlip->setChecked(FModel.chkVertFlip);
  chkHoriFlip->setChecked(FModel.chkHoriFlip);
  chkNegate->setChecked(FModel.chkNegate);
  chkDeinterlace->setChecked(FModel.chkDeinterlace);
  chkWaterMark->setChecked(FModel.chkWaterMark);
  chkOverwrite->setChecked(FModel.chkOverwrite);
  chkVideoInputHook->setChecked(FModel.chkVideoInputHook);
  chkVideoOutputHook->setChecked(FModel.chkVideoOutputHook);
  chkAudioHook->setChecked(FModel.chkAudioHook);
  chkCutClip->setChecked(FModel.chkCutClip);
  chkUseForRemaining->setChecked(FModel.chkUseForRemaining);
  // Its size is kept while hidden, so nothing moves.
  chkUseForRemaining->setVisible(FModel.chkUseForRemainingVisible);
  trbBrightness->setValue(FModel.trbBrightness);
  trbSaturation->setValue(FModel.trbSaturation);
  trbHue->setValue(FModel.trbHue);
  ReadStreamChoices();
  // Enabling comes last, after every value and the stream choices are in place.
  ApplyEnabling();
  FReading = Was;
}

void TfrmOption::DoLocalize() {
  // The base class localises first; the captions below then overwrite what it set.
  TFormlocal::DoLocalize();
  const Tlocalestrings& L = LocaleStrings;
  setWindowTitle(Q(L.frmOption_Caption));
  const std::pair<QGroupBox*, const std::string*> Groups[] = {
      {grpAVFileInfo, &L.grpAVFileInfo_Caption},
      {grpFormats, &L.grpFormats_Caption},
      {grpNorm, &L.grpNorm_Caption},
      {grpAudioChannels, &L.grpAudioChannels_Caption},
      {grpAudioSampleRate, &L.grpAudioSampleRate_Caption},
      {grpAudioVolume, &L.grpAudioVolume_Caption},
      {grpFrameSize, &L.grpFrameSize_Caption},
      {grpFrameRate, &L.grpFrameRate_Caption},
      {grpAspectRatio, &L.grpAspectRatio_Caption},
      {grpBitRate, &L.grpBitRate_Caption},
      {grpPadCrop, &L.grpPadCrop_Caption},
      {grpCutClip, &L.grpCutClip_Caption},
      {grpAudioCodec, &L.grpAudioCodec_Caption},
      {grpVideoCodec, &L.grpVideoCodec_Caption},
      {grpHook, &L.grpHook_Caption},
      {grpVideoFilter, &L.grpVideoFilter_Caption},
  };
  // Group titles and button captions come in table form from the locale strings.
  for (const auto& [Group, Text] : Groups) Group->setTitle(Q(*Text));
  const std::pair<QAbstractButton*, const std::string*> Buttons[] = {
      {btnStartTime, &L.btnStartTime_Caption},
      {btnEndTime, &L.btnEndTime_Caption},
      {btnNextFrame, &L.btnNextFrame_Caption},
      {chkCutClip, &L.chkCutClip_Caption},
      {btnCancel, &L.btnCancel_Caption},
      {btnOk, &L.btnOk_Caption},
      {chkOverwrite, &L.chkOverwrite_Caption},
      {chkHue, &L.chkHue_Caption},
      {chkSaturation, &L.chkSaturation_Caption},
      {chkBrightness, &L.chkBrightness_Caption},
      {chkNegate, &L.chkNegate_Caption},
      {chkHoriFlip, &L.chkHoriFlip_Caption},
      {chkVertFlip, &L.chkVertFlip_Caption},
      {chkWaterMark, &L.chkWaterMark_Caption},
      {chkDeinterlace, &L.chkDeinterlace_Caption},
      {chkRotate, &L.chkRotate_Caption},
      {chkCrop, &L.chkCrop_Caption},
      {chkPad, &L.chkPad_Caption},
      {chkAudioVolume, &L.chkAudioVolume_Caption},
      {chkVideoQuality, &L.chkVideoQuality_Caption},
  };
  for (const auto& [Button, Text] : Buttons) Button->setText(Q(*Text));
  // The translated caption is broken into two lines again.
  SetTwoLineCaption(chkUseForRemaining, Q(L.chkUseForRemaining_Caption));
  edtVideoQuality->setAccessibleName(Q(L.lAccVideoQuality));
  const std::pair<QLabel*, const std::string*> Labels[] = {
      {lblOutPath, &L.lblOutPath_Caption}, {lblTop, &L.lblTop_Caption},
      {lblBottom, &L.lblBottom_Caption},   {lblLeft, &L.lblLeft_Caption},
      {lblRight, &L.lblRight_Caption},
  };
  for (const auto& [Label, Text] : Labels) Label->setText(Q(*Text));
  grpwatermark->setTitle(Q(L.grpWatermark_Caption));
  lblVideoBitRate->setText(Q(L.lblVideoBitRate_Caption));
  lblAudioBitRate->setText(Q(L.lblAudioBitRate_Caption));
  chkVideoInputHook->setText(Q(L.chkVideoInputHook_Caption));
  chkVideoOutputHook->setText(Q(L.chkVideoOutputHook_Caption));
  chkAudioHook->setText(Q(L.chkAudioHook_Caption));
  for (QPushButton* Reset : {btnBrightness, btnSaturation, btnHue})
    Reset->setText(Q(L.btnReset_Caption));
  LocalizeAccessibleNames();
  LocalizeStreamControls();

  // The model takes the marker and the working texts (and resets the folder unless restored).
  TOptionTexts Texts;
  Texts.SSameAsInput = L.SSameAsInput;
  Texts.SViewActual = L.SViewActual;
  Texts.Invalid_key = L.Invalid_key;
  Texts.Select_Output_Folder = L.Select_Output_Folder;
  Texts.Open_Watermark_Image = L.Open_Watermark_Image;
  Texts.CDROM1 = L.CDROM1;
  Texts.CDROM2 = L.CDROM2;
  // The model receives its working texts; it may reset the output folder, which ReadModel then
  // shows.
  FModel.Localize(Texts);
  Image1->setToolTip(Q(L.SViewActual));
  // Shows what Localize changed in the model.
  ReadModel();
}

// A screen reader names a control without a caption of its own after its group's title: the
// eight crop and pad boxes would all be "Crop and Pad". Each gets a name of its own.
void TfrmOption::LocalizeAccessibleNames() {
  const Tlocalestrings& L = LocaleStrings;
  const std::pair<QWidget*, const std::string*> Names[] = {
      {mmoAVFileInfo, &L.grpAVFileInfo_Caption},
      {cboFrameSize, &L.grpFrameSize_Caption},
      {edtAudioVolume, &L.grpAudioVolume_Caption},
      {edtVideoBitRate, &L.lblVideoBitRate_Caption},
      {edtAudioBitRate, &L.lblAudioBitRate_Caption},
      {edtCropTop, &L.lAccCropTop},
      {edtCropBottom, &L.lAccCropBottom},
      {edtCropLeft, &L.lAccCropLeft},
      {edtCropRight, &L.lAccCropRight},
      {edtPadTop, &L.lAccPadTop},
      {edtPadBottom, &L.lAccPadBottom},
      {edtPadLeft, &L.lAccPadLeft},
      {edtPadRight, &L.lAccPadRight},
      {Image1, &L.lAccSourcePicture},
      {TrackBar1, &L.lAccClipPosition},
      {edtStartTime, &L.lAccClipStart},
      {edtEndTime, &L.lAccClipEnd},
      {edtRotate, &L.lAccRotateAngle},
      {trbBrightness, &L.lAccBrightnessLevel},
      {trbSaturation, &L.lAccSaturationLevel},
      {trbHue, &L.lAccHueLevel},
      {btnBrightness, &L.lAccResetBrightness},
      {btnSaturation, &L.lAccResetSaturation},
      {btnHue, &L.lAccResetHue},
      {edtWaterMark, &L.grpWatermark_Caption},
      {BtnChooseWaterMark, &L.lAccChooseWatermark},
      {edtOutPath, &L.lblOutPath_Caption},
      {btnOutPath, &L.lAccChooseOutPath},
  };
  // Every named control gets its translated accessible name.
  for (const auto& [Control, Text] : Names) Control->setAccessibleName(Q(*Text));
  // The picture's description repeats its translated hint.
  Image1->setAccessibleDescription(Q(L.SViewActual));
}

// ---------------------------------------------------------------------------------------------
// Showing and closing

bool TfrmOption::ShowModal() {
  // True only when the dialog ended accepted, i.e. after every check in done passed.
  return exec() == QDialog::Accepted;
}

void TfrmOption::FitHeight() {
  // The described width; the height of the described 571 pixels, the watermark's row and the
  // later formats' rows. Asked again once shown: the captions and the window's font change what
  // the layout needs after construction.
  layout()->activate();
  // The height is the larger of kDescribedHeight and the layout's need: a layout needing 610
  // pixels gives 610, one needing less keeps the described height.
  setFixedSize(kDialogWidth, std::max(kDescribedHeight, layout()->minimumSize().height()));
  // The hook group sits 30 pixels below the window's bottom edge, out of sight.
  grpHook->move(8, height() + 30);
}

void TfrmOption::showEvent(QShowEvent* AEvent) {
  // The size is fitted after the model is read, since captions and texts change what the layout
  // needs.
  DoShow();
  ReadModel();
  FitHeight();
  // Centred on the parent's screen when there is a parent, else on the dialog's own.
  if (QScreen* Screen = (parentWidget() ? parentWidget()->screen() : screen()))
    move(Screen->geometry().center() - rect().center());
  QDialog::showEvent(AEvent);
  // Focus on the selected format, when the group can take it.
  if (QRadioButton* Selected = grpFormats->Button(grpFormats->ItemIndex());
      Selected && grpFormats->isEnabled() && grpFormats->isVisible())
    Selected->setFocus(Qt::OtherFocusReason);
}

void TfrmOption::done(int AResult) {
  if (AResult == QDialog::Accepted) {
    if (const auto Field = FModel.InvalidNumericBox()) {
      // The dialog stays open with focus on the box the model found invalid.
      if (QLineEdit* Box = NumericBox(Field)) Box->setFocus(Qt::OtherFocusReason);
      return;
    }
    // A refusal by the model or by the clip check keeps the dialog open.
    if (!FModel.FormCloseQuery(true) || ClipRefused()) return;
  }
  // The normalisation runs whatever the result.
  FModel.FormClose();
  // Shows the normalised values before the dialog closes.
  ReadModel();
  QDialog::done(AResult);
}

TOutputOptions TfrmOption::OutputOptions() {
  // The output options come from the model together with BuilderEnvironment.
  return BuildOutputOptions(FModel, BuilderEnvironment);
}

TInputOptions TfrmOption::InputOptions() {
  return BuildInputOptions(FModel);
}

// ---------------------------------------------------------------------------------------------
// Source preview and clip marks

void TfrmOption::ClearFrameView(bool AResetClip) {
  // Forgets the shown picture and its time; the marks survive unless AResetClip is set.
  FCurrentPTS = 0;
  ShowPTS();
  FBitmap.SetSize(0, 0, 32);
  Image1->SetPicture(QImage());
  // The slider stays off until SetDecoder knows a duration.
  TrackBar1->setEnabled(false);
  TrackBar1->setValue(0);
  btnNextFrame->setEnabled(false);
  btnStartTime->setEnabled(true);
  btnEndTime->setEnabled(true);
  // An empty view counts as exact, so ShowExactPicture has nothing to redo.
  FPictureExact = true;
  // Re-derives the slider's range with the current frame count.
  UpdateSliderRange();
  if (AResetClip) {
    FDuration = 0;
    FFrames = 0;
    // Marks, boxes and the model's clip are reset together, so they never disagree.
    FModel.ResetClip();
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    edtStartTime->setText("N/A");
    edtEndTime->setText("N/A");
    UpdateCutClip();
  }
}

void TfrmOption::SetDecoder(TFFDecoder* ADecoder) {
  // A null decoder is only forgotten; the view and the marks stay.
  if (!ADecoder) {
    FDecoder = nullptr;
    return;
  }
  // The model keeps the clip only for the same file (name, duration, start time).
  const bool Kept = FModel.SetSource(SourceInfoFromDecoder(*ADecoder));
  // Marks are cleared only when the model did not keep the clip for this file.
  ClearFrameView(!Kept);
  FDecoder = ADecoder;
  mmoAVFileInfo->setPlainText(Q(ADecoder->FileInfoText()));
  // The box shows a few lines of it; the tool tip the whole text.
  mmoAVFileInfo->setToolTip(mmoAVFileInfo->toPlainText());
  ReadStreamChoices();

  const TFileStreamInfo File = ADecoder->FileStreamInfo();
  // A duration of -1 is unknown: no slider, and FDuration keeps its value. A still image gets no
  // slider either.
  const bool DurationKnown = File.Duration != -1;
  TrackBar1->setEnabled(DurationKnown && !ADecoder->IsStillImage());
  if (DurationKnown) FDuration = File.Duration;

  TClipStepSource Steps;
  Steps.FileDuration = File.Duration;
  Steps.HasVideo = FModel.FVideoStreamIndex >= 0;
  FFrameDuration = 0;
  if (Steps.HasVideo) {
    const TVideoStreamInfo Video = ADecoder->VideoStreamInfos(FModel.FVideoStreamIndex);
    Steps.FrameRateNum = Video.FrameRate.num;
    Steps.FrameRateDen = Video.FrameRate.den;
    if (Video.FrameRate.num > 0 && Video.FrameRate.den > 0)
      FFrameDuration = int64_t(1000000) * Video.FrameRate.den / Video.FrameRate.num;
    Steps.VideoDuration = Video.DurationScaled;
  }
  // Without a step count FFrames keeps its value.
  if (const std::optional<int> Frames = ClipSliderSteps(Steps)) FFrames = *Frames;
  // Without video there is no next picture to show.
  btnNextFrame->setEnabled(Steps.HasVideo);

  // The first picture is decoded before the range is set, so the picture's time is known.
  if (Steps.HasVideo) ShowNextPicture();
  UpdateSliderRange();
}

void TfrmOption::UpdateSliderRange() {
  const bool Enabled = TrackBar1->isEnabled();
  // While disabled, the valueChanged from setValue reaches TrackBar1Change with the slider off;
  // the earlier enabled state is restored afterwards.
  TrackBar1->setEnabled(false);
  const TSliderRange R = ClipSliderRange(TrackBar1->value(), TrackBar1->maximum(), FFrames);
  TrackBar1->setMaximum(R.Maximum);
  TrackBar1->setTickInterval(R.TickFrequency);
  TrackBar1->setPageStep(R.PageSize);
  TrackBar1->setValue(R.Position);
  // The position is remembered, so the next move is measured from it.
  FLastPosition = TrackBar1->value();
  TrackBar1->setEnabled(Enabled);
}

void TfrmOption::ShowPTS() {
  lblPTS->setText(Q(ClockText(FCurrentPTS, true)));
  // The slider's value is a step number; a screen reader gets the time beside it.
  TrackBar1->setAccessibleDescription(lblPTS->text());
}

void TfrmOption::ShowNextPicture() {
  // A failed decode leaves the previous picture on show.
  if (FDecoder && FDecoder->Decode(FModel.FVideoStreamIndex)) {
    ShowDecodedPicture();
    FPictureExact = true;
  }
}

void TfrmOption::ShowDecodedPicture() {
  FCurrentPTS = FDecoder->FrameInfo().PTS;
  // A picture without a time shows "N/A" and can mark nothing.
  const bool Known = FCurrentPTS != AV_NOPTS_VALUE;
  // Only a known time goes to the model.
  if (Known) FModel.NotePicturePTS(FCurrentPTS);
  btnStartTime->setEnabled(Known);
  btnEndTime->setEnabled(Known);
  ShowPTS();
  // FChanging keeps this setValue from being taken as a user move, and it is skipped while a move
  // is already being handled.
  if (Known && !FChanging && FDuration > 0) {
    FChanging = true;
    TrackBar1->setValue(ClipSliderPosition(FCurrentPTS, FDuration, TrackBar1->maximum()));
    // The slider now stands where the picture is: a step from here is a step from it.
    FLastPosition = TrackBar1->value();
    FChanging = false;
  }
  // A failed copy or an empty bitmap leaves the previous picture on show.
  if (FDecoder->CopyToBitmap(FBitmap) && !FBitmap.Empty()) {
    const QImage::Format Format =
        FBitmap.BitsPerPixel() == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    Image1->SetPicture(
        QImage(FBitmap.Bits(), FBitmap.Width(), FBitmap.Height(), FBitmap.Stride(), Format).copy());
  }
}

void TfrmOption::TrackBar1Change(int APosition) {
  // ClipSliderMove chooses between ignoring the move, moving the time alone, the next or previous
  // picture, and a seek.
  TSliderMove Move = ClipSliderMove(FModel.FVideoStreamIndex >= 0, FChanging,
                                    TrackBar1->isEnabled(), APosition, FLastPosition);
  if (Move == smIgnore) return;
  // The time of the slider position, within the source's duration.
  const int64_t Target = ClipSliderTime(APosition, TrackBar1->maximum(), FDuration);
  // Only the time label moves; no picture is decoded.
  if (Move == smTimeOnly) {
    FCurrentPTS = Target;
    ShowPTS();
    return;
  }
  // A neighbour of a key frame shown while dragging is no neighbour of the position's picture.
  if (!FPictureExact) Move = smSeek;
  // Set before decoding, so ShowDecodedPicture does not move the slider.
  FChanging = true;
  if (FDecoder) {
    const int Stream = FModel.FVideoStreamIndex;
    if (Move == smNext)
      ShowNextPicture();
    else if (Move == smPrevious) {
      // A failed step back leaves the previous picture.
      if (FDecoder->DecodePreviousFrame(Stream)) ShowDecodedPicture();
    } else {
      // While the thumb is dragged the key frame at or before the time is shown at once; the
      // exact picture, decoded from that key frame, follows on release.
      const bool Exact = !TrackBar1->isSliderDown();
      // A failed seek leaves the picture and FPictureExact unchanged.
      if (SeekToPicture(*FDecoder, Stream, Target, Exact)) {
        ShowDecodedPicture();
        FPictureExact = Exact;
      }
    }
  }
  // Recorded even when nothing could be decoded, so the next step is measured from the new
  // position.
  FLastPosition = APosition;
  FChanging = false;
}

void TfrmOption::ShowExactPicture() {
  // Nothing to redo when the picture is already exact or there is no video to decode.
  if (FPictureExact || !FDecoder || FModel.FVideoStreamIndex < 0) return;
  const int64_t Target = ClipSliderTime(TrackBar1->value(), TrackBar1->maximum(), FDuration);
  // The earlier guard is restored, not cleared, since this also runs from the mark buttons.
  const bool Was = FChanging;
  FChanging = true;
  if (SeekToPicture(*FDecoder, FModel.FVideoStreamIndex, Target, true)) {
    ShowDecodedPicture();
    FPictureExact = true;
  }
  FChanging = Was;
}

void TfrmOption::btnNextFrameClick() {
  ShowNextPicture();
}

void TfrmOption::btnStartTimeClick() {
  ShowExactPicture();  // the marks always take the exact picture
  // The band starts at the slider's position, which ShowExactPicture has just set.
  TrackBar1->SetSelStart(TrackBar1->value());
  edtStartTime->setText(Q(ClockText(FCurrentPTS, true)));
  // The model gets the picture's time, not the slider's.
  FModel.SetStartMark(FCurrentPTS);
  UpdateCutClip();
}

void TfrmOption::btnEndTimeClick() {
  ShowExactPicture();
  TrackBar1->SetSelEnd(TrackBar1->value());
  edtEndTime->setText(Q(ClockText(FCurrentPTS, true)));
  FModel.SetEndMark(FCurrentPTS);
  UpdateCutClip();
}

bool TfrmOption::ClipRefused() {
  // A clip the source cannot give would run and leave a file without media.
  if (FModel.CutClipActive() && FDuration > 0) {
    // The clip's end keeps the marked length from the seek start: marks at 10 s and 15 s with a
    // seek start of 10 s give an end of 15 s.
    const int64_t Start = FModel.ClipSeekStart();
    const int64_t End = Start + (FModel.FEndTime - FModel.FStartTime);
    const Tlocalestrings& L = LocaleStrings;
    // ClipFault judges the clip against the file's length and one frame's duration.
    switch (ClipFault(Start, End, FDuration, FFrameDuration)) {
      case TClipFault::None:
        break;
      case TClipFault::StartsAtOrAfterEnd:
        ShowMessage(
            Q(L.SClipStartsAfterEnd).arg(Q(ClockText(Start, true)), Q(ClockText(FDuration, true))));
        return true;
      case TClipFault::ShorterThanFrame:
        ShowMessage(Q(L.SClipShorterThanFrame)
                        .arg(Q(ClockText(std::max<int64_t>(End - Start, 0), true)),
                             Q(ClockText(ClipFrame(FFrameDuration), true))));
        return true;
    }
  }
  return false;
}

void TfrmOption::UpdateCutClip() {
  const bool Was = FReading;
  // The guard keeps setChecked from writing back into the model.
  FReading = true;
  chkCutClip->setEnabled(FModel.chkCutClipEnabled);
  chkCutClip->setChecked(FModel.chkCutClip);
  FReading = Was;
}

void TfrmOption::Image1Click() {
  // Nothing to enlarge without a picture.
  if (FBitmap.Empty() || Image1->Picture().isNull()) return;
  const QString Caption = QString::asprintf("%dx%d @ %s", FBitmap.Width(), FBitmap.Height(),
                                            ClockText(FCurrentPTS, true).c_str());
  TfrmActualSize Window(Image1->Picture(), Caption, this);
  // The optional hook sees the window before it opens.
  if (OnActualSizeWindow) OnActualSizeWindow(&Window);
  Window.exec();
}

// ---------------------------------------------------------------------------------------------

TfrmActualSize::TfrmActualSize(const QImage& AImage, const QString& ACaption, QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FImage(AImage) {
  setObjectName("frmActualSize");
  setWindowTitle(ACaption);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The window is exactly the size of the picture, drawn unscaled at 1:1.
  setFixedSize(AImage.size());
}

void TfrmActualSize::showEvent(QShowEvent* AEvent) {
  // Centred on its screen before it appears.
  if (QScreen* S = screen()) move(S->geometry().center() - rect().center());
  QDialog::showEvent(AEvent);
}

void TfrmActualSize::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.drawImage(0, 0, FImage);
}

void TfrmActualSize::mousePressEvent(QMouseEvent*) {
  // Any mouse press closes the window as accepted.
  accept();
}

void TfrmActualSize::keyPressEvent(QKeyEvent* AEvent) {
  switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      accept();
      break;
    case Qt::Key_Escape:
      reject();
      break;
    default:
      // Other keys keep QDialog's handling.
      QDialog::keyPressEvent(AEvent);
  }
}
