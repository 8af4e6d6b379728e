// The dialog's audio track and subtitle lists: their items follow the source and the format, a
// choice reaches the model, and a choice the new format cannot take goes back to the default.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <string>

#include "DialogWidgets.h"
#include "OptionFrm.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "localization/Locale.h"

namespace {

// #0 video, #1 English and #2 French audio, #3 English text subtitles.
std::string Film() {
  // Two audio streams with their own language tags and one subrip subtitle stream with a single
  // cue from 200 to 600, on top of the default video, give the stream numbers the lists below
  // name.
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 1.0;
  Spec.AudioStreams = 2;
  Spec.AudioLanguages = {"eng", "fra"};
  Spec.Subtitles = {{"subrip", "eng", {{200, 600, "Hello"}}}};
  return MediaFixtures::CachedClip(Spec);
}

// Gathers the item texts in list order, so a whole list can be compared with one EXPECT_EQ.
QStringList Items(const QComboBox* AList) {
  QStringList Texts;
  for (int I = 0; I < AList->count(); ++I) Texts << AList->itemText(I);
  return Texts;
}

// An item counts as enabled only when the combo's model is a QStandardItemModel and the item's
// flags include ItemIsEnabled; any other model reads as disabled.
bool ItemEnabled(const QComboBox* AList, int AIndex) {
  auto* Model = qobject_cast<QStandardItemModel*>(AList->model());
  return Model && (Model->item(AIndex)->flags() & Qt::ItemIsEnabled);
}

// Reads the tooltip of a single item, which is compared below with the locale's explanation
// strings.
QString ItemTip(const QComboBox* AList, int AIndex) {
  return AList->itemData(AIndex, Qt::ToolTipRole).toString();
}

// setCurrentIndex alone does not emit activated, the signal Qt sends for a user's pick; emitting
// it by hand makes the dialog react as if the item had been clicked.
void Choose(QComboBox* AList, int AIndex) {
  AList->setCurrentIndex(AIndex);
  emit AList->activated(AIndex);
}

TEST(StreamControls, ListsFollowTheSourceAndTheFormat) {
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Film())) << Decoder.LastErrMsg();
  TfrmOption D;
  // The format is set on the model before SetDecoder, so the lists first come up for MKV.
  D.Model().grpFormats = fiMKV;
  D.SetDecoder(&Decoder);
  D.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));

  // Two fixed entries come first, then one per audio stream, numbered by the stream's index in the
  // source (#0 being the video).
  EXPECT_EQ(Items(D.cboAudioTrack),
            (QStringList{"Audio: auto", "All audio tracks", "Audio #1 (eng) aac, 2 channels",
                         "Audio #2 (fra) aac, 2 channels"}));
  EXPECT_EQ(Items(D.cboSubtitles),
            (QStringList{"No subtitles", "Keep subtitles", "Burn in #3 (eng) subrip"}));
  EXPECT_TRUE(ItemEnabled(D.cboSubtitles, 1));
  EXPECT_EQ(D.cboAudioTrack->accessibleName(), "Audio track");
  EXPECT_EQ(D.cboSubtitles->accessibleName(), "Subtitles");

  Choose(D.cboAudioTrack, 1);
  Choose(D.cboSubtitles, 1);
  // TStreamChoices holds the audio choice, the subtitle mode and the burnt stream's index, -1 when
  // nothing is burnt.
  EXPECT_EQ(D.Model().Streams, (TStreamChoices{AudioTrackAll, smKeep, -1}));

  // AVI holds one audio track and no subtitles: both choices go back, Keep says why.
  QTest::mouseClick(D.grpFormats->Button(fiAVI), Qt::LeftButton, {},
                    QPoint(6, D.grpFormats->Button(fiAVI)->height() / 2));
  EXPECT_EQ(D.Model().Streams, TStreamChoices{});
  // All audio tracks leaves the list for AVI, while each single track stays.
  EXPECT_EQ(Items(D.cboAudioTrack),
            (QStringList{"Audio: auto", "Audio #1 (eng) aac, 2 channels",
                         "Audio #2 (fra) aac, 2 channels"}));
  // Keep stays listed but disabled rather than removed, so its tooltip can carry the reason.
  EXPECT_EQ(D.cboSubtitles->currentIndex(), 0);
  EXPECT_FALSE(ItemEnabled(D.cboSubtitles, 1));
  EXPECT_EQ(ItemTip(D.cboSubtitles, 1).toStdString(), LocaleStrings.SKeepNoContainer);
  // Burning works for every video format; an audio format has no picture to burn into.
  EXPECT_TRUE(ItemEnabled(D.cboSubtitles, 2));
  Choose(D.cboSubtitles, 2);
  // Burning records the subtitle stream's source index, 3, next to the default audio choice.
  EXPECT_EQ(D.Model().Streams, (TStreamChoices{AudioTrackAuto, smBurn, 3}));
  QTest::mouseClick(D.grpFormats->Button(fiMP3), Qt::LeftButton, {},
                    QPoint(6, D.grpFormats->Button(fiMP3)->height() / 2));
  // Only the subtitle choice is checked here, since MP3 drops burning.
  EXPECT_EQ(D.Model().Streams.Subtitles, smNone);
  EXPECT_FALSE(ItemEnabled(D.cboSubtitles, 2));
  EXPECT_EQ(ItemTip(D.cboSubtitles, 2).toStdString(), LocaleStrings.SBurnNoVideo);
}

TEST(StreamControls, ANewFileStartsFromTheDefaultsAndTheListsAreTranslated) {
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Film())) << Decoder.LastErrMsg();
  TfrmOption D;
  D.Model().grpFormats = fiMKV;
  D.SetDecoder(&Decoder);
  // Writing the model does not touch the widgets; ReadModel copies it into them, so track 2 shows
  // as the French item.
  D.Model().Streams = {2, smKeep, -1};
  D.ReadModel();
  EXPECT_EQ(D.cboAudioTrack->currentText(), "Audio #2 (fra) aac, 2 channels");

  const std::string Other = MediaFixtures::TempPath("plain.mkv");
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 1.0;
  MediaFixtures::MakeClip(Other, Spec);
  ASSERT_TRUE(Decoder.LoadFile(Other));
  D.ClearFrameView(true);
  // Handing over the decoder again, now with another file, resets Streams to the defaults although
  // track 2 and Keep were chosen.
  D.SetDecoder(&Decoder);
  EXPECT_EQ(D.Model().Streams, TStreamChoices{});
  EXPECT_EQ(D.cboAudioTrack->currentIndex(), 0);
  // Without subtitles the list is off and says why.
  EXPECT_FALSE(D.cboSubtitles->isEnabled());

  // Locale 1 holds the French texts checked below; showing the dialog after the switch checks that
  // the lists were retranslated.
  SelectLocale(1);
  D.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));
  EXPECT_EQ(D.cboAudioTrack->itemText(0).toStdString(), "Audio : auto");
  EXPECT_EQ(D.cboSubtitles->itemText(0).toStdString(), "Sans sous-titres");
  EXPECT_EQ(D.cboAudioTrack->accessibleName().toStdString(), "Piste audio");
  // With the list disabled, the combo's own tooltip carries the no-subtitles reason.
  EXPECT_EQ(D.cboSubtitles->toolTip().toStdString(), LocaleStrings.SKeepNoSubtitles);
  // Locale 0 is restored so later tests in the same process see its texts again.
  SelectLocale(0);
}

}  // namespace
