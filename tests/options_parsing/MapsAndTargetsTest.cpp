// Rows that read the opened inputs: -map, -map_channel and -target, against fake inputs.
extern "C" {
#include <libavdevice/avdevice.h>
}

#include "ParserFixture.h"

namespace {

using TS = TTestEngine::TFakeStream;

// Fixture whose Engine holds two fake opened inputs, so -map, -map_channel and MatchPerStream have
// real streams to resolve against: input 0 has streams 0 (video), 1 (2-channel audio) and 2
// (6-channel audio), and input 1 has stream 0 (mono audio).
class InputsTest : public ParserTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because it builds the option table and resets Ctx; the fake inputs
    // are then added to that same Engine.
    ParserTest::SetUp();
    // input 0: video, audio (2 ch), audio (6 ch); input 1: audio only
    Engine.AddFakeInput(
        {TS{AVMEDIA_TYPE_VIDEO, 0, {25, 1}}, TS{AVMEDIA_TYPE_AUDIO, 2}, TS{AVMEDIA_TYPE_AUDIO, 6}});
    // Input 1's stream follows the three of input 0 in Engine's flat stream list, because
    // AddFakeInput takes ist_index from the stream count before it appends.
    Engine.AddFakeInput({TS{AVMEDIA_TYPE_AUDIO, 1}});
  }

  // Renders each stream map entry as "file:stream/syncfile:syncstream", with " off" for a disabled
  // one, or as "[label]" for an entry naming a filter link, so a test can compare the whole map
  // list as one vector.
  std::vector<std::string> Maps() const {
    std::vector<std::string> out;
    for (int i = 0; i < Ctx.nb_stream_maps; i++) {
      const TStreamMapEntry& m = Ctx.stream_maps[i];
      if (m.link_label) {
        out.push_back(std::string("[") + m.link_label + "]");
        // A labelled entry is printed by its label alone; its indexes are not shown.
        continue;
      }
      out.push_back(std::to_string(m.file_index) + ":" + std::to_string(m.stream_index) + "/" +
                    std::to_string(m.sync_file_index) + ":" + std::to_string(m.sync_stream_index) +
                    (m.disabled ? " off" : ""));
    }
    return out;
  }

  // Parses AOptions as an output on a fresh context and returns the text of the FFmpegException
  // raised, or "<no error>" if none is raised; the return code is dropped, so this only suits
  // errors that throw.
  std::string FatalOf(const std::string& AOptions) {
    // Reset first so that entries from an earlier parse in the same test do not carry over.
    Reset();
    try {
      ParseOut(AOptions);
    } catch (const FFmpegException& e) {
      return e.what();
    }
    return "<no error>";
  }
};

TEST_F(InputsTest, MapSelectsAndDisablesStreams) {
  // "-map 0:a" adds 0:1 and 0:2, then "-map -0:a:1" adds nothing but marks the existing 0:2 entry
  // off, which leaves six entries; an entry without a sync part syncs on itself, and "0:a:0,1:a"
  // gives stream 0:1 synced to 1:0.
  ASSERT_EQ(ParseOut("-map 0:v:0 -map 0:a -map -0:a:1 -map 1 -map [out] -map 0:a:0,1:a"), 0);
  EXPECT_EQ(Maps(), (std::vector<std::string>{"0:0/0:0", "0:1/0:1", "0:2/0:2 off", "1:0/1:0",
                                              "[out]", "0:1/1:0"}));
}

TEST_F(InputsTest, MapWithoutMatchesAndBadIndexes) {
  // The trailing "?" turns an empty match into a verbose log line and adds no entry; without it
  // the same map is fatal.
  ASSERT_EQ(ParseOut("-map 0:s?"), 0);
  EXPECT_EQ(Ctx.nb_stream_maps, 0);
  EXPECT_TRUE(Logged(llVerbose, "Stream map \"0:s?\" matches no streams; ignoring."));

  EXPECT_EQ(
      FatalOf("-map 0:s"),
      "Stream map \"0:s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.");
  EXPECT_EQ(FatalOf("-map 2"), "Invalid input file index: 2.");
  // "x" is not a number, so the message reports the file index as -1.
  EXPECT_EQ(FatalOf("-map x"), "Invalid input file index: -1.");
  EXPECT_EQ(FatalOf("-map 0,5"), "Invalid sync file index: 5.");
  // Input 1 exists but holds no video, so the sync part matches nothing.
  EXPECT_EQ(FatalOf("-map 0,1:v"),
            "Sync stream specification in map 0,1:v does not match any streams.");
  EXPECT_EQ(FatalOf("-map [out"), "Invalid output link label: [out.");
  // An unknown stream specifier is rejected by the specifier check itself, so only the prefix of
  // its message is fixed.
  EXPECT_EQ(FatalOf("-map 0:zz").rfind("check_stream_specifier: ", 0), 0u);
}

