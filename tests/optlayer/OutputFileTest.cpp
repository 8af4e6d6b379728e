// Opening output files: stream choice, maps, output streams and their options, presets,
// metadata, programs, attachments, join mode, errors and rollback.
#include <filesystem>
#include <fstream>
#include <regex>

#include "OptLayerFixture.h"
#include "SmallMkv.h"
#include "options_parsing/OutputReplacement.h"

namespace {

// Adds output-specific helpers to the shared option-layer fixture: a compact text form of the
// output streams, the encoder a container would pick by default, and a check that no output
// records remain after a failed open.
class OutputFileTest : public OptLayerTest {
 protected:
  // "video@0 audio@2": media type and source input stream of each output stream.
  std::string Streams() {
    // Produces the type and global input-stream index of every output stream in order,
    // space-separated. A stream fed from a complex filter graph shows its source index as -1, and
    // an attachment would show -1 as well.
    std::string out;
    for (int i = 0; i < Engine.Fnb_output_streams; i++) {
      if (!out.empty()) out += " ";
      out += av_get_media_type_string(Ost(i)->st->codecpar->codec_type);
      out += "@" + std::to_string(Ost(i)->source_index);
    }
    return out;
  }
  static std::string DefaultEncoder(const char* AFile, AVMediaType AType) {
    const AVOutputFormat* f = av_guess_format(nullptr, AFile, nullptr);
    const AVCodec* c = avcodec_find_encoder(av_guess_codec(f, nullptr, AFile, nullptr, AType));
    return c ? c->name : "<none>";
  }
  // After a failed open, the engine must have dropped every output file and output stream record
  // it had started for that open.
  void ExpectNoOutputRecords() {
    EXPECT_EQ(Engine.Fnb_output_files, 0);
    EXPECT_EQ(Engine.Fnb_output_streams, 0);
  }
};

// The second input has the larger frame and six channels, so both of its streams win over the
// first input's. Input streams are numbered across all files, so input 1's streams are 2 and 3.
TEST_F(OutputFileTest, AutomaticChoiceTakesTheBestStreamOfEachKind) {
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 1, 2)), 0) << Engine.FLastErrMsg;
  // OpenIn returns the index of the new input file, so the second open yields 1.
  ASSERT_EQ(OpenIn(Clip("mkv", 320, 240, 1, 6)), 1) << Engine.FLastErrMsg;
  const std::string out = OutPath("auto.mkv");
  ASSERT_EQ(OpenOut(out), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(Streams(), "video@2 audio@3");

  const TOutputFile* of = Engine.Foutput_files[0];
  // ost_index is the position of this file's first stream in Foutput_streams.
  EXPECT_EQ(of->ost_index, 0);
  // A non-null pb shows that the muxer's I/O context was opened while the output file was being
  // opened, not later.
  EXPECT_NE(of->ctx->pb, nullptr);  // opened for writing
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ost(i)->file_index, 0);
    EXPECT_EQ(Ost(i)->index, i);
    EXPECT_EQ(Ost(i)->encoding_needed, 1);
    EXPECT_EQ(Ost(i)->stream_copy, 0);
    // Each encoded stream syncs to the input stream it was taken from.
    EXPECT_EQ(Ost(i)->sync_ist, Ist(Ost(i)->source_index));
  }
  EXPECT_EQ(EncName(Ost(0)), DefaultEncoder("x.mkv", AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(EncName(Ost(1)), DefaultEncoder("x.mkv", AVMEDIA_TYPE_AUDIO));
  // With no -vf or -af, video and audio get the pass-through filters "null" and "anull" as their
  // simple graph description.
  EXPECT_EQ(Ost(0)->avfilter, "null");
  EXPECT_EQ(Ost(1)->avfilter, "anull");
  // Only the chosen inputs are read and decoded.
  const int decoding[4] = {0, 0, DECODING_FOR_OST, DECODING_FOR_OST};
  const int discard[4] = {1, 1, 0, 0};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ist(i)->decoding_needed, decoding[i]);
    EXPECT_EQ(Ist(i)->discard, discard[i]);
    EXPECT_EQ(Ist(i)->st->discard, discard[i] ? AVDISCARD_ALL : AVDISCARD_NONE);
  }
}

// The main clip's two AAC streams are both stereo, so they score the same and the first one,
// global index 1, is kept.
TEST_F(OutputFileTest, EqualScoresKeepTheEarlierStream) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("equal.mkv")), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(Streams(), "video@0 audio@1");
}

