// Library options after the parse: per-stream filtering, dictionary helpers, scaler flags,
// arrays, fatal errors and the interrupt callbacks.
#include <climits>

extern "C" {
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "ParserFixture.h"

namespace {

// Copies a dictionary into an ordered map. An empty key with AV_DICT_IGNORE_SUFFIX matches every
// entry, and a null dictionary gives an empty map.
std::map<std::string, std::string> Entries(const AVDictionary* d) {
  std::map<std::string, std::string> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) out[e->key] = e->value;
  return out;
}

// An output context (mp4) with one video and one audio stream.
class OutputContextTest : public ParserTest {
 protected:
  av::TOutputFormatPtr Oc;
  // An mp4 output context with stream 0 as video and stream 1 as audio. Only codec_type is set,
  // which is all the filtering here reads.
  void SetUp() override {
    ParserTest::SetUp();
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "mp4", "x.mp4"), 0);
    Oc.reset(oc);
    avformat_new_stream(oc, nullptr)->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    avformat_new_stream(oc, nullptr)->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  }
};

TEST_F(OutputContextTest, CodecOptionsAreFilteredPerStream) {
  // g is a video option: written for audio streams it reaches none.
  ASSERT_EQ(ParseOut("-b:v 1000k -ab 128k -crf 22 -astrict experimental -vstrict -1 -threads 2 "
                     "-g:a 5"),
            0);
  // The video stream is checked against the libx264 encoder, and the audio stream against the AAC
  // id with no encoder. Plain keys reach both, :v and :a keys reach only their kind, and -astrict
  // and -vstrict both become strict.
  const av::TDictionary v(Engine.FilterCodecOptions(Ctx.group->codec_opts, AV_CODEC_ID_NONE,
                                                    Oc.get(), Oc->streams[0],
                                                    avcodec_find_encoder_by_name("libx264")));
  const av::TDictionary a(Engine.FilterCodecOptions(Ctx.group->codec_opts, AV_CODEC_ID_AAC,
                                                    Oc.get(), Oc->streams[1], nullptr));
  EXPECT_EQ(Entries(v.Get()),
            (std::map<std::string, std::string>{
                {"b", "1000k"}, {"crf", "22"}, {"strict", "-1"}, {"threads", "2"}}));
  EXPECT_EQ(Entries(a.Get()), (std::map<std::string, std::string>{
                                  {"b", "128k"}, {"strict", "experimental"}, {"threads", "2"}}));
}

TEST_F(OutputContextTest, BadSpecifierInAKeyIsFatal) {
  av::TDictionary d;
  av_dict_set(d.Address(), "b:zz", "1", 0);
  // zz is not a valid stream specifier, so filtering throws instead of returning a dictionary.
  EXPECT_THROW(
      Engine.FilterCodecOptions(d.Get(), AV_CODEC_ID_NONE, Oc.get(), Oc->streams[0], nullptr),
      FFmpegException);
}

TEST_F(ParserTest, StreamProbeOptionsUseDecodingParameters) {
  const av::TInputFormatPtr ic(avformat_alloc_context());
  // With no streams there is no dictionary array at all.
  EXPECT_EQ(Engine.StreamProbeOptions(ic.get(), nullptr).Data(), nullptr);  // no streams
  avformat_new_stream(ic.get(), nullptr)->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  avformat_new_stream(ic.get(), nullptr)->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  av::TDictionary opts;
  av_dict_set(opts.Address(), "threads", "3", 0);
  av_dict_set(opts.Address(), "b", "1000", 0);              // an encoding option
  av_dict_set(opts.Address(), "skip_frame:v", "nokey", 0);  // a decoding option for video only
  av::TDictionaryArray probe = Engine.StreamProbeOptions(ic.get(), opts.Get());
  ASSERT_EQ(probe.Size(), 2u);
  // Without a decoder for the stream every entry goes through, as for an unknown codec.
  EXPECT_EQ(Entries(probe[0]).count("skip_frame"), 1u);
  EXPECT_EQ(Entries(probe[1]).count("skip_frame"), 0u);
  // Once the video stream has a codec id, keys that are not decoding options, such as b, are
  // filtered out.
  ic->streams[0]->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  probe = Engine.StreamProbeOptions(ic.get(), opts.Get());
  EXPECT_EQ(Entries(probe[0]),
            (std::map<std::string, std::string>{{"threads", "3"}, {"skip_frame", "nokey"}}));

  // A bad specifier on the second stream is fatal; the first stream's dictionary is freed
  // (the sanitizer build reports it otherwise).
  av_dict_set(opts.Address(), "g:a:zz", "1", 0);
  EXPECT_THROW(Engine.StreamProbeOptions(ic.get(), opts.Get()), FFmpegException);
}

