// Rows with handlers: forwarding, vsync, qscale, tags, layouts, stream ids, presets files, maps.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ParserFixture.h"

namespace {

// Names match regardless of case, numbers are taken as they are, and a later -vsync overrides an
// earlier one.
TEST_F(ParserTest, VsyncNamesAndNumbers) {
  struct {
    const char* Options;
    int Method;
  } cases[] = {{"-vsync DROP", 255},      {"-vsync cfr", 1},
               {"-vsync VFR", 2},         {"-vsync passthrough", 0},
               {"-vsync 2", 2},           {"-vsync -1", -1},
               {"-vsync 255", 255},       {"-vsync drop -vsync 1", 255},
               {"-vsync 1 -vsync vfr", 2}};
  for (const auto& c : cases) {
    // Reset only renews the parse context, while Fvideo_sync_method lives on the engine, so it is
    // set back to -1 by hand. A row that parsed but set nothing would then show up as -1.
    Engine.Fvideo_sync_method = -1;
    Reset();
    EXPECT_EQ(ParseOut(c.Options), 0) << c.Options;
    EXPECT_EQ(Engine.Fvideo_sync_method, c.Method) << c.Options;
  }
  Engine.Fvideo_sync_method = -1;
  Reset();
  // 3 is neither a known name nor an accepted number, so the parse fails with EINVAL. rfind(text,
  // 0) == 0 tests that the message starts with the text.
  EXPECT_EQ(ParseOut("-vsync 3"), AVERROR(EINVAL));
  EXPECT_EQ(Engine.LastErrMsg().rfind("The value for \"vsync\" was \"3\" which is invalid", 0), 0u);
}

// A bare -qscale is stored as a video row and warns. -aq becomes an audio row, and the rows keep
// their command-line order.
TEST_F(ParserTest, QualityRows) {
  ASSERT_EQ(ParseOut("-qscale 3 -qscale:a 4 -aq 5 -q:v:0 2.5"), 0);
  EXPECT_TRUE(Logged(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous"));
  // Four rows: qscale as v 3, qscale:a 4, aq as a 5, and q:v:0 2.5.
  ASSERT_EQ(Ctx.nb_qscale, 4);
  EXPECT_STREQ(Ctx.qscale[0].specifier, "v");
  EXPECT_DOUBLE_EQ(Ctx.qscale[0].u.dbl, 3);
  EXPECT_STREQ(Ctx.qscale[1].specifier, "a");
  EXPECT_DOUBLE_EQ(Ctx.qscale[1].u.dbl, 4);
  EXPECT_STREQ(Ctx.qscale[2].specifier, "a");
  EXPECT_DOUBLE_EQ(Ctx.qscale[2].u.dbl, 5);
  EXPECT_STREQ(Ctx.qscale[3].specifier, "v:0");
  EXPECT_DOUBLE_EQ(Ctx.qscale[3].u.dbl, 2.5);
}

// A bare -profile is taken as video, like -qscale, and lands in the codec options as profile:v.
TEST_F(ParserTest, ProfileRows) {
  ASSERT_EQ(ParseOut("-profile main -profile:a aac_low"), 0);
  EXPECT_TRUE(Logged(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous"));
  EXPECT_EQ(CodecOpt("profile:v"), "main");
  EXPECT_EQ(CodecOpt("profile:a"), "aac_low");
}

// Each old name becomes the newer row with a stream letter, for example -vtag xvid becomes the
// codec tag v=xvid. TextList shows each row as specifier=value.
TEST_F(ParserTest, OldNamesBecomeSpecifiedRows) {
  ASSERT_EQ(ParseOut("-vtag xvid -atag 0x55 -stag tx3g -absf aac_adtstoasc -vbsf h264_mp4toannexb "
                     "-vframes 10 -aframes 20 -dframes 1 -vf scale=1:1 -af volume=2"),
            0);
  EXPECT_EQ(TextList(Ctx.codec_tags, Ctx.nb_codec_tags),
            (std::vector<std::string>{"v=xvid", "a=0x55", "s=tx3g"}));
  EXPECT_EQ(TextList(Ctx.bitstream_filters, Ctx.nb_bitstream_filters),
            (std::vector<std::string>{"a=aac_adtstoasc", "v=h264_mp4toannexb"}));
  EXPECT_EQ(TextList(Ctx.filters, Ctx.nb_filters),
            (std::vector<std::string>{"v=scale=1:1", "a=volume=2"}));
  // vframes, aframes and dframes give v, a and d rows. The middle, audio row is not checked.
  ASSERT_EQ(Ctx.nb_max_frames, 3);
  EXPECT_STREQ(Ctx.max_frames[0].specifier, "v");
  EXPECT_EQ(Ctx.max_frames[0].u.i64, 10);
  EXPECT_STREQ(Ctx.max_frames[2].specifier, "d");
  EXPECT_EQ(Ctx.max_frames[2].u.i64, 1);
}

TEST_F(ParserTest, ChannelLayoutSetsTheLayoutAndTheChannelCount) {
  ASSERT_EQ(ParseOut("-channel_layout 5.1 -channel_layout:a:0 stereo"), 0);
  // The numeric value is the library's own reading of the name.
  AVChannelLayout five{};
  ASSERT_EQ(av_channel_layout_from_string(&five, "5.1"), 0);
  // The codec option holds the layout mask as a decimal string. The channel-count rows come from
  // the layouts: 5.1 has 6 channels and stereo 2.
  EXPECT_EQ(CodecOpt("channel_layout"), std::to_string(five.u.mask));
  EXPECT_EQ(CodecOpt("channel_layout:a:0"), std::to_string(AV_CH_LAYOUT_STEREO));
  ASSERT_EQ(Ctx.nb_audio_channels, 2);
  // The bare form gets an empty specifier, while the :a:0 form keeps its own.
  EXPECT_STREQ(Ctx.audio_channels[0].specifier, "");
  EXPECT_EQ(Ctx.audio_channels[0].u.i, 6);
  EXPECT_STREQ(Ctx.audio_channels[1].specifier, "a:0");
  EXPECT_EQ(Ctx.audio_channels[1].u.i, 2);

  Reset();
  EXPECT_EQ(ParseOut("-channel_layout foo"), AVERROR(EINVAL));
  // The message ends in CRLF, so the prefix check includes it.
  EXPECT_EQ(Engine.LastErrMsg().rfind("Unknown channel layout: foo\r\n", 0), 0u);
}

TEST_F(ParserTest, StreamIds) {
  // One bad row, 2:0x, fails the whole parse.
  ASSERT_EQ(ParseOut("-streamid 0:33 -streamid 2:0x"), AVERROR(EINVAL));
  Reset();
  ASSERT_EQ(ParseOut("-streamid 0:33 -streamid 3:7"), 0);
  // The map grows to the highest index plus one: indices 0 and 3 give 4 entries, and the unset
  // ones are 0.
  ASSERT_EQ(Ctx.nb_streamid_map, 4);
  EXPECT_EQ(Ctx.streamid_map[0], 33);
  EXPECT_EQ(Ctx.streamid_map[1], 0);
  EXPECT_EQ(Ctx.streamid_map[3], 7);

  struct {
    const char* Arg;
    const char* Message;
  } errors[] = {
      {"1024:1", "The value for \"streamid\" was \"1024\" which is not within 0 - 1023"},
      {"-1:1", "The value for \"streamid\" was \"-1\" which is not within 0 - 1023"},
      {"1:-5", "The value for \"streamid\" was \"-5\" which is not within 0 - 2147483647"},
      {"5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
      {"a:1", "Invalid value \"a:1\" for option \"streamid\", required syntax is \"index:value\""},
      {"1:", "Invalid value \"1:\" for option \"streamid\", required syntax is \"index:value\""},
  };
  // The index must lie in 0-1023 and the value in 0 to INT_MAX, and both numbers must be present
  // around the colon.
  for (const auto& e : errors) {
    Reset();
    EXPECT_EQ(ParseOut(std::string("-streamid ") + e.Arg), AVERROR(EINVAL)) << e.Arg;
    EXPECT_EQ(Engine.LastErrMsg().rfind(e.Message, 0), 0u) << Engine.LastErrMsg();
  }
}

TEST_F(ParserTest, TimeStartAndTimeLengthAreSecondsLikeSsAndT) {
  // Values are in seconds and stored in microseconds: 12.5 becomes 12500000.
  ASSERT_EQ(ParseIn("-TimeStart 12.5 -timelength 7"), 0);
  EXPECT_EQ(Ctx.start_time, 12500000);
  EXPECT_EQ(Ctx.recording_time, 7000000);

  Reset();
  EXPECT_EQ(ParseIn("-TimeStart abc"), AVERROR(EINVAL));
  EXPECT_NE(Engine.LastErrMsg().find("abc"), std::string::npos);
}

TEST_F(ParserTest, VideoHookBitsPixel) {
  ASSERT_EQ(ParseOut("-VideoHookBitsPixel 24"), 0);
  EXPECT_EQ(Engine.HookBits, 24);
  Reset();
  // A value that is not a whole number is refused.
  EXPECT_EQ(ParseOut("-VideoHookBitsPixel x"), AVERROR(EINVAL));
}

TEST_F(ParserTest, SystemMarkersAndInformationalRows) {
  // These marker rows take no argument, so -t after them is still parsed as 3 s.
  ASSERT_EQ(ParseOut("-AudioInputHook -AudioOutputHook -VideoInputHook -VideoOutputHook "
                     "-FrameInputHook -FrameOutputHook -Join -t 3"),
            0);
  EXPECT_EQ(Ctx.recording_time, 3000000);
  Reset();
  // Informational rows are warned about and skipped. The rows in the loop below fail with an
  // error, and the removed ones fail with a warning.
  ASSERT_EQ(ParseOut("-help -h -? --help -version -formats -hide_banner -L -abort_on empty_output"),
            0);
  EXPECT_TRUE(Logged(llWarning, "options \"-help\" not supported, ignore"));
  EXPECT_TRUE(Logged(llWarning, "options \"hide_banner\" not supported, ignore"));
  for (const char* name :
       {"report", "pre", "benchmark", "benchmark_all", "stdin", "timelimit", "hwaccels"}) {
    Reset();
    EXPECT_EQ(ParseOut(std::string("-") + name), AVERROR(EINVAL)) << name;
    EXPECT_TRUE(Logged(llError, std::string("options \"") + name + "\" not supported")) << name;
  }
  for (const char* name : {"sameq", "same_quant"}) {
    Reset();
    EXPECT_EQ(ParseOut(std::string("-") + name), AVERROR(EINVAL));
    EXPECT_TRUE(Logged(llWarning, std::string("Option \"") + name + "\" was removed."));
  }
}

TEST_F(ParserTest, TimecodeAndTimestampWriteMetadata) {
  // -timecode writes a global (g) metadata row and also the gop_timecode codec option.
  ASSERT_EQ(ParseOut("-timecode 01:02:03:04"), 0);
  EXPECT_EQ(TextList(Ctx.metadata, Ctx.nb_metadata),
            (std::vector<std::string>{"g=timecode=01:02:03:04"}));
  EXPECT_EQ(CodecOpt("gop_timecode"), "01:02:03:04");

  Reset();
  // TZ is set only around the parse, and tzset makes the C library reread it once the variable is
  // gone. 12:00 Z with a 300-minute bias is written as 07:00:00 with a +05:00 suffix.
  setenv("TZ", "EST5EDT", 1);  // standard bias +300 minutes, daylight saving ignored
  const int ret = ParseOut("-timestamp 2020-07-01T12:00:00Z");
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(TextList(Ctx.metadata, Ctx.nb_metadata),
            (std::vector<std::string>{"=creation_time=2020-07-01 07:00:00 UTC+05:00"}));
  EXPECT_TRUE(Logged(llWarning,
                     "timestamp is deprecated, set the \"creation_time\" metadata tag instead."));

  Reset();
  // An unreadable date throws FFmpegException instead of returning an error code. Reaching
  // ADD_FAILURE means nothing was thrown.
  try {
    ParseOut("-timestamp notadate");
    ADD_FAILURE();
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Invalid date specification for \"timestamp\": \"notadate\"");
  }
}

TEST_F(ParserTest, GlobalFileNamesAndGraphs) {
  // -filter_complex and -lavfi each add a graph, numbered in the order given.
  ASSERT_EQ(ParseOut("-vstats_file stats.log -sdp_file x.sdp -filter_complex \"[0:v]scale=2:2[o]\" "
                     "-lavfi anullsrc"),
            0);
  EXPECT_EQ(Engine.Fvstats_filename, "stats.log");
  EXPECT_EQ(Engine.Fsdp_filename, "x.sdp");
  ASSERT_EQ(Engine.Fnb_filtergraphs, 2);
  EXPECT_EQ(Engine.Ffiltergraphs[0]->index, 0);
  EXPECT_EQ(Engine.Ffiltergraphs[0]->graph_desc, "[0:v]scale=2:2[o]");
  EXPECT_EQ(Engine.Ffiltergraphs[1]->graph_desc, "anullsrc");
  EXPECT_EQ(Engine.Finput_stream_potentially_available, 1);

  Reset();
  ASSERT_EQ(ParseOut("-vstats"), 0);
  // With no name, -vstats builds one from the clock, so only its shape is checked: the vstats_
  // prefix and the length of vstats_hhnnss.log.
  EXPECT_EQ(Engine.Fvstats_filename.size(), std::string("vstats_hhnnss.log").size());
  EXPECT_EQ(Engine.Fvstats_filename.rfind("vstats_", 0), 0u);

  Reset();
  EXPECT_EQ(ParseOut("-filter_complex_script /nonexistent/graph.txt"), AVERROR(EINVAL));
  EXPECT_TRUE(Logged(llError, "Error opening file /nonexistent/graph.txt."));
}

TEST_F(ParserTest, AttachmentsAccumulate) {
  // The quotes keep a name that contains a space as one argument.
  ASSERT_EQ(ParseOut("-attach a.ttf -attach \"b c.ttf\""), 0);
  ASSERT_EQ(Ctx.nb_attachments, 2);
  EXPECT_STREQ(Ctx.attachments[0], "a.ttf");
  EXPECT_STREQ(Ctx.attachments[1], "b c.ttf");
}

// Each test gets its own empty file from mkstemp, removed in TearDown. Write replaces the file's
// whole content.
class PresetFileTest : public ParserTest {
 protected:
  std::string Path;
  void SetUp() override {
    ParserTest::SetUp();
    char tmpl[] = "/tmp/plumeria-preset-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the name is kept: the descriptor is closed at once, and Write reopens the file by path.
    close(fd);
    Path = tmpl;
  }
  void TearDown() override {
    std::remove(Path.c_str());
    ParserTest::TearDown();
  }
  void Write(const std::string& AText) {
    std::ofstream out(Path, std::ios::binary);
    out << AText;
  }
};

TEST_F(PresetFileTest, PresetFilesReadKeyValueLines) {
  // Lines may end in CRLF or LF, a # line is a comment and blank lines are skipped. vcodec=libx264
  // becomes a codec-name row and the other keys become codec options, the same for each of the
  // four preset kinds.
  Write("# x264 preset\r\ncrf=19\r\nvcodec=libx264\n\npreset=fast\n");
  for (const char* kind : {"fpre", "vpre", "apre", "spre"}) {
    Reset();
    ASSERT_EQ(ParseOut(std::string("-") + kind + " " + Path), 0) << kind;
    EXPECT_EQ(CodecOpt("crf"), "19");
    EXPECT_EQ(CodecOpt("preset"), "fast");
    EXPECT_EQ(TextList(Ctx.codec_names, Ctx.nb_codec_names),
              (std::vector<std::string>{"v=libx264"}));
  }
}

TEST_F(PresetFileTest, PresetFileErrorsNameTheFile) {
  // A line without '=' is a syntax error, and the message carries the full path.
  Write("crf=19\nbroken\n");
  EXPECT_EQ(ParseOut("-fpre " + Path), AVERROR(EINVAL));
  EXPECT_NE(Engine.LastErrMsg().find(Path + ": Invalid syntax: \"broken\""), std::string::npos);

  Write("nosuch=1\n");
  Reset();
  EXPECT_EQ(ParseOut("-fpre " + Path), AVERROR_OPTION_NOT_FOUND);
  // An unknown key gives AVERROR_OPTION_NOT_FOUND, and this message carries only the file's base
  // name.
  const std::string name = Path.substr(Path.rfind('/') + 1);
  EXPECT_NE(Engine.LastErrMsg().find(name + ": Invalid option or argument: \"nosuch=1\""),
            std::string::npos);

  Reset();
  EXPECT_EQ(ParseOut("-vpre /nonexistent/x.ffpreset"), AVERROR(EINVAL));
  EXPECT_EQ(Engine.LastErrMsg().rfind("Preset file \"/nonexistent/x.ffpreset\" not found", 0), 0u);

  // Devices and folders are refused instead of being read without end.
  for (const char* path : {"/dev/zero", "/tmp"}) {
    Reset();
    EXPECT_EQ(ParseOut(std::string("-fpre ") + path), AVERROR(EINVAL)) << path;
    Reset();
    EXPECT_EQ(ParseOut(std::string("-filter_complex_script ") + path), AVERROR(EINVAL)) << path;
  }
}

TEST_F(ParserTest, SetOptionReturnsWhetherAnArgumentWasTaken) {
  // SetOption returns 1 when it consumed the argument, 0 for a bool row, or a negative error with
  // the text in LastOptionError.
  EXPECT_EQ(Engine.SetOption(&Ctx, "t", "5"), 1);
  EXPECT_EQ(Ctx.recording_time, 5000000);
  EXPECT_EQ(Engine.SetOption(&Ctx, "sn", "0"), 0);  // a bool row is set whatever the argument
  EXPECT_EQ(Ctx.subtitle_disable, 1);
  // The no prefix clears the bool again.
  EXPECT_EQ(Engine.SetOption(&Ctx, "nosn", nullptr), 0);
  EXPECT_EQ(Ctx.subtitle_disable, 0);
  EXPECT_EQ(Engine.SetOption(&Ctx, "nosuch", "1"), AVERROR(EINVAL));
  EXPECT_EQ(LastOptionError, "Unrecognized option \"nosuch\"");
  EXPECT_EQ(Engine.SetOption(&Ctx, "t", nullptr), AVERROR(EINVAL));
  EXPECT_EQ(LastOptionError, "Missing argument for option \"t\"");
}

}  // namespace