TEST_F(OutputFileTest, StreamKindsByOptionsAndFormat) {
  struct TCase {
    const char* Name;
    const char* Options;
    const char* Expected;
  };
  // Each case starts from a fresh input 0, so in the main clip 0 is video, 1 the first audio and 2
  // the second audio. "-map -0:a:0" removes a stream that an earlier "-map 0" added, and explicit
  // maps keep their order, as in case g.
  const TCase cases[] = {
      {"a.mkv", "-vn", "audio@1"},
      {"b.mkv", "-an", "video@0"},
      {"c.mkv", "-sn -dn", "video@0 audio@1"},
      {"d.wav", "", "audio@1"},  // no default video codec
      {"e.mkv", "-map 0:a:1", "audio@2"},
      {"f.mkv", "-map 0 -map -0:a:0", "video@0 audio@2"},
      {"g.mkv", "-map 0:a:1 -map 0:v", "audio@2 video@0"},
      {"h.mkv", "-map 0 -an", "video@0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    // Dropping all records between cases makes every case see exactly one input file and a first
    // output file.
    Engine.ReleaseTaskRecords();
    ASSERT_EQ(OpenIn(Mp4Clip()), 0);
    ASSERT_EQ(OpenOut(OutPath(c.Name), c.Options), 0) << Engine.FLastErrMsg;
    EXPECT_EQ(Streams(), c.Expected);
  }
}

TEST_F(OutputFileTest, PerStreamOptionsOfEncodedStreams) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // The -vf value is quoted because it contains a comma. "-streamid 1:33" addresses output stream
  // 1, and the per-type suffixes (:v, :a) route each option to the right stream.
  ASSERT_EQ(OpenOut(OutPath("opts.mkv"),
                    "-c:v mpeg4 -b:v 1500k -s 640x360 -r 30 -aspect 16:9 -c:a mp2 -ac 1 -ar 22050 "
                    "-b:a 96k -vf \"scale=320:240,hflip\" -tag:v DIVX -q:v 3 -frames:v 100 "
                    "-streamid 1:33 -disposition:a default -copypriorss:a 1"),
            0)
      << Engine.FLastErrMsg;
  ASSERT_EQ(Engine.Fnb_output_streams, 2);
  const TOutputStream* v = Ost(0);
  const TOutputStream* a = Ost(1);
  EXPECT_EQ(EncName(v), "mpeg4");
  EXPECT_EQ(EncName(a), "mp2");
  EXPECT_EQ(Dict(v->encoder_opts, "b"), "1500k");
  EXPECT_EQ(Dict(a->encoder_opts, "b"), "96k");
  // The encoder size comes from -s, not from the -vf scale, which only becomes part of the filter
  // description.
  EXPECT_EQ(v->enc_ctx->width, 640);
  EXPECT_EQ(v->enc_ctx->height, 360);
  EXPECT_EQ(v->frame_rate.num, 30);
  EXPECT_EQ(v->frame_rate.den, 1);
  EXPECT_EQ(v->frame_aspect_ratio.num, 16);
  EXPECT_EQ(v->frame_aspect_ratio.den, 9);
  EXPECT_EQ(v->avfilter, "scale=320:240,hflip");
  EXPECT_EQ(v->st->codecpar->codec_tag, MKTAG('D', 'I', 'V', 'X'));
  EXPECT_EQ(v->enc_ctx->codec_tag, MKTAG('D', 'I', 'V', 'X'));
  EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
  // "-q:v 3" turns on fixed-quality mode, and the quality is stored in lambda units: 3 times the
  // library's factor of 118 gives 354.
  EXPECT_EQ(v->enc_ctx->global_quality, 354);
  EXPECT_EQ(v->max_frames, 100);
  // INT64_MAX marks a stream with no frame limit, since only video got -frames:v.
  EXPECT_EQ(a->max_frames, INT64_MAX);
  EXPECT_EQ(a->enc_ctx->ch_layout.nb_channels, 1);
  EXPECT_EQ(a->enc_ctx->sample_rate, 22050);
  EXPECT_EQ(a->avfilter, "anull");
  // The id given by -streamid lands on the muxer stream of output stream 1, the audio.
  EXPECT_EQ(a->st->id, 33);
  EXPECT_EQ(a->disposition, "default");
  EXPECT_EQ(v->disposition, "");
  EXPECT_EQ(a->copy_prior_start, 1);
  // -1 is the unset value left on the stream that got no -copypriorss.
  EXPECT_EQ(v->copy_prior_start, -1);
  EXPECT_EQ(v->st->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(a->st->codecpar->codec_id, AV_CODEC_ID_MP2);
}

// "-c copy" with "-map 0" copies all three streams. None of them has an encoder or decoding, but
// each still has an encoder context, and none of the inputs is discarded.
TEST_F(OutputFileTest, StreamCopyTakesPacketsUndecoded) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("copy.mkv"), "-c copy -map 0"), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(Engine.Fnb_output_streams, 3);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ost(i)->stream_copy, 1);
    EXPECT_EQ(Ost(i)->enc, nullptr);
    // Stream copy still allocates an encoder context, used to carry codec parameters.
    EXPECT_NE(Ost(i)->enc_ctx, nullptr);
    EXPECT_EQ(Ost(i)->encoding_needed, 0);
    EXPECT_EQ(Ist(i)->decoding_needed, 0);
    EXPECT_EQ(Ist(i)->discard, 0);
  }
}

// A plain -frames applies to every stream. The warning about non-video streams must appear once
// per output, even though two audio streams get it.
TEST_F(OutputFileTest, UnspecificFramesWarnsOnceForNonVideo) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("frames.mkv"), "-map 0 -frames 10"), 0) << Engine.FLastErrMsg;
  int count = 0;
  for (const TLogLine& l : Lines)
    if (l.Msg.find("Applying unspecific -frames to non video streams") != std::string::npos)
      count++;
  EXPECT_EQ(count, 1);
  // Ost(2) is the second audio stream, which still receives the limit.
  EXPECT_EQ(Ost(2)->max_frames, 10);
}

