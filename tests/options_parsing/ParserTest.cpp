// Reading option strings into a file context: groups, library fallback, value types, errors.
#include <clocale>
#include <locale>

#include "ParserFixture.h"

namespace {

TEST_F(ParserTest, EmptyAndBlankStringsSucceed) {
  // An empty string and one of blanks and tabs both parse to nothing and return 0.
  EXPECT_EQ(ParseOut(""), 0);
  EXPECT_EQ(ParseOut("   \t "), 0);
  // No -t was seen, so recording_time keeps its unset value.
  EXPECT_EQ(Ctx.recording_time, INT64_MAX);
}

// Values set by ResetFileOptions on a fresh context, before any parse.
TEST_F(ParserTest, DefaultsOfAFreshContext) {
  EXPECT_EQ(Ctx.start_time, AV_NOPTS_VALUE);
  EXPECT_EQ(Ctx.start_time_eof, AV_NOPTS_VALUE);
  EXPECT_EQ(Ctx.accurate_seek, 1);
  EXPECT_EQ(Ctx.chapters_input_file, INT32_MAX);
  EXPECT_EQ(Ctx.stop_time, INT64_MAX);
  EXPECT_EQ(Ctx.limit_filesize, INT64_MAX);
  EXPECT_FLOAT_EQ(Ctx.mux_max_delay, 0.7f);
  // The group is the engine's output file option group; CodecOpt and FormatOpt read their
  // dictionaries from it.
  EXPECT_EQ(Ctx.group, &Engine.FFOptions()->octx.file_opts);
}

TEST_F(ParserTest, EngineDefaults) {
  // Values an engine starts with, before any option writes its fields.
  EXPECT_FLOAT_EQ(Engine.Faudio_drift_threshold, 0.1f);
  EXPECT_FLOAT_EQ(Engine.Fdts_delta_threshold, 10.0f);
  EXPECT_FLOAT_EQ(Engine.Fdts_error_threshold, 108000.0f);
  EXPECT_EQ(Engine.Faudio_volume, 256);
  EXPECT_EQ(Engine.Faudio_sync_method, 0);
  EXPECT_EQ(Engine.Fvideo_sync_method, -1);
  EXPECT_EQ(Engine.Fcopy_tb, -1);
  EXPECT_EQ(Engine.Fprint_stats, -1);
  EXPECT_FLOAT_EQ(Engine.Fmax_error_rate, 0.6666667f);
  EXPECT_TRUE(Engine.HaltOnInvalidOption());
  EXPECT_EQ(Engine.FReadTimeout, 30000);
  EXPECT_EQ(Engine.FWriteTimeout, 30000);
}

// The specifier stays in the dictionary key, and the -ab alias is stored as "b:a".
TEST_F(ParserTest, BitratesGoToTheCodecOptions) {
  ASSERT_EQ(ParseOut("-b:v 1500k -ab 128k -b:a:1 96k"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "1500k");
  EXPECT_EQ(CodecOpt("b:a"), "128k");
  // A stream index in the specifier is kept too, so "b:a:1" sits beside "b:a" as a key of its own.
  EXPECT_EQ(CodecOpt("b:a:1"), "96k");
  // Every bitrate here has a stream type, so the ambiguity warning is not logged.
  EXPECT_FALSE(Logged(llWarning, "-b is ambiguous"));
}

// A bare -b is stored under "b:v", never as plain "b", and logs a warning.
TEST_F(ParserTest, PlainBIsVideoWithAWarning) {
  ASSERT_EQ(ParseOut("-b 800k"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "800k");
  EXPECT_EQ(CodecOpt("b"), "<none>");
  EXPECT_TRUE(Logged(llWarning, "Please use -b:a or -b:v, -b is ambiguous"));
}

// Each entry keeps its specifier: "-c copy" has an empty one, and -vcodec, -acodec, -scodec and
// -dcodec become "v", "a", "s" and "d".
TEST_F(ParserTest, CodecNamesKeepTheirSpecifiers) {
  ASSERT_EQ(
      ParseOut("-c:v libx264 -c:a aac -c copy -vcodec mpeg4 -acodec mp2 -scodec srt -dcodec copy"),
      0);
  EXPECT_EQ(TextList(Ctx.codec_names, Ctx.nb_codec_names),
            (std::vector<std::string>{"v=libx264", "a=aac", "=copy", "v=mpeg4", "a=mp2", "s=srt",
                                      "d=copy"}));
}

// Names not in the table are looked up in the library option classes, and land in the codec or the
// format dictionary depending on which class owns them.
TEST_F(ParserTest, UnknownNamesFallBackToTheLibraries) {
  ASSERT_EQ(ParseOut("-crf 22 -astrict experimental -threads 2 -movflags +faststart"), 0);
  EXPECT_EQ(CodecOpt("crf"), "22");  // a private option of libx264, found among the children
  EXPECT_EQ(CodecOpt("astrict"), "experimental");
  EXPECT_EQ(CodecOpt("threads"), "2");
  EXPECT_EQ(FormatOpt("movflags"), "+faststart");
}

// A flags option accumulates, so "+global_header" is appended to "+ildct", while a plain option
// such as -g is replaced and 12 wins.
TEST_F(ParserTest, FlagOptionsAppend) {
  ASSERT_EQ(ParseOut("-flags +ildct -flags +global_header -g 10 -g 12"), 0);
  EXPECT_EQ(CodecOpt("flags"), "+ildct+global_header");
  EXPECT_EQ(CodecOpt("g"), "12");
}

// sws_flags goes into sws_dict and cheby into swr_opts; sws_dict also holds a "flags" entry of its
// own.
TEST_F(ParserTest, ScalerAndResamplerOptions) {
  ASSERT_EQ(ParseOut("-sws_flags lanczos -cheby 1"), 0);
  const AVDictionaryEntry* e = av_dict_get(Ctx.group->sws_dict, "sws_flags", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "lanczos");
  EXPECT_NE(av_dict_get(Ctx.group->sws_dict, "flags", nullptr, 0), nullptr);  // bicubic default
  e = av_dict_get(Ctx.group->swr_opts, "cheby", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "1");
}

// srcw is a scaler option, yet it is refused with EINVAL and a hint to use -s or -pix_fmt.
TEST_F(ParserTest, ScalerDimensionsAreRefused) {
  EXPECT_EQ(ParseOut("-srcw 320"), AVERROR(EINVAL));
  EXPECT_NE(Engine.LastErrMsg().find("Directly using swscale dimensions/format options is not "
                                     "supported, please use the -s or -pix_fmt options"),
            std::string::npos);
}

// cheby exists, so the failure is the library's value error and not AVERROR_OPTION_NOT_FOUND.
TEST_F(ParserTest, BadLibraryValueIsTheLibrarysError) {
  const int ret = ParseOut("-cheby notanumber");
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, AVERROR_OPTION_NOT_FOUND);
  EXPECT_NE(Engine.LastErrMsg().find("Error setting option \"cheby\""), std::string::npos);
}

TEST_F(ParserTest, NoFormIsOfferedToTheLibrariesFirst) {
  // -nosn is no table name: it is offered to the libraries with "-t" first, then read as sn=0,
  // so that -t still takes its own argument.
  ASSERT_EQ(ParseOut("-sn -nosn -t 5"), 0);
  // -nosn comes after -sn, so the last write leaves 0.
  EXPECT_EQ(Ctx.subtitle_disable, 0);
  EXPECT_EQ(Ctx.recording_time, 5000000);
  EXPECT_TRUE(Logged(llDebug, "matched as option \"sn\" (disable subtitle) with argument 0."));
}

TEST_F(ParserTest, BooleansAndDisables) {
  // Boolean rows given without an argument set their field to 1.
  ASSERT_EQ(ParseOut("-vn -an -dn -shortest"), 0);
  EXPECT_EQ(Ctx.video_disable, 1);
  EXPECT_EQ(Ctx.audio_disable, 1);
  EXPECT_EQ(Ctx.data_disable, 1);
  EXPECT_EQ(Ctx.shortest, 1);
}

struct TTimeCase {
  const char* Text;
  int64_t Micro;
};

// Input -ss accepts plain seconds, h:mm:ss.frac, a unit suffix and a sign, stored in microseconds:
// "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5 s, which gives 3723500000.
TEST_F(ParserTest, DurationForms) {
  const TTimeCase cases[] = {{"12.5", 12500000},
                             {"1:02:03.5", 3723500000},
                             {"90", 90000000},
                             {"500ms", 500000},
                             {"-2", -2000000}};
  for (const TTimeCase& c : cases) {
    Reset();
    ASSERT_EQ(ParseIn(std::string("-ss ") + c.Text), 0) << c.Text;
    EXPECT_EQ(Ctx.start_time, c.Micro) << c.Text;
  }
}

struct TConversionCase {
  const char* Options;
  const char* Message;
};

// A value that fails to convert throws FFmpegException with halt on and off alike, and the same
// text is kept as LastErrMsg; "ar:a" shows the option named with its specifier.
TEST_F(ParserTest, ConversionErrorsRaiseWhateverTheHaltFlag) {
  const TConversionCase cases[] = {
      {"-ss abc", "Invalid duration specification for \"ss\": \"abc\""},
      {"-vol 25x", "Expected integer for \"vol\" but found \"25x\""},
      {"-ar:a 44k1", "Expected integer for \"ar:a\" but found \"44k1\""},
      {"-fs 1e9", "Expected int64 for \"fs\" but found \"1e9\""},
      {"-muxdelay x", "Expected float for \"muxdelay\" but found \"x\""},
      {"-q:v high", "Expected double for \"q:v\" but found \"high\""},
  };
  // The halt flag is set before each Reset so that each case runs under the mode being tested.
  for (bool halt : {true, false}) {
    for (const TConversionCase& c : cases) {
      Engine.SetHaltOnInvalidOption(halt);
      Reset();
      try {
        ParseOut(c.Options);
        ADD_FAILURE() << c.Options << " did not raise";
      } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), c.Message);
        EXPECT_EQ(Engine.LastErrMsg(), c.Message);
      }
    }
  }
  // A refused value leaves no half-made entry behind.
  EXPECT_EQ(Ctx.nb_qscale, 0);
}