TEST_F(InputsTest, MapChannel) {
  ASSERT_EQ(
      ParseOut("-map_channel 0.1.1 -map_channel -1 -map_channel 0.2.5:0.1 -map_channel -1:0.0"), 0);
  ASSERT_EQ(Ctx.nb_audio_channel_maps, 4);
  const TChannelMapEntry& a = Ctx.audio_channel_maps[0];
  EXPECT_EQ(a.file_index, 0);
  EXPECT_EQ(a.stream_index, 1);
  EXPECT_EQ(a.channel_index, 1);
  // Without the ":" part the output file index stays -1.
  EXPECT_EQ(a.out_file_index, -1);
  const TChannelMapEntry& mute = Ctx.audio_channel_maps[1];
  EXPECT_EQ(mute.file_index, -1);
  EXPECT_EQ(mute.stream_index, -1);
  EXPECT_EQ(mute.channel_index, -1);
  const TChannelMapEntry& c = Ctx.audio_channel_maps[2];
  EXPECT_EQ(c.channel_index, 5);
  EXPECT_EQ(c.out_file_index, 0);
  EXPECT_EQ(c.out_stream_index, 1);
  // The muted entry still records its output stream.
  EXPECT_EQ(Ctx.audio_channel_maps[3].out_stream_index, 0);

  const char* usage = "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]";
  EXPECT_EQ(FatalOf("-map_channel 0.1"), usage);
  // ":2" gives a sync file with no ".stream" half.
  EXPECT_EQ(FatalOf("-map_channel 0.1.1:2"), usage);
  EXPECT_EQ(FatalOf("-map_channel 0.1.1x"), usage);
  EXPECT_EQ(FatalOf("-map_channel -1x"), usage);
  // Only inputs 0 and 1 exist.
  EXPECT_EQ(FatalOf("-map_channel 3.0.0"), "mapchan: invalid input file index: 3");
  // Input 0 has streams 0 to 2 only.
  EXPECT_EQ(FatalOf("-map_channel 0.7.0"), "mapchan: invalid input file stream index #0.7");
  // Stream 0:0 is the video stream.
  EXPECT_EQ(FatalOf("-map_channel 0.0.2"), "mapchan: stream #0.0 is not an audio stream.");
  // Stream 0:1 has two channels, so only channels 0 and 1 are valid.
  EXPECT_EQ(FatalOf("-map_channel 0.1.2"), "mapchan: invalid audio channel #0.1.2");
}

TEST_F(InputsTest, MatchPerStreamLastMatchWins) {
  // "-ar" with no specifier matches every stream, "-ar:a:1" matches only the second audio stream
  // (streams[2]), and "-ar:v" matches only video.
  ASSERT_EQ(ParseOut("-ar 22050 -ar:a:1 48000 -ar:v 1"), 0);
  AVFormatContext* ic = Engine.Finput_files[0]->ctx;
  int rate = -1;
  // streams[1] is audio stream 0, so only the bare entry matches and 22050 comes back.
  EXPECT_TRUE(Engine.MatchPerStream(ic, ic->streams[1], Ctx.audio_sample_rate,
                                    Ctx.nb_audio_sample_rate, rate));
  EXPECT_EQ(rate, 22050);
  // streams[2] matches both audio entries; the later one, 48000, wins.
  EXPECT_TRUE(Engine.MatchPerStream(ic, ic->streams[2], Ctx.audio_sample_rate,
                                    Ctx.nb_audio_sample_rate, rate));
  EXPECT_EQ(rate, 48000);
  int untouched = 7;
  // No -ac was given, so the list is empty; the call returns false and does not write the output,
  // which keeps its sentinel 7.
  EXPECT_FALSE(Engine.MatchPerStream(ic, ic->streams[0], Ctx.audio_channels, Ctx.nb_audio_channels,
                                     untouched));
  EXPECT_EQ(untouched, 7);
}

// -target against the norm given by its prefix or by the inputs.
struct TTargetCase {
  const char* Arg;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* Format;
  const char* Size;
  const char* Rate;
  const char* PixFmt;  // nullptr: none set
  const char* Gop;
  const char* VideoRate;
  // Expected in the last entry of the audio sample rate list.
  int SampleRate;
};