TEST_F(ParserTest, DictionaryHelpers) {
  av::TDictionary a;
  av::TDictionary b;
  av_dict_set(a.Address(), "b:v", "1", 0);
  av_dict_set(a.Address(), "crf", "2", 0);
  av_dict_set(a.Address(), "Preset", "3", 0);
  av_dict_set(b.Address(), "crf", "x", 0);
  av_dict_set(b.Address(), "preset", "x", 0);
  // Keys of a that appear in b are deleted: crf goes, while Preset stays, so the match is
  // case-sensitive.
  TCustomFFmpegOpt::RemoveUsedOptions(a.Address(), b.Get());
  EXPECT_EQ(Entries(a.Get()), (std::map<std::string, std::string>{{"b:v", "1"}, {"Preset", "3"}}));
  // StripSpecifiers cuts the specifier off keys: b:v becomes b.
  const av::TDictionary s(TCustomFFmpegOpt::StripSpecifiers(a.Get()));
  EXPECT_EQ(Entries(s.Get()), (std::map<std::string, std::string>{{"b", "1"}, {"Preset", "3"}}));

  // With halting off, a leftover option is only recorded in LastErrMsg. With halting on, it
  // throws.
  Engine.SetHaltOnInvalidOption(false);
  Engine.RejectLeftoverOptions(nullptr);
  EXPECT_EQ(Engine.LastErrMsg(), "");
  Engine.RejectLeftoverOptions(a.Get());
  EXPECT_EQ(Engine.LastErrMsg(), "Option b:v not found.");
  Engine.SetHaltOnInvalidOption(true);
  EXPECT_THROW(Engine.RejectLeftoverOptions(a.Get()), FFmpegException);
}

TEST_F(ParserTest, MatchPerTypeWantsTheExactLetter) {
  ASSERT_EQ(ParseIn("-c:v h264 -c:v:0 mpeg4 -c:a aac -c:v hevc"), 0);
  // The last row whose specifier is exactly v wins, so hevc. The v:0 row does not count, and with
  // no s row the result is null.
  EXPECT_STREQ(TCustomFFmpegOpt::MatchPerType(Ctx.codec_names, Ctx.nb_codec_names, "v"), "hevc");
  EXPECT_STREQ(TCustomFFmpegOpt::MatchPerType(Ctx.codec_names, Ctx.nb_codec_names, "a"), "aac");
  EXPECT_EQ(TCustomFFmpegOpt::MatchPerType(Ctx.codec_names, Ctx.nb_codec_names, "s"), nullptr);
}

TEST(FFOptionsTest, ScalerFlagsFromTheDictionary) {
  TFFOptions o;
  EXPECT_EQ(o.sws_flags, SWS_BICUBIC);
  o.init_opts();
  // With no sws_flags entry the default SWS_BICUBIC stays. A known flag list replaces it, and an
  // unknown flag gives a negative result.
  EXPECT_EQ(o.FetchSwsFlags(), 0);  // no sws_flags entry: unchanged
  EXPECT_EQ(o.sws_flags, SWS_BICUBIC);
  ASSERT_EQ(o.opt_default("sws_flags", "lanczos+accurate_rnd"), 0);
  EXPECT_EQ(o.FetchSwsFlags(), 0);
  EXPECT_EQ(o.sws_flags, SWS_LANCZOS | SWS_ACCURATE_RND);
  av_dict_set(&o.sws_dict, "sws_flags", "nosuchflag", 0);
  EXPECT_LT(o.FetchSwsFlags(), 0);
}

