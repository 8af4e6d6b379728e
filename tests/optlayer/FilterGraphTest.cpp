// Simple filter graphs of encoded streams: sources, inserted filters, sinks, reconfiguration.
#include "OptLayerFixture.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace {

// Each test opens the fixture input and an output, then inspects the configured libavfilter graph
// by filter instance name and by option text.
class FilterGraphTest : public OptLayerTest {
 protected:
  // Opens the MP4 fixture and an MKV output, then builds and configures the graph of output
  // stream AOst; the configuration result goes to Ret.
  TFilterGraph* Build(const std::string& AIn, const std::string& AOut, int AOst = 0,
                      const std::string& AOutName = "graph.mkv") {
    // Ret is reset first, so an early return below leaves it at -1 rather than a value from an
    // earlier Build in the same test.
    Ret = -1;
    if (OpenIn(Mp4Clip(), AIn) != 0) {
      ADD_FAILURE() << Engine.FLastErrMsg;
      return nullptr;
    }
    if (OpenOut(OutPath(AOutName), AOut) < 0) {
      ADD_FAILURE() << Engine.FLastErrMsg;
      return nullptr;
    }
    // This is reached only once both files are open. Tests read the configuration result from Ret,
    // not from the pointer, because a graph is returned even when configuration fails (see
    // SimpleGraphShapeAndParseErrors).
    return ConfigureSimple(AOst, &Ret);
  }
  // Searches the configured graph linearly by instance name and returns the first filter with that
  // name, or null when none has it.
  static AVFilterContext* Instance(const TFilterGraph* fg, const std::string& AName) {
    for (unsigned i = 0; i < fg->graph->nb_filters; i++)
      if (AName == fg->graph->filters[i]->name) return fg->graph->filters[i];
    return nullptr;
  }
  static std::string InstanceOpt(const TFilterGraph* fg, const std::string& AName,
                                 const char* AOption) {
    // The angle-bracket placeholders make a failed lookup show up in the EXPECT_EQ message instead
    // of dereferencing null.
    AVFilterContext* ctx = Instance(fg, AName);
    if (!ctx) return "<no " + AName + ">";
    uint8_t* value = nullptr;
    // AV_OPT_SEARCH_CHILDREN lets the lookup reach the filter's private options as well as the
    // generic context ones. The value comes back as an allocated string.
    if (av_opt_get(ctx, AOption, AV_OPT_SEARCH_CHILDREN, &value) < 0) return "<no option>";
    // owned holds the allocated string for the rest of the call, and the return statement copies
    // it into a std::string before owned is destroyed.
    const av::TMemoryPtr<uint8_t> owned(value);
    return reinterpret_cast<char*>(value);
  }
  int Ret = -1;
};

TEST_F(FilterGraphTest, DefaultVideoGraph) {
  TFilterGraph* fg = Build("", "-c:v mpeg4");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_TRUE(fg->is_simple());
  EXPECT_EQ(fg->reconfiguration, 1);
  // With no -vf, the user part of the chain is a null filter, which is also the name recorded for
  // the graph's input and output. format pins the encoder's pixel format.
  EXPECT_EQ(Chain(fg->inputs[0]->filter), "buffer > null > format > buffersink");
  EXPECT_EQ(fg->inputs[0]->name, "null");
  EXPECT_EQ(fg->outputs[0]->name, "null");
  // The source and sink instances are named after the stream they serve, written as file:stream.
  EXPECT_STREQ(fg->inputs[0]->filter->name, "graph 0 input from stream 0:0");
  EXPECT_STREQ(fg->outputs[0]->filter->name, "output stream 0:0");
  EXPECT_EQ(InstanceOpt(fg, "format", "pix_fmts"), "yuv420p");
  // The input stream has exactly one filter input registered, and the output stream points at this
  // graph's only output.
  EXPECT_EQ(Ist(0)->filters.size(), 1u);
  EXPECT_EQ(Ost(0)->filter, fg->outputs[0]);
  // The source runs in the stream's time base and the sink hands on the same timing.
  EXPECT_EQ(InstanceOpt(fg, "graph 0 input from stream 0:0", "time_base"), "1/12800");
  const AVRational tb = av_buffersink_get_time_base(fg->outputs[0]->filter);
  EXPECT_EQ(tb.num, 1);
  EXPECT_EQ(tb.den, 12800);
  const AVRational fr = av_buffersink_get_frame_rate(fg->outputs[0]->filter);
  EXPECT_EQ(fr.num, 25);
  EXPECT_EQ(fr.den, 1);
  // The width stays at the clip's 320 because no size was requested.
  EXPECT_EQ(av_buffersink_get_w(fg->outputs[0]->filter), 320);
}