// Uses the base fixture, which has no fake inputs, so each parse through Engine must name its norm
// with a prefix.
class TargetTest : public ParserTest {
 protected:
  static std::string Last(const TSpecifiedValue* AList, int ACount) {
    return ACount ? AList[ACount - 1].u.str : "<none>";
  }
};

TEST_F(TargetTest, PrefixedTargets) {
  const TTargetCase cases[] = {
      {"pal-dvd", "mpeg2video", "ac3", "dvd", "720x576", "25", "yuv420p", "15", "6000000", 48000},
      {"ntsc-dvd", "mpeg2video", "ac3", "dvd", "720x480", "30000/1001", "yuv420p", "18", "6000000",
       48000},
      {"ntsc-vcd", "mpeg1video", "mp2", "vcd", "352x240", "30000/1001", nullptr, "18", "1150000",
       44100},
      {"pal-vcd", "mpeg1video", "mp2", "vcd", "352x288", "25", nullptr, "15", "1150000", 44100},
      {"film-svcd", "mpeg2video", "mp2", "svcd", "480x480", "24000/1001", "yuv420p", "18",
       "2040000", 44100},
      {"ntsc-dv50", nullptr, nullptr, "dv", "720x480", "30000/1001", "yuv422p", nullptr, nullptr,
       48000},
      {"ntsc-dv", nullptr, nullptr, "dv", "720x480", "30000/1001", "yuv411p", nullptr, nullptr,
       48000},
      {"pal-dv", nullptr, nullptr, "dv", "720x576", "25", "yuv420p", nullptr, nullptr, 48000},
  };
  for (const TTargetCase& c : cases) {
    SCOPED_TRACE(c.Arg);
    // Each target gets a fresh context, so its lists hold only what this one preset added.
    Reset();
    ASSERT_EQ(ParseOut(std::string("-target ") + c.Arg), 0);
    // Presets that choose codecs add exactly one video entry and one audio entry, with specifiers
    // "v" and "a"; the dv presets add none.
    if (c.VideoCodec) {
      EXPECT_EQ(TextList(Ctx.codec_names, Ctx.nb_codec_names),
                (std::vector<std::string>{std::string("v=") + c.VideoCodec,
                                          std::string("a=") + c.AudioCodec}));
    } else {
      EXPECT_EQ(Ctx.nb_codec_names, 0);
    }
    EXPECT_STREQ(Ctx.format, c.Format);
    EXPECT_EQ(Last(Ctx.frame_sizes, Ctx.nb_frame_sizes), c.Size);
    EXPECT_EQ(Last(Ctx.frame_rates, Ctx.nb_frame_rates), c.Rate);
    EXPECT_EQ(Last(Ctx.frame_pix_fmts, Ctx.nb_frame_pix_fmts), c.PixFmt ? c.PixFmt : "<none>");
    EXPECT_EQ(CodecOpt("g"), c.Gop ? c.Gop : "<none>");
    EXPECT_EQ(CodecOpt("b:v"), c.VideoRate ? c.VideoRate : "<none>");
    // Every preset sets a sample rate, so the list must not be empty before its last entry is
    // read.
    ASSERT_GT(Ctx.nb_audio_sample_rate, 0);
    EXPECT_EQ(Ctx.audio_sample_rate[Ctx.nb_audio_sample_rate - 1].u.i, c.SampleRate);
  }
}

TEST_F(TargetTest, DvdAndVcdLibraryValues) {
  ASSERT_EQ(ParseOut("-target pal-dvd"), 0);
  EXPECT_EQ(CodecOpt("b:a"), "448000");
  EXPECT_EQ(CodecOpt("maxrate:v"), "9000000");
  EXPECT_EQ(CodecOpt("bufsize:v"), "1835008");
  EXPECT_EQ(FormatOpt("packetsize"), "2048");
  EXPECT_EQ(FormatOpt("muxrate"), "10080000");
  // pal-dvd leaves mux_preload at 0, while ntsc-vcd below sets 0.44 and also adds a two-channel
  // audio entry.
  EXPECT_FLOAT_EQ(Ctx.mux_preload, 0.0f);

  Reset();
  ASSERT_EQ(ParseOut("-target ntsc-vcd"), 0);
  EXPECT_FLOAT_EQ(Ctx.mux_preload, 0.44f);
  EXPECT_EQ(FormatOpt("packetsize"), "2324");
  EXPECT_EQ(FormatOpt("muxrate"), "1411200");
  ASSERT_EQ(Ctx.nb_audio_channels, 1);
  EXPECT_EQ(Ctx.audio_channels[0].u.i, 2);

  Reset();
  ASSERT_EQ(ParseOut("-target pal-svcd"), 0);
  // Of these three presets, only svcd is checked for the scan_offset codec option.
  EXPECT_EQ(CodecOpt("scan_offset"), "1");
}