// The rate-control override "0,10,2" is parsed as a start frame, an end frame and a qscale;
// -passlogfile sets the prefix of the statistics files.
TEST_F(OutputFileTest, TwoPassLogFiles) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  const std::string prefix = OutPath("stats");
  ASSERT_EQ(OpenOut(OutPath("pass1.mkv"),
                    "-c:v mpeg4 -pass 1 -passlogfile " + prefix + " -rc_override 0,10,2"),
            0)
      << Engine.FLastErrMsg;
  const TOutputStream* v = Ost(0);
  EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_PASS1);
  EXPECT_EQ(Dict(v->encoder_opts, "flags"), "+pass1");
  ASSERT_NE(v->logfile, nullptr);
  // Pass one must have created this log file on disk while the output was being opened.
  EXPECT_TRUE(std::filesystem::exists(prefix + "-1.log"));  // one rate-control entry
  ASSERT_EQ(v->enc_ctx->rc_override_count, 1);
  EXPECT_EQ(v->enc_ctx->rc_override[0].end_frame, 10);
  EXPECT_EQ(v->enc_ctx->rc_override[0].qscale, 2);

  Engine.ReleaseTaskRecords();
  // Pass two reads prefix-0.log whole into the encoder's stats_in, so the fixture writes that
  // exact file first.
  MediaFixtures::WriteFile(prefix + "-0.log", "pass one statistics");
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("pass2.mkv"), "-c:v mpeg4 -pass 2 -passlogfile " + prefix), 0)
      << Engine.FLastErrMsg;
  ASSERT_NE(Ost(0)->enc_ctx->stats_in, nullptr);
  EXPECT_STREQ(Ost(0)->enc_ctx->stats_in, "pass one statistics");

  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // With no statistics file present, pass two raises a fatal error that names the full path it
  // tried.
  const std::string missing = OutPath("nostats");
  EXPECT_EQ(FatalOf([&] {
              return OpenOut(OutPath("pass3.mkv"), "-c:v mpeg4 -pass 2 -passlogfile " + missing);
            }),
            "Error reading log file \"" + missing + "-0.log\" for pass-2 encoding");
}

// A target preset picks the muxer, adds muxer options to the file's opts dictionary, and fills in
// encoder, size, pixel format, rate and bitrate options for each stream.
TEST_F(OutputFileTest, TargetPresetsExpandIntoStreamsAndMuxerOptions) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("dvd.mpg"), "-target pal-dvd"), 0) << Engine.FLastErrMsg;
  const TOutputFile* of = Engine.Foutput_files[0];
  EXPECT_STREQ(of->ctx->oformat->name, "dvd");
  EXPECT_EQ(Dict(of->opts, "packetsize"), "2048");
  EXPECT_EQ(Dict(of->opts, "muxrate"), "10080000");
  ASSERT_EQ(Streams(), "video@0 audio@1");
  const TOutputStream* v = Ost(0);
  const TOutputStream* a = Ost(1);
  EXPECT_EQ(EncName(v), "mpeg2video");
  EXPECT_EQ(v->enc_ctx->width, 720);
  EXPECT_EQ(v->enc_ctx->height, 576);
  EXPECT_EQ(v->enc_ctx->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v->frame_rate.num, 25);
  EXPECT_EQ(v->frame_rate.den, 1);
  EXPECT_EQ(Dict(v->encoder_opts, "g"), "15");
  EXPECT_EQ(Dict(v->encoder_opts, "b"), "6000000");
  EXPECT_EQ(Dict(v->encoder_opts, "maxrate"), "9000000");
  EXPECT_EQ(Dict(v->encoder_opts, "bufsize"), "1835008");
  EXPECT_EQ(EncName(a), "ac3");
  EXPECT_EQ(Dict(a->encoder_opts, "b"), "448000");
  EXPECT_EQ(a->enc_ctx->sample_rate, 48000);
}

// The preset sets only values the user left unset: "-b:v 900k" given before -target survives. The
// NTSC norm gives 30000/1001 fps at 352x240.
TEST_F(OutputFileTest, TargetNtscVcdAndExplicitValues) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("vcd.mpg"), "-b:v 900k -target ntsc-vcd"), 0) << Engine.FLastErrMsg;
  const TOutputFile* of = Engine.Foutput_files[0];
  EXPECT_STREQ(of->ctx->oformat->name, "vcd");
  EXPECT_EQ(Dict(of->opts, "preload"), "440000");
  const TOutputStream* v = Ost(0);
  EXPECT_EQ(EncName(v), "mpeg1video");
  EXPECT_EQ(v->enc_ctx->width, 352);
  EXPECT_EQ(v->enc_ctx->height, 240);
  EXPECT_EQ(v->frame_rate.num, 30000);
  EXPECT_EQ(v->frame_rate.den, 1001);
  EXPECT_EQ(Dict(v->encoder_opts, "g"), "18");
  EXPECT_EQ(Dict(v->encoder_opts, "b"), "900k");  // the user's value stays
  EXPECT_EQ(EncName(Ost(1)), "mp2");
  EXPECT_EQ(Ost(1)->enc_ctx->ch_layout.nb_channels, 2);
  EXPECT_EQ(Ost(1)->enc_ctx->sample_rate, 44100);
}

// "vcd" names no norm, so it is taken from the input's 25 fps. The info log says PAL, and the PAL
// VCD height is 288.
TEST_F(OutputFileTest, TargetNormGuessedFromThe25FpsInput) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("guess.mpg"), "-target vcd"), 0) << Engine.FLastErrMsg;
  EXPECT_TRUE(Logged(llInfo, "Assuming PAL for target."));
  EXPECT_EQ(Ost(0)->enc_ctx->height, 288);
}

