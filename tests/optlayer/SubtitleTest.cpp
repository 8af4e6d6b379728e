// Subtitle streams: the automatic choice by text or bitmap nature, and subtitles drawn onto video
// through a complex graph.
#include <cstring>

#include "OptLayerFixture.h"
#include "SmallMkv.h"

namespace {

// Returns the path when the file was written and an empty string otherwise, which SetUp turns into
// a failed assertion. The file holds one second of 64x48 video as stream 0 and one SubRip cue as
// stream 1.
std::string MakeMkvWithSubtitles(const std::string& APath) {
  TSmallMkv spec;
  spec.Subtitle = true;
  return MakeSmallMkv(APath, spec) ? APath : "";
}

class SubtitleTest : public OptLayerTest {
 protected:
  void SetUp() override {
    OptLayerTest::SetUp();
    // Each test starts from a freshly written subs.mkv in the fixture's output directory.
    Input = MakeMkvWithSubtitles(OutPath("subs.mkv"));
    ASSERT_FALSE(Input.empty());
  }
  // Joins the media type names of the engine's output streams in index order with single spaces,
  // for example "video subtitle" for a video stream followed by a subtitle stream, or an empty
  // string when there is none.
  std::string Streams() {
    std::string out;
    for (int i = 0; i < Engine.Fnb_output_streams; i++) {
      if (!out.empty()) out += " ";
      out += av_get_media_type_string(Ost(i)->st->codecpar->codec_type);
    }
    return out;
  }
  std::string Input;
};

TEST_F(SubtitleTest, TakenWhenTheFormatHasATextSubtitleEncoder) {
  struct TCase {
    const char* Out;
    const char* Options;
    const char* Expected;
  };
  const TCase cases[] = {
      {"s.mkv", "", "video subtitle"},  // ASS: text like SubRip
      {"s.mp4", "", "video"},           // no default subtitle codec
      {"t.mp4", "-c:s mov_text", "video subtitle"},
      {"s.avi", "", "video"},  // no subtitle codec
      {"t.avi", "-c:s srt", "video subtitle"},
      {"u.mkv", "-sn", "video"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Out);
    // Releasing the task records between cases lets each case open its input and output afresh,
    // with the output streams counted from index 0 again.
    Engine.ReleaseTaskRecords();
    ASSERT_EQ(OpenIn(Input), 0) << Engine.FLastErrMsg;
    ASSERT_EQ(OpenOut(OutPath(c.Out), c.Options), 0) << Engine.FLastErrMsg;
    EXPECT_EQ(Streams(), c.Expected);
  }
}

// The overlay takes [0:s] as a graph input, so the subtitle stream is decoded for the filter. With
// no -canvas_size, the canvas takes the video's 64x48, as the log line reports. With -sn, no
// subtitle stream reaches the output, so only "video" is listed.
TEST_F(SubtitleTest, SubtitlesDrawnOntoVideoGetACanvas) {
  ASSERT_EQ(OpenIn(Input), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(OpenOut(OutPath("burn.mkv"), "-filter_complex \"[0:v][0:s]overlay\" -c:v mpeg4 -sn"), 0)
      << Engine.FLastErrMsg;
  const TFilterGraph* fg = Engine.Ffiltergraphs[0];
  // The inputs follow the link order of the filter, so inputs[1] is the subtitle input [0:s].
  ASSERT_EQ(fg->inputs.size(), 2u);
  const TInputStream* sub = fg->inputs[1]->ist;
  EXPECT_EQ(sub->st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(sub->decoding_needed, DECODING_FOR_FILTER);
  EXPECT_TRUE(Logged(llInfo, "sub2video: using 64x48 canvas"));
  EXPECT_EQ(sub->sub2video.w, 64);
  EXPECT_EQ(sub->sub2video.h, 48);
  EXPECT_EQ(sub->resample_pix_fmt, AV_PIX_FMT_RGB32);
  EXPECT_NE(sub->sub2video.frame, nullptr);
  // These checks run right after opening, before any packet has been read.
  EXPECT_EQ(sub->sub2video.last_pts, INT64_MIN);
  EXPECT_EQ(Streams(), "video");
}

// A -canvas_size on the input sets the canvas directly, and the "sub2video: using" line is then
// not logged. A size with no height is fatal, and FatalOf returns the message.
TEST_F(SubtitleTest, CanvasSizeOptionSizesTheCanvas) {
  ASSERT_EQ(OpenIn(Input, "-canvas_size 320x240"), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(OpenOut(OutPath("canvas.mkv"), "-filter_complex \"[0:v][0:s]overlay\" -c:v mpeg4"), 0)
      << Engine.FLastErrMsg;
  const TInputStream* sub = Engine.Ffiltergraphs[0]->inputs[1]->ist;
  EXPECT_EQ(sub->sub2video.w, 320);
  EXPECT_EQ(sub->sub2video.h, 240);
  EXPECT_FALSE(LoggedAny("sub2video: using"));
  EXPECT_EQ(FatalOf([&] { return OpenIn(Input, "-canvas_size 12"); }), "Invalid canvas size: 12.");
}

}  // namespace