TEST_F(FilterGraphTest, DefaultAudioGraphRunsAtTheSampleRate) {
  // AOst 1 selects the audio output stream. The audio chain mirrors the video one with abuffer,
  // anull, aformat and abuffersink.
  TFilterGraph* fg = Build("", "-c:a mp2", 1);
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_EQ(Chain(fg->inputs[0]->filter), "abuffer > anull > aformat > abuffersink");
  const AVRational tb = av_buffersink_get_time_base(fg->outputs[0]->filter);
  EXPECT_EQ(tb.num, 1);
  // Audio timestamps run in 1 over the sample rate, here 1/44100.
  EXPECT_EQ(tb.den, 44100);
  EXPECT_EQ(av_buffersink_get_sample_rate(fg->outputs[0]->filter), 44100);
  EXPECT_EQ(InstanceOpt(fg, "audio format for output stream 0:1", "sample_fmts"), "s16");
}

TEST_F(FilterGraphTest, UserChainThenSizeThenFormat) {
  TFilterGraph* fg = Build("", "-c:v mpeg4 -vf scale=320:240,hflip -s 640x480");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  // The -vf chain comes first as given, then a second scale for -s, then format. The first scale
  // is the user's 320x240 and the second one goes to 640x480.
  EXPECT_EQ(Chain(fg->inputs[0]->filter), "buffer > scale > hflip > scale > format > buffersink");
  EXPECT_EQ(InstanceOpt(fg, "scaler for output stream 0:0", "w"), "640");
  EXPECT_EQ(InstanceOpt(fg, "scaler for output stream 0:0", "h"), "480");
  // With no -sws_flags given, the -s scaler gets the bicubic flag.
  EXPECT_EQ(InstanceOpt(fg, "scaler for output stream 0:0", "flags"), "bicubic");
}

TEST_F(FilterGraphTest, IncompatiblePixelFormatIsReplaced) {
  TFilterGraph* fg = Build("", "-c:v mpeg4 -pix_fmt yuv444p");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  // mpeg4 does not take yuv444p, so the format instance falls back to yuv420p and a warning names
  // both formats.
  EXPECT_EQ(InstanceOpt(fg, "format", "pix_fmts"), "yuv420p");
  EXPECT_TRUE(Logged(llWarning,
                     "Incompatible pixel format \"yuv444p\" for codec \"mpeg4\", "
                     "auto-selecting format \"yuv420p\""));
}

TEST_F(FilterGraphTest, KeptPixelFormat) {
  TFilterGraph* fg = Build("", "-c:v mpeg4 -pix_fmt +yuv420p");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  // A leading + sets keep_pix_fmt, and the format instance lists exactly the requested yuv420p.
  EXPECT_EQ(Ost(0)->keep_pix_fmt, 1);
  EXPECT_EQ(InstanceOpt(fg, "format", "pix_fmts"), "yuv420p");
}

TEST_F(FilterGraphTest, RotationFromTheStream) {
  struct TCase {
    const char* Rotate;
    const char* In;
    const char* Chain;
  };
  // Each row sets the stream's rotate tag. 90 and 270 become a transpose, 180 becomes hflip then
  // vflip, and other angles use the general rotate filter. 0, or -autorotate 0, adds nothing.
  const TCase cases[] = {
      {"90", "", "buffer > transpose > null > format > buffersink"},
      {"180", "", "buffer > hflip > vflip > null > format > buffersink"},
      {"270", "", "buffer > transpose > null > format > buffersink"},
      {"45", "", "buffer > rotate > null > format > buffersink"},
      {"90", "-autorotate 0", "buffer > null > format > buffersink"},
      {"0", "", "buffer > null > format > buffersink"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rotate) + " " + c.In);
    // Each iteration starts from clean records, so every case opens its input again as file 0 with
    // video stream 0:0.
    Engine.ReleaseTaskRecords();
    ASSERT_EQ(OpenIn(Mp4Clip(), c.In), 0);
    // The tag is set after the input is opened but before the output and the graph exist, so it is
    // read when the graph is configured.
    av_dict_set(&Ist(0)->st->metadata, "rotate", c.Rotate, 0);
    ASSERT_EQ(OpenOut(OutPath("rot.mkv"), "-c:v mpeg4"), 0) << Engine.FLastErrMsg;
    TFilterGraph* fg = ConfigureSimple(0, &Ret);
    ASSERT_EQ(Ret, 0);
    EXPECT_EQ(Chain(fg->inputs[0]->filter), c.Chain);
    // The 90 case that uses -autorotate 0 has no transpose, hence the extra check that c.In is
    // empty.
    if (std::string(c.Rotate) == "90" && !*c.In) {
      EXPECT_EQ(InstanceOpt(fg, "transpose", "dir"), "1");  // clock
    }
    if (std::string(c.Rotate) == "270") {
      // transpose dir 2 turns counterclockwise, which undoes a 270 rotation.
      EXPECT_EQ(InstanceOpt(fg, "transpose", "dir"), "2");
    }
    if (std::string(c.Rotate) == "45") {
      // Angles that are not multiples of 90 go to rotate as an expression in radians, degrees
      // times PI/180.
      EXPECT_EQ(InstanceOpt(fg, "rotate", "angle"), "45.000000*PI/180");
    }
  }
}

