/*
 * Checks that TakeSourceFromDecoder fills a TOptionModel's source record, stream indices and first
 * timestamp from a TFFDecoder that opened a real file, and that the option builders then turn
 * those records into input and output strings. One test uses a cached two-second 320x240 MKV clip
 * with video and audio; the other uses a one-second mono WAV. Each test loads the library, then
 * the file, then takes the source, and only then sets the user's choices, because the builders
 * read both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OptionBuilder.h"
#include "SourceInfo.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"

namespace {

TEST(SourceFromDecoder, BuildsTheRecordsOfAGeneratedClip) {
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Width = 320;
  Spec.Height = 240;
  Spec.Seconds = 2.0;
  const std::string Clip = MediaFixtures::CachedClip(Spec);

  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Clip)) << Decoder.LastErrMsg();

  TOptionModel Model;
  EXPECT_FALSE(TakeSourceFromDecoder(Model, Decoder));
  EXPECT_EQ(Model.Source().FileName, Clip);
  EXPECT_EQ(Model.Source().VideoWidth, 320);
  EXPECT_EQ(Model.Source().VideoHeight, 240);
  EXPECT_GE(Model.FVideoStreamIndex, 0);
  EXPECT_GE(Model.FAudioStreamIndex, 0);
  EXPECT_NE(Model.FFirstPTS, TOptionModel::NoFirstPTS);

  Model.grpFormats = fiMP4;
  Model.chkCrop = true;
  Model.edtCropLeft = "20";
  Model.edtCropTop = "10";
  Model.SetStartMark(500000);
  Model.SetEndMark(1500000);
  // The space in "out dir" shows that a folder with a space passes into the output file name
  // unchanged.
  const std::string OutDir = MediaFixtures::TempDir() + "/out dir/";
  Model.edtOutPath = OutDir;

  const TInputOptions In = BuildInputOptions(Model);
  const TOutputOptions Out = BuildOutputOptions(Model);
  EXPECT_EQ(In.FileName, Clip);
  // The start mark of 500000 becomes 0.5 seconds, so the marks are in microseconds.
  EXPECT_EQ(In.Options, " -ss 0.5");
  const std::string Stem = std::filesystem::path(Clip).stem().string();
  EXPECT_EQ(Out.FileName, OutDir + Stem + "_(new).mp4");
  // The length is 1500000 - 500000 = 1000000, written as 1 second.
  EXPECT_NE(Out.Options.find(" -t 1 "), std::string::npos) << Out.Options;
  // Crop width and height are the source size minus the left and top values: 320 - 20 = 300 and
  // 240 - 10 = 230.
  EXPECT_NE(Out.Options.find(" -vf \"crop=300:230:20:10\" "), std::string::npos) << Out.Options;
}

TEST(SourceFromDecoder, AudioFileHasNoVideoAndNoFirstPicture) {
  const std::string Wav = MediaFixtures::TempPath("tone.wav");
  MediaFixtures::MakeAudioFile(Wav, "wav", 1.0, 22050, 1);
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Wav)) << Decoder.LastErrMsg();
  TOptionModel Model;
  TakeSourceFromDecoder(Model, Decoder);
  EXPECT_EQ(Model.FVideoStreamIndex, -1);
  EXPECT_EQ(Model.FAudioStreamIndex, 0);
  EXPECT_EQ(Model.FFirstPTS, TOptionModel::NoFirstPTS);
  Model.grpFormats = fiMP3;
  Model.chkCrop = true;
  Model.edtCropLeft = "8";
  // With no video stream, the crop choice is ignored: the input gets only " -vn" and the filter
  // chain stays empty.
  EXPECT_EQ(BuildInputOptions(Model).Options, " -vn");
  EXPECT_EQ(BuildFilterChain(Model), "");
}

}  // namespace