// Times are in microseconds. Given both, -t wins with 30 s, and it also sets the muxer duration
// and the engine's FOutputDuration.
TEST_F(OutputFileTest, TimeLimits) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("t1.mkv"), "-t 30 -to 40"), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(Engine.Foutput_files[0]->recording_time, 30000000);
  EXPECT_EQ(Engine.Foutput_files[0]->ctx->duration, 30000000);
  EXPECT_TRUE(Logged(llWarning, "-t and -to cannot be used together; using -t."));
  EXPECT_EQ(Engine.FOutputDuration, 30000000);

  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("t2.mkv"), "-ss 10 -to 40"), 0) << Engine.FLastErrMsg;
  // -to is an end point, so -ss 10 -to 40 records 40 - 10 = 30 s starting at 10 s.
  EXPECT_EQ(Engine.Foutput_files[0]->recording_time, 30000000);
  EXPECT_EQ(Engine.Foutput_files[0]->start_time, 10000000);

  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // An end before the start is a returned error, not a fatal one, and the half-built output is
  // removed.
  EXPECT_EQ(OpenOut(OutPath("t3.mkv"), "-ss 50 -to 40"), -1);
  EXPECT_EQ(Engine.FLastErrMsg, "-to value smaller than -ss; aborting.");
  ExpectNoOutputRecords();
}

