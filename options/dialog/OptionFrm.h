// The options dialog "Output Options": a thin view over TOptionModel. Every value and rule lives
// in the model; the dialog binds its controls to it, re-reads it after every change it asks the
// model for, and adds the source preview with the clip marks.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "localization/FormLocal.h"
#include "options/OptionDialog.h"
#include "runtime/Bitmap.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QWidget;
class TClipTrackBar;
class TPictureView;
class TRadioGroup;

class TfrmOption : public QDialog, public TFormlocal, public IOptionDialog {
  Q_OBJECT
 public:
  explicit TfrmOption(QWidget* AParent = nullptr);
  ~TfrmOption() override;

  static constexpr int kDialogWidth = 677;
  static constexpr int kDescribedHeight = 571;
  static constexpr int kEffectSliderMinWidth = 100;

  // IOptionDialog
  TOptionModel& Model() override { return FModel; }
  void ClearFrameView(bool AResetClip) override;
  void SetDecoder(TFFDecoder* ADecoder) override;
  bool ShowModal() override;
  TOutputOptions OutputOptions() override;
  TInputOptions InputOptions() override;

  TBuilderEnvironment BuilderEnvironment;

  void DoLocalize() override;
  // Puts every model value into the controls (after the model changed behind the dialog's back).
  void ReadModel();

