// The input description text.
#include <filesystem>

#include "DecoderTestUtil.h"
#include "runtime/RuntimeUtils.h"

using namespace MediaFixtures;

namespace {

bool HasLine(const std::vector<std::string>& ALines, const std::string& AStart) {
  // rfind starting at position 0 can only match at the very start, so this tests whether some line
  // begins with AStart.
  for (const auto& L : ALines)
    if (L.rfind(AStart, 0) == 0) return true;
  return false;
}

TEST_F(DecoderTest, InfoTextOfAMatroskaClip) {
  TClipSpec Spec = Clip();
  // The comment tag holds a CR LF pair, to check how the text splits a value that spans lines.
  Spec.Tags = {{"title", "A title"}, {"comment", "a\r\nb"}};
  Spec.Language = "eng";
  const std::string Path = CachedClip(Spec);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path));
  const std::string Text = D.FileInfoText();
  ASSERT_GE(Text.size(), 2u);
  // The text ends in CR LF, so InfoLines yields no empty line at the end.
  EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");  // CR LF after every line
  const std::vector<std::string> L = InfoLines(Text);
  ASSERT_GE(L.size(), 10u);
  EXPECT_EQ(L[0], "File Name: " + Path);
  EXPECT_EQ(L[1], "Format Name: matroska,webm");
  EXPECT_EQ(L[2], "Format Long Name: Matroska / WebM");
  EXPECT_EQ(L[3], "File Size: " + SizeToStr(std::filesystem::file_size(Path)));
  EXPECT_EQ(L[4], "Metadata:");
  // Keys are padded to 16 characters before " : ", both for file tags and for stream and chapter
  // tags.
  EXPECT_EQ(L[5], "  title           : A title");
  // A CR shows as a blank; the LF continues on a line with an empty key.
  EXPECT_EQ(L[6], "  COMMENT         : a ");
  EXPECT_EQ(L[7], "                  : b");
  EXPECT_TRUE(HasLine(L, "Duration: 00:00:02.0")) << Text;
  EXPECT_TRUE(HasLine(L, "Duration: ")) << Text;
  // Takes the first line that starts with "Duration: ". The check just above it makes sure find_if
  // does not return end.
  const std::string Duration = *std::find_if(
      L.begin(), L.end(), [](const std::string& S) { return S.rfind("Duration: ", 0) == 0; });
  EXPECT_NE(Duration.find(", start: 0.000000, bitrate: "), std::string::npos) << Duration;
  EXPECT_NE(Duration.find(" kb/s"), std::string::npos) << Duration;
  EXPECT_TRUE(HasLine(L, "  Stream #0(eng), 1/1000: Video: mpeg4")) << Text;
  EXPECT_TRUE(HasLine(L, "  Stream #1(eng), 1/1000: Audio: aac")) << Text;
  const std::string Video = *std::find_if(
      L.begin(), L.end(), [](const std::string& S) { return S.rfind("  Stream #0", 0) == 0; });
  EXPECT_NE(Video.find("320x240"), std::string::npos);
  // The stream line is expected to show 25 fps, 25 tbr and Matroska's 1/1000 time base written as
  // "1k tbn".
  EXPECT_NE(Video.find(", 25 fps, 25 tbr, 1k tbn"), std::string::npos) << Video;
  // Stream tags other than the language, indented.
  EXPECT_TRUE(HasLine(L, "  Metadata:"));
  // The stream's own tags appear under an indented "  Metadata:" heading. The language is left out
  // there because it already appears as "(eng)" in the stream line.
  EXPECT_TRUE(HasLine(L, "    DURATION        : "));
  EXPECT_FALSE(HasLine(L, "    language"));
}

TEST_F(DecoderTest, InfoTextListsChapters) {
  TClipSpec Spec = Clip();
  Spec.AudioStreams = 0;
  Spec.Chapters = {{0, 1000, "Opening"}, {1000, 2000, "Second part"}};
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Spec)));
  const std::vector<std::string> L = InfoLines(D.FileInfoText());
  // Each chapter line is followed by its own Metadata block holding the title. The assert on At +
  // 2 keeps At[1] and At[2] inside L.
  auto At = std::find(L.begin(), L.end(), "Chapter #0: start 0.000000, end 1.000000");
  ASSERT_NE(At, L.end()) << D.FileInfoText();
  ASSERT_LT(At + 2, L.end());
  EXPECT_EQ(At[1], "  Metadata:");
  EXPECT_EQ(At[2], "    title           : Opening");
  EXPECT_TRUE(HasLine(L, "Chapter #1: start 1.000000, end 2.000000"));
}

TEST_F(DecoderTest, InfoTextWithUnknownDurationAndBitRate) {
  const std::string Path = TempPath("raw.m4v");
  MakeUnknownDurationFile(Path);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path));
  // An unknown duration is -1 in FileStreamInfo and "N/A" in the text, as is the bit rate.
  EXPECT_EQ(D.FileStreamInfo().Duration, -1);
  const std::vector<std::string> L = InfoLines(D.FileInfoText());
  EXPECT_TRUE(HasLine(L, "Duration: N/A, start: 0.000000, bitrate: N/A"));
  // A file without tags gets no Metadata heading at all.
  EXPECT_FALSE(HasLine(L, "Metadata:"));
}

TEST_F(DecoderTest, InfoTextOfTenSecondsShowsTheAddedHalfCentisecond) {
  const std::string Path = TempPath("ten.wav");
  MakeAudioFile(Path, "wav", 10.0, 8000, 1);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path));
  // The duration is exactly ten seconds in microseconds, yet the text below is expected to show
  // 10.005.
  EXPECT_EQ(D.FileStreamInfo().Duration, 10000000);
  const std::vector<std::string> L = InfoLines(D.FileInfoText());
  // 8000 Hz, 16-bit mono: 128 kb/s; a WAV file has no start time of its own.
  EXPECT_TRUE(HasLine(L, "Duration: 00:00:10.005, bitrate: 128 kb/s")) << D.FileInfoText();
  EXPECT_TRUE(HasLine(L, "  Stream #0, 1/8000: Audio: pcm_s16le"));
}

TEST_F(DecoderTest, InfoTextOfATransportStreamListsItsProgram) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip("ts"))));
  const std::vector<std::string> L = InfoLines(D.FileInfoText());
  // The transport stream puts both streams in program 1, named by its service_name tag. Each
  // stream line carries the PID in brackets.
  EXPECT_TRUE(HasLine(L, "Program 1 "));
  EXPECT_TRUE(HasLine(L, "    service_name    : Service01"));
  EXPECT_TRUE(HasLine(L, "  Stream #0[0x100], 1/90000: Video: mpeg4"));
  EXPECT_TRUE(HasLine(L, "  Stream #1[0x101], 1/90000: Audio: mp2"));
  EXPECT_FALSE(HasLine(L, "No Program"));  // the program covers every stream
  // Each stream once.
  EXPECT_EQ(std::count_if(L.begin(), L.end(),
                          [](const std::string& S) { return S.rfind("  Stream #0", 0) == 0; }),
            1);
}

}  // namespace