TEST_F(FilterGraphTest, RotationFromTheDisplayMatrix) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // Display matrix side data is a 3x3 matrix of 32-bit integers, hence nine of them.
  uint8_t* sd = av_stream_new_side_data(Ist(0)->st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
  ASSERT_NE(sd, nullptr);
  av_display_rotation_set(reinterpret_cast<int32_t*>(sd), -90);  // 90 degrees clockwise
  ASSERT_EQ(OpenOut(OutPath("matrix.mkv"), "-c:v mpeg4"), 0);
  TFilterGraph* fg = ConfigureSimple(0, &Ret);
  ASSERT_EQ(Ret, 0);
  EXPECT_EQ(Chain(fg->inputs[0]->filter), "buffer > transpose > null > format > buffersink");
}

TEST_F(FilterGraphTest, InputRateDeinterlaceAndTrims) {
  // Fdo_deinterlace is set on the engine before Build so that the input chain gets a yadif
  // instance.
  Engine.Fdo_deinterlace = 1;
  TFilterGraph* fg = Build("-r 30 -ss 0.5", "-c:v mpeg4 -t 1");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  // On the input side the order is rate forcing, deinterlace, then input trim. The output trim
  // sits after the user chain and format, just before the sink.
  EXPECT_EQ(Chain(fg->inputs[0]->filter),
            "buffer > setpts > yadif > trim > null > format > trim > buffersink");
  // With -r 30 on the input, the source runs in 1/30, and setpts with expr N gives frame N the
  // timestamp N, one tick apart.
  EXPECT_EQ(InstanceOpt(fg, "graph 0 input from stream 0:0", "time_base"), "1/30");
  EXPECT_EQ(InstanceOpt(fg, "force CFR for input from stream 0:0", "expr"), "N");
  EXPECT_NE(Instance(fg, "deinterlace input from stream 0:0"), nullptr);
  // The seek already moved the timestamps: the input is cut at 0, the output after 1 s.
  EXPECT_EQ(InstanceOpt(fg, "trim for input stream 0:0", "starti"), "0");
  EXPECT_EQ(InstanceOpt(fg, "trim for output stream 0:0", "durationi"), "1");  // seconds
}

TEST_F(FilterGraphTest, NoInputTrimWithoutAccurateSeek) {
  // Without accurate seek, the start position is left to the demuxer's seek and no input trim is
  // inserted.
  TFilterGraph* fg = Build("-ss 0.5 -noaccurate_seek", "-c:v mpeg4");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_EQ(Instance(fg, "trim for input stream 0:0"), nullptr);
}

TEST_F(FilterGraphTest, AudioGraphWithVolumeAndFormats) {
  TFilterGraph* fg = Build("", "-vol 512 -c:a mp2 -ac 1 -ar 22050", 1);
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_EQ(Chain(fg->inputs[0]->filter), "abuffer > volume > anull > aformat > abuffersink");
  // The -vol value 512 arrives as a volume factor of 2.000000, inserted on the input side ahead of
  // the user chain.
  EXPECT_EQ(InstanceOpt(fg, "graph 0 volume for input stream 0:1", "volume"), "2.000000");
  EXPECT_TRUE(Logged(llWarning, "-vol has been deprecated. Use the volume audio filter instead."));
  EXPECT_TRUE(Logged(llInfo, "-vol is forwarded to lavfi similarly to -af volume=2.000000."));
  EXPECT_EQ(InstanceOpt(fg, "audio format for output stream 0:1", "sample_rates"), "22050");
  // 0x4 is the front-centre mask, the mono layout asked for by -ac 1. The source still carries the
  // input's stereo mask 0x3.
  EXPECT_EQ(InstanceOpt(fg, "audio format for output stream 0:1", "channel_layouts"), "0x4");
  EXPECT_EQ(InstanceOpt(fg, "audio format for output stream 0:1", "sample_fmts"), "s16");
  EXPECT_EQ(Ost(1)->enc_ctx->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);  // default mono layout
  EXPECT_EQ(InstanceOpt(fg, "graph 0 input from stream 0:1", "channel_layout"), "0x3");
}