  TFFDecoder* Decoder() const { return FDecoder; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  int64_t Duration() const { return FDuration; }
  int Frames() const { return FFrames; }
  const TBitmap& Bitmap() const { return FBitmap; }

  // The actual-size window is modal; a test (or a host) may look at it before it runs.
  std::function<void(QDialog*)> OnActualSizeWindow;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void FitHeight();
  void done(int AResult) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateControls();
  // One builder per group box, in the order the controls are created.
  void CreateSourceInfoGroup();
  void CreateClipGroup();
  void CreateWatermarkGroup();
  void CreateOutputFolderControls();
  void CreateChoiceGroups();
  void CreateAudioVolumeGroup();
  void CreateFrameSizeGroup();
  void CreateBitRateGroup();
  void CreatePadCropGroup();
  void CreateVideoFilterGroup();
  void CreateHookGroup();
  void CreateDialogButtons();
  // The dialog's areas: the source and the choices, the sizes and paths, the filters.
  QBoxLayout* TopArea();
  QBoxLayout* MiddleArea();
  QBoxLayout* FilterArea();
  void ConnectControls();
  void InstallPlatform();
  void ApplyEnabling();
  void ShowMessage(const QString& AText);
  QLineEdit* NumericBox(std::string TOptionModel::*AField) const;

  // Source preview and clip marks.
  void UpdateSliderRange();
  void ShowNextPicture();
  void ShowDecodedPicture();
  void ShowPTS();
  void TrackBar1Change(int APosition);
  // After a drag: the picture of the slider's time instead of the key frame shown meanwhile.
  void ShowExactPicture();
  void btnNextFrameClick();
  void btnStartTimeClick();
  void btnEndTimeClick();
  void Image1Click();
  void UpdateCutClip();
  // At OK: shows why the source cannot give the clip, if it cannot.
  bool ClipRefused();

  // Audio track and subtitle choices (StreamControls.cpp).
  void CreateStreamControls();
  void ConnectStreamControls();
  void ReadStreamChoices();
  void LocalizeStreamControls();
  void LocalizeAccessibleNames();

  TOptionModel FModel;
  bool FReading = false;  // the dialog is putting model values into its controls

  TFFDecoder* FDecoder = nullptr;
  TBitmap FBitmap;
  int64_t FDuration = 0;
  int64_t FFrameDuration = 0;  // one picture of the source's video, 0 without one
  int FFrames = 0;
  int64_t FCurrentPTS = 0;
  int FLastPosition = 0;
  bool FChanging = false;
  // The picture shown is the slider time's own, not the key frame shown while dragging.
  bool FPictureExact = true;

 public:
  // Controls, named as the window is described (tests and the screen reader find them by name).
  QGroupBox* grpAVFileInfo;
  QPlainTextEdit* mmoAVFileInfo;
  TRadioGroup* grpFormats;
  TRadioGroup* grpNorm;
  TRadioGroup* grpAudioChannels;
  TRadioGroup* grpAudioSampleRate;
  QGroupBox* grpAudioVolume;
  QCheckBox* chkAudioVolume;
  QLineEdit* edtAudioVolume;
  QGroupBox* grpFrameSize;
  QComboBox* cboFrameSize;
  TRadioGroup* grpFrameRate;
  TRadioGroup* grpAspectRatio;
  QGroupBox* grpBitRate;
  QLabel* lblVideoBitRate;
  QLabel* lblAudioBitRate;
  QLineEdit* edtVideoBitRate;
  QLineEdit* edtAudioBitRate;
  // Beside the bit rates: a constant quality in the video encoder's scale.
  QCheckBox* chkVideoQuality;
  QLineEdit* edtVideoQuality;
  QLabel* lblVideoQualityScale;  // the scale's range, e.g. "0-51"
  QGroupBox* grpPadCrop;
  QLabel *lblTop, *lblBottom, *lblLeft, *lblRight;
  QCheckBox* chkCrop;
  QLineEdit *edtCropTop, *edtCropBottom, *edtCropLeft, *edtCropRight;
  QCheckBox* chkPad;
  QLineEdit *edtPadTop, *edtPadBottom, *edtPadLeft, *edtPadRight;
  QGroupBox* grpCutClip;
  TPictureView* Image1;
  TClipTrackBar* TrackBar1;
  QLabel* lblPTS;
  QPushButton* btnStartTime;
  QLineEdit* edtStartTime;
  QPushButton* btnEndTime;
  QLineEdit* edtEndTime;
  QPushButton* btnNextFrame;
  QCheckBox* chkCutClip;
  TRadioGroup* grpAudioCodec;
  TRadioGroup* grpVideoCodec;
  QGroupBox* grpHook;
  QCheckBox *chkVideoInputHook, *chkVideoOutputHook, *chkAudioHook;
  QGroupBox* grpVideoFilter;
  QCheckBox *chkVertFlip, *chkHoriFlip, *chkNegate, *chkDeinterlace, *chkWaterMark;
  QCheckBox* chkRotate;
  QLineEdit* edtRotate;
  QCheckBox* chkBrightness;
  QSlider* trbBrightness;
  QPushButton* btnBrightness;
  QCheckBox* chkSaturation;
  QSlider* trbSaturation;
  QPushButton* btnSaturation;
  QCheckBox* chkHue;
  QSlider* trbHue;
  QPushButton* btnHue;
  QGroupBox* grpwatermark;
  QLineEdit* edtWaterMark;
  QPushButton* BtnChooseWaterMark;
  QCheckBox* chkOverwrite;
  QLabel* lblOutPath;
  QLineEdit* edtOutPath;
  QPushButton* btnOutPath;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  // Shown only while more dropped files wait for the dialog.
  QCheckBox* chkUseForRemaining;
  // The file's audio track and subtitles; their items follow the source and the format.
  QComboBox* cboAudioTrack;
  QComboBox* cboSubtitles;
};

// The actual-size window: the picture at its own size, closed by a click, Enter or Escape.
class TfrmActualSize : public QDialog {
  Q_OBJECT
 public:
  TfrmActualSize(const QImage& AImage, const QString& ACaption, QWidget* AParent);

 protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  QImage FImage;
};

// The real dialog as the main window's factory hands it out. The caller owns it; AParent (the
// main window) only places and blocks above it, so the owner must free it before the parent
// goes (a member of the parent's class does).
std::unique_ptr<IOptionDialog> CreateOptionDialog(QWidget* AParent);