// A trailing -t with no argument is not thrown: it returns EINVAL and logs the error.
TEST_F(ParserTest, TrailingOptionWithoutArgument) {
  EXPECT_EQ(ParseOut("-t"), AVERROR(EINVAL));
  EXPECT_TRUE(Logged(llError, "Missing argument for option \"t\"."));
  EXPECT_NE(Engine.LastErrMsg().find("Missing argument for option \"t\""), std::string::npos);
}

TEST_F(ParserTest, HaltOffLogsAndSkips) {
  Engine.SetHaltOnInvalidOption(false);
  // With halt off each bad piece is logged and skipped while the valid ones apply: "bar" is a
  // stray word of its own, -itsoffset is refused on an output so input_ts_offset stays 0, and the
  // trailing -to has no argument.
  EXPECT_EQ(ParseOut("-foo bar -t 30 -benchmark -itsoffset 2 -ss 1 -to"), 0);
  EXPECT_TRUE(Logged(llError, "Unrecognized option \"foo\""));
  EXPECT_TRUE(Logged(llError, "Invalid option \"bar\" found while parsing options, ignore"));
  EXPECT_TRUE(Logged(llError, "options \"benchmark\" not supported"));
  EXPECT_TRUE(Logged(llError, "cannot be applied to output file"));
  EXPECT_TRUE(Logged(llError, "Missing argument for option \"to\""));
  EXPECT_EQ(Ctx.recording_time, 30000000);
  EXPECT_EQ(Ctx.start_time, 1000000);
  EXPECT_EQ(Ctx.input_ts_offset, 0);
}