// Each of these options makes the open throw FFmpegException. The test then checks that no records
// remain and that the output file was never left on disk.
TEST_F(OutputFileTest, FatalErrorsRemoveTheOutput) {
  struct TCase {
    const char* Options;
    std::string Message;
  };
  const TCase cases[] = {
      {"-c:v nosuch", "Unknown encoder \"nosuch\""},
      {"-c:a libx264", "Invalid encoder type \"libx264\""},
      {"-map 0:s",
       "Stream map \"0:s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the "
       "map."},
      {"-c:v copy -vf scale=320:240",
       "Filtergraph \"scale=320:240\" was defined for video output stream 0:0 but codec copy was "
       "selected.\r\nFiltering and streamcopy cannot be used together."},
      {"-s 12", "Invalid frame size: 12."},
      {"-aspect 0:1", "Invalid aspect ratio: 0:1"},
      {"-pix_fmt nosuch", "Unknown pixel format requested: nosuch."},
      {"-sample_fmt nosuch", "Invalid sample format \"nosuch\""},
      {"-bsf:v nosuch", "Unknown bitstream filter \"nosuch\""},
      {"-intra_matrix 1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
  };
  const std::string out = OutPath("fatal.mkv");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    Engine.ReleaseTaskRecords();
    ASSERT_EQ(OpenIn(Mp4Clip()), 0);
    const std::string got = FatalOf([&] { return OpenOut(out, c.Options); });
    EXPECT_EQ(got, c.Message);
    // A prefix test: if the open returned instead of throwing, the message check above has already
    // failed, so the rollback checks are skipped.
    if (got.rfind("<result", 0) == 0) continue;
    ExpectNoOutputRecords();
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// These failures come back as -1 with the text in FLastErrMsg, not as exceptions. The "-g 12" case
// is the control: an encoder option that goes unused only warns, while a decoding-only option
// fails the open.
TEST_F(OutputFileTest, ReturnedErrors) {
  const std::string plain = OutPath("plain.txt");
  MediaFixtures::WriteFile(plain, "x");
  struct TCase {
    std::string File;
    const char* Options;
    std::string Message;
  };
  const TCase cases[] = {
      {OutPath("nosuchdir/out.mkv"), "",
       OutPath("nosuchdir/out.mkv") + ": No such file or directory"},
      {plain + "/out.mkv", "", plain + "/out.mkv: Not a directory"},
      {OutPath("nostream.mkv"), "-map 0:s?", "Output file #0 does not contain any stream"},
      {OutPath("x.nosuchext"), "",
       OutPath("x.nosuchext") + ": Invalid argument / Invalid data found when processing input"},
      {OutPath("label.mkv"), "-map [nolabel]",
       "Output with label \"nolabel\" does not exist in any defined filter graph, or was already "
       "used elsewhere."},
      {OutPath("meta.mkv"), "-metadata title", "No \"=\" character in metadata string title."},
      {OutPath("meta2.mkv"), "-metadata:x title=a", "Invalid metadata type x."},
      {OutPath("meta3.mkv"), "-metadata:sv title=a", "Invalid metadata specifier sv."},
      {OutPath("meta4.mkv"), "-metadata:c:3 title=a",
       "Invalid chapter index 3 in metadata specifier."},
      {OutPath("map1.mkv"), "-map_metadata 5",
       "Invalid input file index 5 while processing metadata maps"},
      {OutPath("map2.mkv"), "-map_metadata 0:s:s",
       "Stream specifier s does not match  any streams."},
      {OutPath("chap.mkv"), "-map_chapters 3", "Invalid input file index 3 in chapter mapping."},
      {OutPath("prog.ts"), "-program foo", "program string is empty."},
      {OutPath("prog2.ts"), "-program bar=1", "Unknown program key bar."},
      {OutPath("att.mkv"), "-attach /nonexistent/font.ttf",
       "Could not open attachment file /nonexistent/font.ttf."},
      {OutPath("enc.mkv"), "-g 12 -map 0:a", "<ok>"},
      {OutPath("dec.mkv"), "-skip_frame all -map 0:a",
       "Codec AVOption skip_frame (skip decoding for the selected frames) specified for output "
       "file #0 (" +
           OutPath("dec.mkv") + ") is not an encoding option."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    Engine.ReleaseTaskRecords();
    ASSERT_EQ(OpenIn(Mp4Clip()), 0);
    // A plain file serves as a fake directory here, which gives the "Not a directory" case.
    const int r = OpenOut(c.File, c.Options);
    if (c.Message == "<ok>") {
      EXPECT_EQ(r, 0) << Engine.FLastErrMsg;
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Engine.FLastErrMsg, c.Message);
    ExpectNoOutputRecords();
    // A file opened before the failure is not left behind empty.
    EXPECT_FALSE(std::filesystem::exists(c.File));
  }
}

// With only audio mapped, a video encoder option is reported as unused with a warning.
// gop_timecode must stay silent even though it is just as unused.
TEST_F(OutputFileTest, UnusedEncodingOptionOnlyWarnsAndGopTimecodeIsQuiet) {
  // A video encoder option with only audio mapped.
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("unused.mkv"), "-map 0:a -g 12 -gop_timecode 00:00:00:00"), 0)
      << Engine.FLastErrMsg;
  EXPECT_TRUE(Logged(llWarning, "Codec AVOption g (set the group of picture (GOP) size)"));
  EXPECT_TRUE(Logged(llWarning, "has not been used for any stream."));
  EXPECT_TRUE(Logged(llWarning, "private option of some encoder"));
  EXPECT_FALSE(Logged(llWarning, "Codec AVOption gop_timecode"));
}

// Opening never truncates an existing file: the muxer writes a hidden temporary file beside it,
// which only a run can put in its place; releasing the records drops it. A new file left empty
// is removed on release.
TEST_F(OutputFileTest, ExistingFileIsKeptAndAnEmptyNewOneRemovedOnRelease) {
  const std::string dir = OutPath("existing");
  std::filesystem::create_directories(dir);
  const std::string out = dir + "/existing.mkv";
  const std::string fresh = dir + "/fresh.mkv";
  MediaFixtures::WriteFile(out, "old contents");
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // OpenOut returns the new output file's index, so the second open is 1.
  ASSERT_EQ(OpenOut(out), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(OpenOut(fresh), 1) << Engine.FLastErrMsg;
  // "old contents" is 12 bytes: opening must not truncate the existing target.
  EXPECT_EQ(std::filesystem::file_size(out), 12u);
  // A target that did not exist is created empty.
  EXPECT_EQ(std::filesystem::file_size(fresh), 0u);
  const TOutputFile* of = Engine.Foutput_files[0];
  EXPECT_EQ(of->target_path, out);
  // The muxer writes to a hidden file in the same directory, named by a dot, the target name and
  // another dot followed by something, while target_path and OutputFileName still report the real
  // target.
  EXPECT_EQ(std::string(of->ctx->url), "file:" + of->temp_path);
  EXPECT_EQ(of->temp_path.rfind(dir + "/.existing.mkv.", 0), 0u) << of->temp_path;
  EXPECT_EQ(std::string(OutputFileName(of)), out);
  EXPECT_EQ(std::string(Engine.Foutput_files[0]->ctx->oformat->name), "matroska");
  Engine.ReleaseTaskRecords();
  EXPECT_EQ(std::filesystem::file_size(out), 12u);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // After release, the empty new file and the hidden temporary file are gone, and the old file is
  // untouched.
  EXPECT_EQ(names, std::vector<std::string>{"existing.mkv"});
}

TEST_F(OutputFileTest, MetadataCopiedAndSetByTheUser) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // "comment=" with an empty value removes the comment copied from the input. "creation_time=now"
  // is replaced by the current time. "-metadata:s:v rotate=90" marks the video stream as having
  // its rotation overridden.
  ASSERT_EQ(OpenOut(OutPath("meta.mkv"),
                    "-metadata comment= -metadata:s:a:0 title=Commentary -metadata:s:v rotate=90 "
                    "-metadata artist=Me -metadata creation_time=now"),
            0)
      << Engine.FLastErrMsg;
  AVFormatContext* oc = Engine.Foutput_files[0]->ctx;
  EXPECT_EQ(Dict(oc->metadata, "title"), "Fixture title");
  EXPECT_EQ(Dict(oc->metadata, "comment"), "<none>");
  EXPECT_EQ(Dict(oc->metadata, "artist"), "Me");
  // The stored time is a date and time in UTC, with an optional offset.
  EXPECT_TRUE(std::regex_match(Dict(oc->metadata, "creation_time"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC([+-]\d\d:\d\d)?)")))
      << Dict(oc->metadata, "creation_time");
  // Input stream metadata such as the language is copied to the output streams automatically.
  EXPECT_EQ(Dict(oc->streams[0]->metadata, "language"), "eng");
  EXPECT_EQ(Dict(oc->streams[1]->metadata, "title"), "Commentary");
  EXPECT_EQ(Dict(oc->streams[0]->metadata, "rotate"), "90");
  EXPECT_EQ(Ost(0)->rotate_overridden, 1);
  EXPECT_EQ(Ost(1)->rotate_overridden, 0);
}

TEST_F(OutputFileTest, MetadataMapsStopOrRedirectTheCopy) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // "-map_metadata -1" stops every automatic copy, global and per stream.
  ASSERT_EQ(OpenOut(OutPath("nometa.mkv"), "-map_metadata -1"), 0) << Engine.FLastErrMsg;
  AVFormatContext* oc = Engine.Foutput_files[0]->ctx;
  EXPECT_EQ(Dict(oc->metadata, "title"), "<none>");
  EXPECT_EQ(Dict(oc->streams[0]->metadata, "language"), "<none>");

  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // With "-map 0" the outputs are video, audio, audio, so s:a:0 is output stream 1. It receives
  // the input's global tags, while the second audio stream stays without a title.
  ASSERT_EQ(OpenOut(OutPath("streammeta.mkv"), "-map 0 -map_metadata:s:a:0 0:g"), 0)
      << Engine.FLastErrMsg;
  oc = Engine.Foutput_files[0]->ctx;
  // Both sides count as mapped by hand: no automatic global or stream copy.
  EXPECT_EQ(Dict(oc->metadata, "title"), "<none>");
  EXPECT_EQ(Dict(oc->streams[1]->metadata, "title"), "Fixture title");
  EXPECT_EQ(Dict(oc->streams[2]->metadata, "title"), "<none>");
  EXPECT_EQ(Dict(oc->streams[0]->metadata, "language"), "<none>");
}

// The generated 3 s file has three 1 s chapters, and the lambda prints each chapter as id,
// start-end in milliseconds and title.
TEST_F(OutputFileTest, ChaptersFollowTheOutputRange) {
  TSmallMkv spec;
  spec.Seconds = 3;
  spec.Chapters = 3;
  const std::string in = OutPath("chapters.mkv");
  ASSERT_TRUE(MakeSmallMkv(in, spec));
  auto chapters = [&]() {
    std::string out;
    const AVFormatContext* oc = Engine.Foutput_files[0]->ctx;
    for (unsigned i = 0; i < oc->nb_chapters; i++) {
      const AVChapter* ch = oc->chapters[i];
      const AVRational ms = {1, 1000};
      out += std::to_string(ch->id) + ":" +
             std::to_string(av_rescale_q(ch->start, ch->time_base, ms)) + "-" +
             std::to_string(av_rescale_q(ch->end, ch->time_base, ms)) + ":" +
             Dict(ch->metadata, "title") + " ";
    }
    return out;
  };
  ASSERT_EQ(OpenIn(in), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(OpenOut(OutPath("ch1.mkv"), "-c:v mpeg4"), 0) << Engine.FLastErrMsg;
  // With no cut, the chapters keep their ids, times and titles.
  EXPECT_EQ(chapters(), "1:0-1000:Chapter 1 2:1000-2000:Chapter 2 3:2000-3000:Chapter 3 ");

  // From 1.5 s for 1 s: the first chapter ends before, the others are cut to the range.
  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(in), 0);
  ASSERT_EQ(OpenOut(OutPath("ch2.mkv"), "-c:v mpeg4 -ss 1.5 -t 1 -metadata:c:0 title=Cut"), 0)
      << Engine.FLastErrMsg;
  // The range is 1.5-2.5 s. Chapter 2, at 1000-2000, is clipped and shifted to 0-500, and chapter
  // 3, at 2000-3000, to 500-1000. "-metadata:c:0" addresses the first output chapter, which is
  // input chapter 2.
  EXPECT_EQ(chapters(), "2:0-500:Cut 3:500-1000:Chapter 3 ");

  // Chapter metadata mapped by hand (here: none) is not copied; -map_chapters -1 drops them.
  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(in), 0);
  ASSERT_EQ(OpenOut(OutPath("ch3.mkv"), "-c:v mpeg4 -map_metadata:c -1"), 0) << Engine.FLastErrMsg;
  // Mapping chapter metadata from -1 counts as a manual map, so the chapters remain but no titles
  // are copied.
  EXPECT_EQ(chapters(), "1:0-1000:<none> 2:1000-2000:<none> 3:2000-3000:<none> ");
  Engine.ReleaseTaskRecords();
  ASSERT_EQ(OpenIn(in), 0);
  ASSERT_EQ(OpenOut(OutPath("ch4.mkv"), "-c:v mpeg4 -map_chapters -1"), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(chapters(), "");
}

// -program builds one program with its number, title and two streams. -muxdelay 0.2 becomes
// max_delay 200000 µs, and -muxpreload 0.5 becomes the muxer option preload=500000.
TEST_F(OutputFileTest, ProgramsAndMuxingDelays) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("prog.ts"),
                    "-c:v mpeg2video -c:a mp2 -program title=Main:program_num=7:st=0:st=1 "
                    "-muxdelay 0.2 -muxpreload 0.5"),
            0)
      << Engine.FLastErrMsg;
  AVFormatContext* oc = Engine.Foutput_files[0]->ctx;
  ASSERT_EQ(oc->nb_programs, 1u);
  EXPECT_EQ(oc->programs[0]->id, 7);
  EXPECT_EQ(Dict(oc->programs[0]->metadata, "title"), "Main");
  EXPECT_EQ(oc->programs[0]->nb_stream_indexes, 2u);
  EXPECT_EQ(oc->max_delay, 200000);
  EXPECT_EQ(Dict(Engine.Foutput_files[0]->opts, "preload"), "500000");
}

