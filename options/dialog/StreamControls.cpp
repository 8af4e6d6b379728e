// The options dialog's audio track and subtitle choices: two lists whose items follow the source's
// streams and what the chosen format's container can hold; the rules are StreamChoice.h's.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QVariant>

#include "DialogWidgets.h"
#include "OptionFrm.h"
#include "localization/Locale.h"
#include "options/OptionBuilder.h"
#include "options/StreamChoice.h"

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

// The subtitle list's item values: a stream number burns that track.
constexpr int kSubtitlesNone = -1;
constexpr int kSubtitlesKeep = -2;

QComboBox* StreamList(const char* AName) {
  auto* List = new QComboBox;
  List->setObjectName(AName);
  // The box is as wide as a short item; its list opens as wide as the track descriptions.
  List->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  List->setMinimumContentsLength(14);
  return List;
}

// Appends an item; a disabled one shows why in its tool tip.
void AddItem(QComboBox* AList, const QString& AText, int AValue, bool AEnabled = true,
             const QString& AWhyNot = {}) {
  AList->addItem(AText, AValue);
  auto* Model = qobject_cast<QStandardItemModel*>(AList->model());
  if (!Model) return;
  QStandardItem* Item = Model->item(AList->count() - 1);
  if (!AEnabled) {
    Item->setFlags(Item->flags() & ~Qt::ItemIsEnabled);
    Item->setToolTip(AWhyNot);
  }
}

void Select(QComboBox* AList, int AValue) {
  const int Index = AList->findData(AValue);
  AList->setCurrentIndex(Index >= 0 ? Index : 0);
}

}  // namespace

void TfrmOption::CreateStreamControls() {
  // Two lists under the watermark image, without captions of their own: every item says what
  // it is ("Audio: automatic", "Subtitles: none"), so they fit beside the video filters.
  cboAudioTrack = StreamList("cboAudioTrack");
  cboSubtitles = StreamList("cboSubtitles");
  // On Linux a screen reader names a combo box by its label (Qt gives the box's text as its
  // name): labels for the reader only, beside the lists in the dialog.
  for (QComboBox* List : {cboAudioTrack, cboSubtitles}) {
    auto* Label = new QLabel(this);
    Label->setObjectName(List->objectName() + "Label");
    Label->setBuddy(List);
    Label->hide();
  }
}

void TfrmOption::ConnectStreamControls() {
  connect(cboAudioTrack, &QComboBox::activated, this, [this](int AIndex) {
    if (FReading) return;
    FModel.Streams.AudioTrack = cboAudioTrack->itemData(AIndex).toInt();
  });
  connect(cboSubtitles, &QComboBox::activated, this, [this](int AIndex) {
    if (FReading) return;
    const int Value = cboSubtitles->itemData(AIndex).toInt();
    FModel.Streams.Subtitles = Value == kSubtitlesNone   ? smNone
                               : Value == kSubtitlesKeep ? smKeep
                                                         : smBurn;
    FModel.Streams.BurnTrack = Value >= 0 ? Value : -1;
  });
  // Another format may hold fewer tracks or no subtitles: what it cannot take goes back to
  // "Automatic" / "None".
  connect(grpFormats, &TRadioGroup::ItemChosen, this, [this] {
    if (FReading) return;
    AdoptStreamChoices(FModel, FModel.Streams, OutputMuxerName(FModel));
    ReadModel();
  });
}

void TfrmOption::ReadStreamChoices() {
  const Tlocalestrings& L = LocaleStrings;
  const TSourceInfo& Source = FModel.Source();
  const std::string Muxer = OutputMuxerName(FModel);
  const TStreamChoices& C = FModel.Streams;

  cboAudioTrack->clear();
  AddItem(cboAudioTrack, Q(L.SAudioTrackAuto), AudioTrackAuto);
  const bool Audio = MuxerTakesAudio(Muxer) && !Source.AudioTracks.empty();
  if (Audio) {
    if (MuxerHoldsSeveralAudioTracks(Muxer) && Source.AudioTracks.size() > 1)
      AddItem(cboAudioTrack, Q(L.SAudioTrackAll), AudioTrackAll);
    for (const TSourceTrack& Track : Source.AudioTracks)
      AddItem(cboAudioTrack, Q(L.SAudioTrackItem).arg(Q(TrackCaption(Track))), Track.Index);
  }
  Select(cboAudioTrack, C.AudioTrack);
  cboAudioTrack->setEnabled(Audio);
  cboAudioTrack->setToolTip(Audio ? Q(L.lblAudioTrack_Caption) : Q(L.SNoAudioOutput));

  cboSubtitles->clear();
  AddItem(cboSubtitles, Q(L.SSubtitlesNone), kSubtitlesNone);
  const TKeepRefusal Refusal = PlanSubtitleKeep(Source, Muxer).Refusal;
  const QString WhyNotKeep = Refusal == krNoSubtitles   ? Q(L.SKeepNoSubtitles)
                             : Refusal == krNoContainer ? Q(L.SKeepNoContainer)
                                                        : Q(L.SKeepBitmapOnly);
  AddItem(cboSubtitles, Q(L.SSubtitlesKeep), kSubtitlesKeep, Refusal == krNone, WhyNotKeep);
  const bool Burn = OutputTakesVideo(FModel);
  for (const TSourceTrack& Track : Source.SubtitleTracks)
    AddItem(cboSubtitles, Q(L.SSubtitlesBurn).arg(Q(TrackCaption(Track))), Track.Index, Burn,
            Q(L.SBurnNoVideo));
  Select(cboSubtitles, C.Subtitles == smKeep   ? kSubtitlesKeep
                       : C.Subtitles == smBurn ? C.BurnTrack
                                               : kSubtitlesNone);
  cboSubtitles->setEnabled(!Source.SubtitleTracks.empty());
  cboSubtitles->setToolTip(Source.SubtitleTracks.empty() ? Q(L.SKeepNoSubtitles)
                                                         : Q(L.lblSubtitles_Caption));
  // The list opens wide enough for the longest description.
  for (QComboBox* List : {cboAudioTrack, cboSubtitles})
    List->view()->setMinimumWidth(List->view()->sizeHintForColumn(0) + 8);
}

void TfrmOption::LocalizeStreamControls() {
  const Tlocalestrings& L = LocaleStrings;
  cboAudioTrack->setAccessibleName(Q(L.lblAudioTrack_Caption));
  cboSubtitles->setAccessibleName(Q(L.lblSubtitles_Caption));
  findChild<QLabel*>("cboAudioTrackLabel")->setText(Q(L.lblAudioTrack_Caption));
  findChild<QLabel*>("cboSubtitlesLabel")->setText(Q(L.lblSubtitles_Caption));
}