struct THaltCase {
  const char* Options;
  int Result;
  const char* Reason;  // start of FLastErrMsg
};

// With halt on the first error ends the parse with its code, so the -t 30 after it is never
// applied; LastErrMsg starts with the reason and ends with ErrorText of that code.
TEST_F(ParserTest, HaltOnStopsAtTheFirstError) {
  const THaltCase cases[] = {
      {"-foo bar -t 30", AVERROR_OPTION_NOT_FOUND, "Unrecognized option \"foo\"."},
      {"stray -t 30", AVERROR(EINVAL), "Failed to parse options on \"stray\""},
      {"- -t 30", AVERROR(EINVAL), "Failed to parse options on \"-\""},
      {"\"\" -t 30", AVERROR(EINVAL), "Failed to parse options\r\n"},
      {"-benchmark -t 30", AVERROR(EINVAL), "options \"benchmark\" not supported\r\n"},
      {"-itsoffset 2 -t 30", AVERROR(EINVAL),
       "Option itsoffset (set the input ts offset) cannot be applied to output file out.mkv -- "
       "you are trying to apply an input option to an output file or vice versa. Move this option "
       "before the file it belongs to."},
  };
  for (const THaltCase& c : cases) {
    Reset();
    EXPECT_EQ(ParseOut(c.Options), c.Result) << c.Options;
    EXPECT_EQ(Engine.LastErrMsg().rfind(c.Reason, 0), 0u) << Engine.LastErrMsg();
    // The tail of LastErrMsg must equal ErrorText("", code), the text for the returned code.
    EXPECT_EQ(
        Engine.LastErrMsg().substr(Engine.LastErrMsg().size() - ErrorText("", c.Result).size()),
        ErrorText("", c.Result));
    EXPECT_EQ(Ctx.recording_time, INT64_MAX) << c.Options;
  }
}