// The attachment comes after the two automatically chosen streams, as index 2. It has no source
// input, is already finished, carries the file's 100 bytes as extradata and the base name as its
// filename tag.
TEST_F(OutputFileTest, AttachmentBecomesAStream) {
  const std::string font = OutPath("font.ttf");
  MediaFixtures::WriteFile(font, std::string(100, 'F'));
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("att.mkv"), "-attach " + font), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(Engine.Fnb_output_streams, 3);
  const TOutputStream* ost = Ost(2);
  EXPECT_EQ(ost->st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  EXPECT_EQ(ost->stream_copy, 1);
  EXPECT_EQ(ost->finished, 1);
  EXPECT_EQ(ost->source_index, -1);
  EXPECT_EQ(ost->attachment_filename, font);
  EXPECT_EQ(ost->st->codecpar->extradata_size, 100);
  EXPECT_EQ(Dict(ost->st->metadata, "filename"), "font.ttf");
}

// Opening succeeds with no encoder found for the format's default audio codec. The failure only
// shows up when the stream's simple graph is configured, as EINVAL with an error log.
TEST_F(OutputFileTest, FormatDefaultWithoutEncoderFailsAtGraphConfiguration) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // 3GP's default audio codec (AMR-NB) has no encoder in this library build.
  if (DefaultEncoder("x.3gp", AVMEDIA_TYPE_AUDIO) != "<none>") GTEST_SKIP();
  ASSERT_EQ(OpenOut(OutPath("phone.3gp")), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(Streams(), "video@0 audio@1");
  EXPECT_EQ(Ost(1)->enc, nullptr);
  int ret = 0;
  ConfigureSimple(1, &ret);
  EXPECT_EQ(ret, AVERROR(EINVAL));
  EXPECT_TRUE(Logged(llError, "Encoder (codec amr_nb) not found for output stream #0:1"));
}