TEST(FFOptionsTest, WideAndNarrowFallbacksAgree) {
  TFFOptions o;
  o.init_opts();
  // Wide names and values resolve to the same rows as narrow ones, and an unknown name gives
  // AVERROR_OPTION_NOT_FOUND.
  EXPECT_EQ(o.opt_default(L"crf", L"23"), 0);
  EXPECT_EQ(o.opt_default(L"nosuch", L"1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_STREQ(av_dict_get(o.codec_opts, "crf", nullptr, 0)->value, "23");
  // The decoder component cuts its strings with the same tokenizer and offers pairs.
  const std::vector<std::string> tokens =
      SplitOptionString("-probesize 5000000 -analyzeduration 1");
  // Tokens come in name and value pairs, and the + 1 skips each name's leading dash.
  for (size_t i = 0; i + 1 < tokens.size(); i += 2)
    EXPECT_EQ(o.opt_default(tokens[i].c_str() + 1, tokens[i + 1].c_str()), 0);
  // probesize is a format option, so it lands in format_opts rather than codec_opts.
  EXPECT_STREQ(av_dict_get(o.format_opts, "probesize", nullptr, 0)->value, "5000000");
}

TEST_F(ParserTest, GrowArrayZeroFillsAndRefusesHugeRequests) {
  int* arr = nullptr;
  int n = 0;
  // A larger count zero-fills the new cells, and a count not above the current one leaves the
  // array as it is.
  Engine.GrowArray(arr, n, 3);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(arr[0] + arr[1] + arr[2], 0);
  arr[1] = 5;
  Engine.GrowArray(arr, n, 2);  // not above the count: unchanged
  EXPECT_EQ(n, 3);
  EXPECT_EQ(arr[1], 5);
  try {
    // INT_MAX / sizeof(int) elements would take more bytes than an int can count, so the request
    // is refused with an exception.
    Engine.GrowArray(arr, n, INT_MAX / static_cast<int>(sizeof(int)));
    ADD_FAILURE();
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Array too big.");
  }
  av_freep(&arr);
}

TEST_F(ParserTest, RaiseFatalLogsKeepsAndThrows) {
  try {
    // The format works like printf. The text is logged at fatal level, kept as the last error and
    // thrown.
    Engine.RaiseFatalFmt("abort codec %s", "experimental");
    ADD_FAILURE();
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "abort codec experimental");
  }
  EXPECT_EQ(Engine.LastErrMsg(), "abort codec experimental");
  EXPECT_TRUE(Logged(llFatal, "abort codec experimental"));
}

TEST_F(ParserTest, InterruptCallbacks) {
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&Engine), 0);  // no clock
  // A last read 31 s ago trips the timeout and logs it, while a fresh one does not.
  Engine.FLastRead = av_gettime_relative() - 31000000;
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&Engine), 1);
  EXPECT_TRUE(Logged(llInfo, "connecting/reading timeout"));
  Engine.FLastRead = av_gettime_relative();
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&Engine), 0);
  // FBroken stops reading even when the clock is fresh.
  Engine.FBroken = true;
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&Engine), 1);
  EXPECT_TRUE(Logged(llInfo, "reading/writing broken"));
  // The write side has no stop test.
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&Engine), 0);
  // A zero FLastWrite is what cancels writing.
  Engine.FLastWrite = 0;
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&Engine), 1);
  EXPECT_TRUE(Logged(llInfo, "connecting/writing canceled"));
}

TEST_F(ParserTest, ParseContextIsFreshForEachFile) {
  ASSERT_EQ(ParseOut("-crf 22 -t 3"), 0);
  Reset();
  EXPECT_EQ(Ctx.recording_time, INT64_MAX);
  EXPECT_EQ(Ctx.group->codec_opts, nullptr);
  EXPECT_TRUE(Ctx.group->opts.empty());
  ASSERT_EQ(ParseOut("-g 5"), 0);
  EXPECT_EQ(CodecOpt("crf"), "<none>");
}

}  // namespace