TEST_F(ParserTest, UnknownOptionMessageEndsWithOptionNotFound) {
  EXPECT_EQ(ParseOut("-foo bar"), AVERROR_OPTION_NOT_FOUND);
  const std::string& msg = Engine.LastErrMsg();
  // Guards the substr below; "Option not found" is 16 characters long.
  ASSERT_GE(msg.size(), 16u);
  EXPECT_EQ(msg.substr(msg.size() - 16), "Option not found");
}

TEST_F(ParserTest, QuotedMetadataValueIsOneArgument) {
  // The quoted value with a space stays one argument; TextList shows "spec=value", and here the
  // value is itself "title=My clip".
  ASSERT_EQ(ParseOut("-metadata \"title=My clip\" -metadata:s:a:0 language=fre"), 0);
  EXPECT_EQ(TextList(Ctx.metadata, Ctx.nb_metadata),
            (std::vector<std::string>{"=title=My clip", "s:a:0=language=fre"}));
}

TEST_F(ParserTest, InputOptionsOnAnInput) {
  // -noaccurate_seek writes 0, while -itsscale:v and -autorotate go into per-stream lists that
  // keep their specifier.
  ASSERT_EQ(
      ParseIn("-itsoffset 2 -re -noaccurate_seek -stream_loop 3 -itsscale:v 0.5 -autorotate 0"), 0);
  EXPECT_EQ(Ctx.input_ts_offset, 2000000);
  EXPECT_EQ(Ctx.rate_emu, 1);
  EXPECT_EQ(Ctx.accurate_seek, 0);
  EXPECT_EQ(Ctx.loop, 3);
  ASSERT_EQ(Ctx.nb_ts_scale, 1);
  EXPECT_STREQ(Ctx.ts_scale[0].specifier, "v");
  EXPECT_DOUBLE_EQ(Ctx.ts_scale[0].u.dbl, 0.5);
  ASSERT_EQ(Ctx.nb_autorotate, 1);
  EXPECT_EQ(Ctx.autorotate[0].u.i, 0);
}

TEST_F(ParserTest, OutputOnlyOptionInAnInputString) {
  // An output-only row in an input string returns EINVAL and names the input file.
  EXPECT_EQ(ParseIn("-shortest"), AVERROR(EINVAL));
  EXPECT_NE(Engine.LastErrMsg().find("cannot be applied to input file in.mkv"), std::string::npos);
}