// ---------------------------------------------------------------------------------------------
// Join mode

TEST_F(OutputFileTest, JoinPreparesOneGroupPerInput) {
  // Each input has one video and one audio stream; the join open places one group of output
  // streams per input.
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 1)), 0);
  ASSERT_EQ(OpenIn(Clip("mkv", 320, 240, 1)), 1);
  ASSERT_EQ(OpenOut(OutPath("joined.mkv"), "", true), 0) << Engine.FLastErrMsg;
  EXPECT_TRUE(Engine.FJoinMode);
  // Join mode keeps a second output file record for the second group. It shares the muxer context
  // with the first and starts at output stream 2, and its streams reuse the first group's muxer
  // streams and encoder contexts.
  EXPECT_EQ(Engine.Fnb_output_streams_join, 2);
  ASSERT_EQ(Engine.Fnb_output_files, 2);
  EXPECT_EQ(Streams(), "video@0 audio@1 video@2 audio@3");
  EXPECT_EQ(Engine.Foutput_files[1]->ctx, Engine.Foutput_files[0]->ctx);
  EXPECT_EQ(Engine.Foutput_files[1]->ost_index, 2);
  for (int j = 0; j < 2; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Ost(2 + j)->file_index, 1);
    EXPECT_EQ(Ost(2 + j)->st, Ost(j)->st);
    EXPECT_EQ(Ost(2 + j)->enc_ctx, Ost(j)->enc_ctx);
    EXPECT_EQ(Ost(2 + j)->encoding_needed, 1);
    EXPECT_EQ(Ist(2 + j)->decoding_needed, DECODING_FOR_OST);
    EXPECT_EQ(Ist(2 + j)->discard, 0);
  }
  // The output duration covers both groups and must fall within 0.1 s of 4 s.
  EXPECT_NEAR(static_cast<double>(Engine.FOutputDuration), 4000000.0, 100000.0);

  // Once join mode is on, any further output open fails with a returned error.
  EXPECT_EQ(OpenOut(OutPath("second.mkv")), -1);
  EXPECT_EQ(Engine.FLastErrMsg, "Cannot join more than one output file.");
}

// The second input has no audio, so the groups would differ. The failed open must leave join mode
// off, the join count at zero, no records and no file.
TEST_F(OutputFileTest, JoinNeedsTheSameKindsOfStreams) {
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 1)), 0);
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 0)), 1);  // no audio
  const std::string out = OutPath("badjoin.mkv");
  EXPECT_EQ(OpenOut(out, "", true), -1);
  EXPECT_EQ(Engine.FLastErrMsg, "Cannot join files with diffrent streams state");
  EXPECT_FALSE(Engine.FJoinMode);
  EXPECT_EQ(Engine.Fnb_output_streams_join, 0);
  ExpectNoOutputRecords();
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Input 1's streams are numbered 3-5, so "1:a:1" is global stream 5. With maps, each group follows
// the kinds that were mapped.
TEST_F(OutputFileTest, JoinWithMapsFollowsTheMappedKinds) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenIn(Mp4Clip()), 1);
  ASSERT_EQ(OpenOut(OutPath("mapjoin.mkv"), "-map 0:a:1 -map 1:a:1", true), 0)
      << Engine.FLastErrMsg;
  EXPECT_EQ(Streams(), "audio@2 audio@5");
}

// ---------------------------------------------------------------------------------------------
// Complex graphs