TEST_F(TargetTest, ExplicitValuesAndOrder) {
  ASSERT_EQ(ParseOut("-b:v 3000k -s 640x480 -target pal-dvd -s 704x576 -b:a 192k"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "3000k");  // kept over the preset's, whatever the order
  EXPECT_EQ(CodecOpt("b:a"), "192k");
  // All three sizes stay in the list in command-line order, with the preset's 720x576 inserted
  // where -target stands, so the later explicit 704x576 is the one a stream lookup picks.
  EXPECT_EQ(TextList(Ctx.frame_sizes, Ctx.nb_frame_sizes),
            (std::vector<std::string>{"=640x480", "=720x576", "=704x576"}));
}

TEST_F(TargetTest, UnknownTarget) {
  // The "pal-" prefix is stripped and only the remainder "cd" is named; this error comes back as
  // EINVAL instead of throwing.
  EXPECT_EQ(ParseOut("-target pal-cd"), AVERROR(EINVAL));
  EXPECT_EQ(Engine.LastErrMsg().rfind("Unknown target: cd\r\n", 0), 0u);
}

// Without a prefix the norm comes from the video frame rates of the inputs: 25/1 gives PAL and
// 352x288, while 30000/1001 and 24000/1001 both give NTSC and 352x240 for vcd, even though the
// first video stream has rate 0/1.
TEST_F(TargetTest, NormGuessedFromTheInputs) {
  struct {
    AVRational Rate;
    const char* Norm;
    const char* Size;
  } cases[] = {{{25, 1}, "PAL", "352x288"},
               {{30000, 1001}, "NTSC", "352x240"},
               {{24000, 1001}, "NTSC", "352x240"}};
  for (const auto& c : cases) {
    // Each case builds its own engine, because fake inputs can only be added and the guess must
    // see just this case's streams.
    TTestEngine engine;
    engine.AddFakeInput({TS{AVMEDIA_TYPE_AUDIO, 2}, TS{AVMEDIA_TYPE_VIDEO, 0, {0, 1}},
                         TS{AVMEDIA_TYPE_VIDEO, 0, c.Rate}});
    TFileOptionsContext ctx{};
    engine.ResetFileOptions(&ctx);
    // Called on the local engine and context directly, because ParseOut is bound to the fixture's
    // Engine and Ctx.
    ASSERT_EQ(engine.ParseOptions(&ctx, "-target vcd", ofOutput, "x.mpg", "output file", ""), 0);
    EXPECT_EQ(std::string(ctx.frame_sizes[ctx.nb_frame_sizes - 1].u.str), c.Size);
    engine.ReleaseFileOptions(&ctx);
    // The fixture hooks the shared logger, so lines from this local engine are captured in Lines
    // too.
    EXPECT_TRUE(Logged(llInfo, std::string("Assuming ") + c.Norm + " for target."));
  }

  // No video input at all: the norm cannot be guessed.
  TTestEngine engine;
  // Only audio: there is no frame rate to guess from, so the parse throws.
  engine.AddFakeInput({TS{AVMEDIA_TYPE_AUDIO, 2}});
  TFileOptionsContext ctx{};
  engine.ResetFileOptions(&ctx);
  try {
    engine.ParseOptions(&ctx, "-target vcd", ofOutput, "x.mpg", "output file", "");
    ADD_FAILURE() << "no error";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(
        e.what(),
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target "
        "with \"pal-\", \"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\".");
  }
  // Released after the try block so that ctx is freed on both the throwing and the non-throwing
  // path.
  engine.ReleaseFileOptions(&ctx);
}

TEST_F(TargetTest, DeprecatedGrabOptionsReachTheFileThroughTarget) {
  avdevice_register_all();  // "standard" is an option of the capture devices, as the loader sets up
  // The deprecated -tvstd comes before -target, yet its value ends up in the format options under
  // the new name "standard", together with a warning naming that option.
  ASSERT_EQ(ParseOut("-tvstd pal -target pal-dv"), 0);
  EXPECT_TRUE(Logged(llWarning, "This option is deprecated, use -standard."));
  EXPECT_EQ(FormatOpt("standard"), "pal");
}

}  // namespace