TEST_F(ParserTest, PresetsLoseToTableOptionsAndWinLibraryKeys) {
  // The preset text skips the blank line, the "#" line and the spaces around "preset=slow"; its
  // crf=20 beats the command line's 22, while its vcodec entry lands before -c:v, so libx264 wins
  // for video; g keeps the command line's 50.
  ASSERT_EQ(ParseOut("-crf 22 -c:v libx264 -g 50",
                     "crf=20\r\nvcodec=mpeg4\r\n# note\r\n\r\n  preset=slow  "),
            0);
  EXPECT_EQ(CodecOpt("crf"), "20");
  EXPECT_EQ(CodecOpt("g"), "50");
  EXPECT_EQ(CodecOpt("preset"), "slow");
  EXPECT_EQ(TextList(Ctx.codec_names, Ctx.nb_codec_names),
            (std::vector<std::string>{"v=mpeg4", "v=libx264"}));

  // The later entry wins for a video stream.
  AVFormatContext* s = avformat_alloc_context();
  AVStream* st = avformat_new_stream(s, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  const char* name = nullptr;
  // Both codec entries match a video stream, and MatchPerStream returns the later one.
  EXPECT_TRUE(Engine.MatchPerStream(s, st, Ctx.codec_names, Ctx.nb_codec_names, name));
  EXPECT_STREQ(name, "libx264");
  avformat_free_context(s);
}

TEST_F(ParserTest, PresetsOnlyWhenTheStringIsEmpty) {
  // With an empty option string, both entries of the preset text are applied.
  ASSERT_EQ(ParseOut("", "acodec=aac<CRLF>b:a=96k"), 0);
  EXPECT_EQ(TextList(Ctx.codec_names, Ctx.nb_codec_names), (std::vector<std::string>{"a=aac"}));
  EXPECT_EQ(CodecOpt("b:a"), "96k");
}

TEST_F(ParserTest, PresetErrors) {
  // A line without "=" gives EINVAL, naming the line.
  EXPECT_EQ(ParseOut("", "crf=20\nnoequals"), AVERROR(EINVAL));
  EXPECT_NE(Engine.LastErrMsg().find("Invalid syntax: \"noequals\""), std::string::npos);

  Reset();
  // An unknown key gives AVERROR_OPTION_NOT_FOUND, and the message shows how the line was split
  // into key and value.
  EXPECT_EQ(ParseOut("", "nosuchoption=1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_NE(
      Engine.LastErrMsg().find(
          "Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\""),
      std::string::npos);

  Reset();
  // With halt off, the bad lines are skipped and the valid crf=21 still applies.
  Engine.SetHaltOnInvalidOption(false);
  EXPECT_EQ(ParseOut("", "=x\nnosuchoption=1\ncrf=21"), 0);
  EXPECT_EQ(CodecOpt("crf"), "21");
}

TEST_F(ParserTest, PresetScalerOptionsReachTheFile) {
  // A scaler option from the preset text lands in sws_dict, as it does from the command line.
  ASSERT_EQ(ParseOut("", "sws_flags=neighbor"), 0);
  const AVDictionaryEntry* e = av_dict_get(Ctx.group->sws_dict, "sws_flags", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "neighbor");
}

TEST_F(ParserTest, GlobalRowsWriteEngineFields) {
  // -nostats after -stats leaves print_stats at 0; the other rows each write one engine field.
  ASSERT_EQ(
      ParseOut("-y -async 1 -adrift_threshold 0.5 -vol 512 -copyts -copytb 1 "
               "-dts_delta_threshold 3 -max_error_rate 0.25 -stats -nostats -deinterlace "
               "-bits_per_raw_sample 10 -frame_drop_threshold 1.5 -ignore_unknown -copy_unknown"),
      0);
  EXPECT_EQ(Engine.Ffile_overwrite, 1);
  EXPECT_EQ(Engine.Faudio_sync_method, 1);
  EXPECT_FLOAT_EQ(Engine.Faudio_drift_threshold, 0.5f);
  EXPECT_EQ(Engine.Faudio_volume, 512);
  EXPECT_EQ(Engine.Fcopy_ts, 1);
  EXPECT_EQ(Engine.Fcopy_tb, 1);
  EXPECT_FLOAT_EQ(Engine.Fdts_delta_threshold, 3.0f);
  EXPECT_FLOAT_EQ(Engine.Fmax_error_rate, 0.25f);
  EXPECT_EQ(Engine.Fprint_stats, 0);
  EXPECT_EQ(Engine.Fdo_deinterlace, 1);
  EXPECT_EQ(Engine.Fframe_bits_per_raw_sample, 10);
  EXPECT_FLOAT_EQ(Engine.Fframe_drop_threshold, 1.5f);
  EXPECT_EQ(Engine.Fignore_unknown_streams, 1);
  EXPECT_EQ(Engine.Fcopy_unknown_streams, 1);
}

struct TLogLevelCase {
  const char* Arg;
  TLogLevel Level;
};

TEST_F(ParserTest, LogLevelNamesAndNumbers) {
  // Numbers between named levels fall to the level below: 7 lies between panic (0) and fatal (8)
  // so it gives panic, 99 is above trace (56) so it gives trace, and -100 is below quiet (-8) so
  // it gives quiet; "repeat+info" gives info.
  const TLogLevelCase cases[] = {
      {"debug", llDebug}, {"48", llDebug},   {"quiet", llQuiet},      {"-8", llQuiet},
      {"0", llPanic},     {"7", llPanic},    {"16", llError},         {"56", llTrace},
      {"99", llTrace},    {"-100", llQuiet}, {"repeat+info", llInfo}, {"warning", llWarning}};
  for (const TLogLevelCase& c : cases) {
    // The level is set back to debug before each case, so one case's result does not carry into
    // the next.
    FFLogger().SetLogLevel(llDebug);
    Reset();
    EXPECT_EQ(ParseOut(std::string("-loglevel ") + c.Arg), 0) << c.Arg;
    EXPECT_EQ(FFLogger().LogLevel(), c.Level) << c.Arg;
  }
  FFLogger().SetLogLevel(llDebug);
  Reset();
  EXPECT_EQ(ParseOut("-v verbose"), 0);
  EXPECT_EQ(FFLogger().LogLevel(), llVerbose);
  // "-v verbose" sets the level and leaves the skip-repeated flag set; a "repeat" value then
  // clears it.
  EXPECT_EQ(FFLogger().LogFlags() & AV_LOG_SKIP_REPEATED, AV_LOG_SKIP_REPEATED);
  EXPECT_EQ(Engine.SetLogLevelOption("repeat"), 0);
  EXPECT_EQ(FFLogger().LogFlags() & AV_LOG_SKIP_REPEATED, 0);
}

TEST_F(ParserTest, LogLevelScanHappensBeforeTheParse) {
  FFLogger().SetLogLevel(llInfo);
  // The debug lines of the parse itself are already written at the new level.
  ASSERT_EQ(ParseOut("-t 1 -loglevel debug"), 0);
  EXPECT_TRUE(Logged(llDebug, "Parsing the options."));
}

TEST_F(ParserTest, InvalidLogLevelListsTheNames) {
  EXPECT_EQ(ParseOut("-loglevel loud"), AVERROR(EINVAL));
  // LastErrMsg lists each level name on a CRLF-ended line, while the logged message uses "\n".
  EXPECT_EQ(Engine.LastErrMsg().rfind(
                "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n"
                "\"panic\"\r\n\"fatal\"\r\n\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n"
                "\"debug\"\r\n\"trace\"\r\n",
                0),
            0u);
  EXPECT_TRUE(Logged(llError, "Possible levels are numbers or:\n\"quiet\"\n"));
}

TEST_F(ParserTest, DecimalRowsUnderACommaLocale) {
  struct TCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // locale::global returns the previous global locale, which is restored once the parse is done.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  int ret = -1;
  // catch(...) makes sure the locale is restored before any assertion can leave the test.
  try {
    ret = ParseOut("-TimeStart 12,5 -TimeLength 7.25 -muxdelay 0,5 -muxpreload 0.25");
  } catch (...) {
  }
  std::locale::global(saved);
  ASSERT_EQ(ret, 0);
  // TimeStart "12,5" and TimeLength "7.25" are both read in spite of the comma locale, into
  // microseconds: 12500000 and 7250000.
  EXPECT_EQ(Ctx.start_time, 12500000);
  EXPECT_EQ(Ctx.recording_time, 7250000);
  EXPECT_FLOAT_EQ(Ctx.mux_max_delay, 0.5f);
  EXPECT_FLOAT_EQ(Ctx.mux_preload, 0.25f);
}

}  // namespace