TEST_F(OutputFileTest, ComplexGraphWithTwoInputs) {
  // The main clip takes global streams 0-2, so input 1's video is Ist(3).
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 1)), 1);
  ASSERT_EQ(OpenOut(OutPath("overlay.mkv"), "-filter_complex \"[0:v][1:v]overlay=10:10\""), 0)
      << Engine.FLastErrMsg;
  ASSERT_EQ(Engine.Fnb_filtergraphs, 1);
  const TFilterGraph* fg = Engine.Ffiltergraphs[0];
  ASSERT_NE(fg->graph, nullptr);  // configured with the output
  // The graph is already configured when the open returns, and reconfiguration is set.
  EXPECT_EQ(fg->reconfiguration, 1);
  ASSERT_EQ(fg->inputs.size(), 2u);
  EXPECT_EQ(fg->inputs[0]->ist, Ist(0));
  EXPECT_EQ(fg->inputs[1]->ist, Ist(3));
  // The graph's inputs are named after the filter and its input pad.
  EXPECT_EQ(fg->inputs[0]->name, "overlay:main");
  EXPECT_EQ(fg->inputs[1]->name, "overlay:overlay");
  for (const TInputFilter* in : fg->inputs) {
    // Each graph input marks its stream for filter decoding and reading, and links it to exactly
    // one input filter.
    EXPECT_EQ(in->ist->decoding_needed & DECODING_FOR_FILTER, DECODING_FOR_FILTER);
    EXPECT_EQ(in->ist->discard, 0);
    ASSERT_EQ(in->ist->filters.size(), 1u);
    EXPECT_TRUE(TCustomFFmpegOpt::IsInputStreamInGraph(in->ist, fg));
  }
  EXPECT_FALSE(TCustomFFmpegOpt::IsInputStreamInGraph(Ist(1), fg));
  // The unlabeled graph output took the video; audio is still chosen automatically.
  EXPECT_EQ(Streams(), "video@-1 audio@1");
  ASSERT_EQ(fg->outputs.size(), 1u);
  EXPECT_EQ(fg->outputs[0]->ost, Ost(0));
  EXPECT_EQ(Ost(0)->filter, fg->outputs[0]);
  EXPECT_EQ(Ost(0)->encoding_needed, 1);
  // Only the start of the chain is fixed; what follows the overlay depends on the converters and
  // sink.
  EXPECT_EQ(Chain(fg->inputs[0]->filter).substr(0, 17), "buffer > overlay ");
}

TEST_F(OutputFileTest, ComplexGraphOutputByLabel) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  ASSERT_EQ(OpenOut(OutPath("label.mkv"),
                    "-filter_complex [0:a:0][0:a:1]amix[mixed] -map [mixed] -map 0:v -c:a mp2"),
            0)
      << Engine.FLastErrMsg;
  // The labeled output takes the first place in map order, ahead of "-map 0:v".
  EXPECT_EQ(Streams(), "audio@-1 video@0");
  const TFilterGraph* fg = Engine.Ffiltergraphs[0];
  // Chain follows the second graph input through amix to the sink, skipping converters the library
  // inserted.
  EXPECT_EQ(Chain(fg->inputs[1]->filter), "abuffer > amix > aformat > abuffersink");
  EXPECT_EQ(Ost(0)->filter->name, "amix");
}

TEST_F(OutputFileTest, ComplexGraphThatDoesNotParse) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  // A filter name that does not parse makes the open return AVERROR(EINVAL) with a message, rather
  // than throw, and the output records are dropped.
  EXPECT_EQ(OpenOut(OutPath("noparse.mkv"), "-filter_complex \"[0:v]nosuchfilter\""),
            AVERROR(EINVAL));
  EXPECT_EQ(Engine.FLastErrMsg,
            "Error initializing complex filters: Invalid argument / Invalid data found when "
            "processing input");
  ExpectNoOutputRecords();
}

TEST_F(OutputFileTest, ComplexGraphErrors) {
  struct TCase {
    const char* Options;
    std::string Message;
  };
  // The first case returns -22, EINVAL, instead of throwing. Each of the other cases raises a
  // fatal error, and no output records may remain after any case.
  const TCase cases[] = {
      {"-filter_complex nosuchfilter", "<result -22>"},
      {"-filter_complex [5:v]null", "Invalid file index 5 in filtergraph description [5:v]null."},
      {"-filter_complex [0:s]null",
       "Stream specifier \"s\" in filtergraph description [0:s]null matches no streams."},
      {"-filter_complex [0:v]null[out] -map [out] -c:v copy",
       "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. "
       "Filtering and streamcopy cannot be used together."},
      {"-filter_complex [0:v]null[out] -map [out] -vf hflip",
       "Filtergraph \"hflip\" was specified through the -vf/-af/-filter option for output stream "
       "0:0, which is fed from a complex filtergraph.\r\nFiltergraph and -filter_complex cannot "
       "be used together for the same stream."},
      {"-filter_complex [0:v]null[out]", "Filter null has a unconnected output"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    // Every case uses its own engine, so no earlier complex graph or record carries over; the
    // engine's destructor releases what it holds.
    TOptLayerEngine engine;
    engine.BuildOptionDef();
    TFileOptionsContext in, out;
    engine.ResetFileOptions(&in);
    ASSERT_EQ(engine.OpenInputFile(&in, "", Mp4Clip(), ""), 0);
    // The input's option context is released before the output open, the same bracketing that
    // OpenIn uses.
    engine.ReleaseFileOptions(&in);
    engine.ResetFileOptions(&out);
    std::string got;
    try {
      got = "<result " +
            std::to_string(engine.OpenOutputFile(&out, c.Options, false, OutPath("cx.mkv"), "")) +
            ">";
    } catch (const FFmpegException& e) {
      got = e.what();
    }
    // The output option context is released whether the open returned or threw.
    engine.ReleaseFileOptions(&out);
    EXPECT_EQ(got, c.Message);
    EXPECT_EQ(engine.Fnb_output_files, 0);
    EXPECT_EQ(engine.Fnb_output_streams, 0);
  }
}

}  // namespace