TEST_F(FilterGraphTest, AudioSyncOnFirstConfigurationAndAfter) {
  // Faudio_sync_method is set before Build so that the first configuration adds an aresample
  // instance.
  Engine.Faudio_sync_method = 1;
  TFilterGraph* fg = Build("", "-c:a mp2", 1);
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_TRUE(Logged(llInfo,
                     "-async is forwarded to lavfi similarly to -af "
                     "aresample=async=1:min_hard_comp=0.100000:first_pts=0."));
  const std::string name = "graph 0 aresample for input stream 0:1";
  EXPECT_EQ(InstanceOpt(fg, name, "first_pts"), "0");
  // A reconfiguration (input change) keeps the running timestamps.
  ASSERT_EQ(Engine.ConfigureFilterGraph(fg), 0);
  // The instance is looked up again by name in the reconfigured graph, and its async value stays
  // at 1.000000.
  EXPECT_NE(InstanceOpt(fg, name, "first_pts"), "0");
  EXPECT_EQ(InstanceOpt(fg, name, "async"), "1.000000");
}

TEST_F(FilterGraphTest, ChannelMapBecomesPan) {
  TFilterGraph* fg =
      Build("", "-c:a mp2 -map 0:v -map 0:a:0 -map_channel 0.1.1 -map_channel -1", 1);
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_EQ(Ost(1)->audio_channels_map, (std::vector<int>{1, -1}));
  // pan takes the input's stereo layout 0x3. Output channel 0 takes input channel 1, and the muted
  // -1 slot gets no term.
  EXPECT_EQ(InstanceOpt(fg, "pan", "args"), "0x3|c0=c1");
  EXPECT_TRUE(Logged(llInfo, "-map_channel is forwarded to lavfi similarly to -af pan=0x3|c0=c1."));
}

TEST_F(FilterGraphTest, ChannelMapOfAnotherStreamIsSkipped) {
  // Only 0:a:0 (stream 1) is mapped, so it becomes output stream 0. The channel map names stream
  // 2, which this output does not carry, so it is dropped.
  TFilterGraph* fg = Build("", "-c:a mp2 -map 0:a:0 -map_channel 0.2.0", 0);
  ASSERT_NE(fg, nullptr);
  EXPECT_TRUE(Ost(0)->audio_channels_map.empty());
  EXPECT_EQ(Instance(fg, "pan"), nullptr);
}

TEST_F(FilterGraphTest, PaddingOnlyWithShortestAndVideo) {
  // apad is inserted only together with -shortest. Without -map, the output also carries a video
  // stream, which is why the audio is ost 1.
  TFilterGraph* fg = Build("", "-c:a mp2 -shortest -apad pad_dur=1", 1);
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  EXPECT_NE(Instance(fg, "apad"), nullptr);
  // Records are released before the second Build so its files get index 0 again, and the second
  // output uses its own file name.
  Engine.ReleaseTaskRecords();
  fg = Build("", "-c:a mp2 -apad pad_dur=1", 1, "nopad.mkv");
  ASSERT_NE(fg, nullptr);
  EXPECT_EQ(Instance(fg, "apad"), nullptr);
}

TEST_F(FilterGraphTest, SimpleGraphShapeAndParseErrors) {
  TFilterGraph* fg = Build("", "-c:v mpeg4 -vf split");
  ASSERT_NE(fg, nullptr);
  // split has more than one output, so the simple graph is refused with EINVAL even though a graph
  // object was returned.
  EXPECT_EQ(Ret, AVERROR(EINVAL));
  EXPECT_TRUE(Logged(llError,
                     "Simple filtergraph \"split\" was expected to have exactly 1 input "
                     "and 1 output. However, it had 1 input(s) and >1 output(s). Please "
                     "adjust, or use a complex filtergraph (-filter_complex) instead."));
  Engine.ReleaseTaskRecords();
  // The unknown filter gives a negative result, and the -vf text is kept verbatim in avfilter.
  fg = Build("", "-c:v mpeg4 -vf nosuchfilter=1", 0, "bad.mkv");
  ASSERT_NE(fg, nullptr);
  EXPECT_LT(Ret, 0);
  // The description reached the parser unchanged.
  EXPECT_EQ(Ost(0)->avfilter, "nosuchfilter=1");
}

TEST_F(FilterGraphTest, ThreadsAndScalerOptionsReachTheGraph) {
  TFilterGraph* fg = Build("", "-c:v mpeg4 -threads 2 -sws_flags lanczos");
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Ret, 0);
  // -threads on the output reaches the graph's thread count, and -sws_flags reaches the graph's
  // scaler option string, which is checked only for containing lanczos.
  EXPECT_EQ(fg->graph->nb_threads, 2);
  ASSERT_NE(fg->graph->scale_sws_opts, nullptr);
  EXPECT_NE(std::string(fg->graph->scale_sws_opts).find("lanczos"), std::string::npos);
}

}  // namespace
