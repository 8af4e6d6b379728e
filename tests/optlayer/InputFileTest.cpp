// Opening input files: records, start position, forced decoders, per-stream options, errors.
#include <cstdio>
#include <filesystem>

#include "OptLayerFixture.h"
#include "SmallMkv.h"

namespace {

using InputFileTest = OptLayerTest;

// Opening an input fills one file record plus one stream record per stream, all holding their
// defaults until an output uses them.
TEST_F(InputFileTest, RecordsOfAnOpenedFile) {
  ASSERT_EQ(OpenIn(Mp4Clip()), 0) << Engine.FLastErrMsg;
  ASSERT_EQ(Engine.Fnb_input_files, 1);
  ASSERT_EQ(Engine.Fnb_input_streams, 3);
  const TInputFile* f = Engine.Finput_files[0];
  EXPECT_EQ(f->ist_index, 0);
  EXPECT_EQ(f->nb_streams, 3);
  // No -ss, -t or offset was given, so the start stays at AV_NOPTS_VALUE and the recording time at
  // INT64_MAX.
  EXPECT_EQ(f->start_time, AV_NOPTS_VALUE);
  EXPECT_EQ(f->recording_time, INT64_MAX);
  EXPECT_EQ(f->accurate_seek, 1);
  EXPECT_EQ(f->time_base.num, 1);
  EXPECT_EQ(f->time_base.den, 1);

  const char* kinds[3] = {"video", "audio", "audio"};
  for (int i = 0; i < 3; i++) {
    const TInputStream* ist = Ist(i);
    SCOPED_TRACE(i);
    EXPECT_STREQ(av_get_media_type_string(ist->st->codecpar->codec_type), kinds[i]);
    EXPECT_EQ(ist->file_index, 0);
    // Each stream starts discarded, both in the engine record and in the demuxer, until an output
    // selects it. user_set_discard stays NONE unless -discard was given.
    EXPECT_EQ(ist->discard, 1);  // nothing read until an output takes it
    EXPECT_EQ(ist->st->discard, AVDISCARD_ALL);
    EXPECT_EQ(ist->user_set_discard, AVDISCARD_NONE);
    ASSERT_NE(ist->dec_ctx, nullptr);
    ASSERT_NE(ist->avdec, nullptr);
    EXPECT_EQ(ist->ts_scale, 1.0);
    EXPECT_EQ(ist->autorotate, 1);
    // -1 is the value reinit_filters keeps when the option is absent; -reinit_filter 0 in a later
    // test sets 0.
    EXPECT_EQ(ist->reinit_filters, -1);
    EXPECT_EQ(ist->decoding_needed, 0);
  }
  EXPECT_STREQ(Ist(0)->avdec->name, "mpeg4");
  EXPECT_EQ(Ist(0)->resample_width, 320);
  EXPECT_EQ(Ist(0)->resample_height, 240);
  EXPECT_EQ(Ist(0)->resample_pix_fmt, AV_PIX_FMT_YUV420P);
  // The decoder time base is compared as den*1000/num, so 1/25 and an equal fraction such as 2/50
  // both give 25000 in integer arithmetic.
  EXPECT_EQ(Ist(0)->dec_ctx->time_base.den * 1000 / Ist(0)->dec_ctx->time_base.num, 25000);
  EXPECT_EQ(Ist(1)->resample_sample_rate, 44100);
  EXPECT_EQ(Ist(1)->resample_channels, 2);
  EXPECT_EQ(Ist(1)->resample_channel_layout.u.mask, AV_CH_LAYOUT_STEREO);
  // FInputDuration is in microseconds, so 1900000 means the clip lasts more than 1.9 s.
  EXPECT_GT(Engine.FInputDuration, 1900000);

  // A second input appends after the first one's streams.
  ASSERT_EQ(OpenIn(Clip("mkv", 160, 120, 1)), 1) << Engine.FLastErrMsg;
  // ist_index is the file's first global stream index. 3 follows the first file's three streams,
  // and a total of 5 means the second file adds two.
  EXPECT_EQ(Engine.Finput_files[1]->ist_index, 3);
  EXPECT_EQ(Engine.Fnb_input_streams, 5);
  EXPECT_EQ(Ist(4)->file_index, 1);
}

TEST_F(InputFileTest, StartPositionAndOffsets) {
  ASSERT_EQ(OpenIn(Mp4Clip(), "-ss 1 -t 0.5 -itsoffset 2"), 0) << Engine.FLastErrMsg;
  const TInputFile* f = Engine.Finput_files[0];
  // The container's own start time is taken as 0 when unknown and is part of the expected offset.
  const int64_t container_start = f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time;
  EXPECT_EQ(f->start_time, 1000000);
  EXPECT_EQ(f->recording_time, 500000);
  EXPECT_EQ(f->input_ts_offset, 2000000);
  // With container_start 0, this is 2000000 - 1000000 = 1000000: the input offset minus the point
  // where reading starts.
  EXPECT_EQ(f->ts_offset, 2000000 - (1000000 + container_start));
  // The duration left after the start position counts for progress.
  EXPECT_LT(Engine.FInputDuration, 1100000);
  // The window of 0.9 to 1.1 s is the clip's length minus the 1 s start; -t 0.5 does not shorten
  // it.
  EXPECT_GT(Engine.FInputDuration, 900000);
}

TEST_F(InputFileTest, SeekTimestampKeepsTheContainerStartOut) {
  ASSERT_EQ(OpenIn(Mp4Clip(), "-ss 1 -seek_timestamp 1"), 0) << Engine.FLastErrMsg;
  // With -seek_timestamp the container start is left out, so the offset is just minus the 1 s
  // start position.
  EXPECT_EQ(Engine.Finput_files[0]->ts_offset, -1000000);
  EXPECT_EQ(Engine.Finput_files[0]->seek_timestamp, 1);
}

TEST_F(InputFileTest, StartFromTheEnd) {
  ASSERT_EQ(OpenIn(Mp4Clip(), "-sseof -0.5"), 0) << Engine.FLastErrMsg;
  const TInputFile* f = Engine.Finput_files[0];
  // -sseof -0.5 counts back from the container duration, so about 0.5 s is left for progress,
  // checked to within 1 ms.
  EXPECT_EQ(f->start_time, f->ctx->duration - 500000);
  EXPECT_NEAR(static_cast<double>(Engine.FInputDuration), 500000.0, 1000.0);
}

TEST_F(InputFileTest, StartFromTheEndOfAFileWithoutDuration) {
  const std::string path = OutPath("no_duration.m4v");
  MediaFixtures::MakeUnknownDurationFile(path);
  // The file has no known duration, so the open still succeeds but leaves -sseof unapplied, with a
  // warning.
  ASSERT_EQ(OpenIn(path, "-sseof -1"), 0) << Engine.FLastErrMsg;
  EXPECT_TRUE(Logged(llWarning, "Cannot use -sseof, duration of " + path + " not known"));
  EXPECT_EQ(Engine.Finput_files[0]->start_time, AV_NOPTS_VALUE);
}

TEST_F(InputFileTest, ForcedDecodersAndStreamOptions) {
  // The :a:N specifiers count audio streams only, so -itsscale:a:1 lands on global stream 2 and
  // -discard:a:0 on stream 1.
  ASSERT_EQ(OpenIn(Mp4Clip(),
                   "-c:v h264 -itsscale:a:1 2.5 -r 30 -autorotate 0 -discard:a:0 all "
                   "-reinit_filter 0 -guess_layout_max 1 -top 1"),
            0)
      << Engine.FLastErrMsg;
  EXPECT_STREQ(Ist(0)->avdec->name, "h264");
  // Forcing h264 also rewrites codec_id in the stream parameters, not only the chosen decoder.
  EXPECT_EQ(Ist(0)->st->codecpar->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(Ist(0)->framerate.num, 30);
  EXPECT_EQ(Ist(0)->framerate.den, 1);
  EXPECT_EQ(Ist(0)->top_field_first, 1);
  EXPECT_EQ(Ist(0)->autorotate, 0);
  EXPECT_EQ(Ist(0)->reinit_filters, 0);
  EXPECT_EQ(Ist(1)->user_set_discard, AVDISCARD_ALL);
  EXPECT_EQ(Ist(2)->user_set_discard, AVDISCARD_NONE);
  EXPECT_EQ(Ist(1)->ts_scale, 1.0);
  EXPECT_EQ(Ist(2)->ts_scale, 2.5);
  EXPECT_EQ(Ist(2)->guess_layout_max, 1);
}

// A tag text shorter than four characters is padded with zeros, as on the output side; reading
// four bytes of it went past the text's end.
TEST_F(InputFileTest, CodecTagTexts) {
  struct TCase {
    const char* Options;
    // MKTAG puts the first character in the lowest byte. Short texts fill the rest with zero
    // bytes, longer texts keep only their first four characters, and digits or 0x hex are read as
    // a number.
    uint32_t Video, Audio;
  } cases[] = {
      {"-tag:v ab -tag:a x", MKTAG('a', 'b', 0, 0), MKTAG('x', 0, 0, 0)},
      {"-tag:v DIVX -tag:a 0x31637661", MKTAG('D', 'I', 'V', 'X'), 0x31637661},
      {"-tag:v XVIDlonger -tag:a 255", MKTAG('X', 'V', 'I', 'D'), 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    // Each iteration opens another input without releasing records, so the first stream index is
    // taken from that file's own record.
    const int file = OpenIn(Mp4Clip(), c.Options);
    ASSERT_GE(file, 0) << Engine.FLastErrMsg;
    const int first = Engine.Finput_files[file]->ist_index;
    EXPECT_EQ(Ist(first)->st->codecpar->codec_tag, c.Video);
    EXPECT_EQ(Ist(first + 1)->st->codecpar->codec_tag, c.Audio);
  }
}

TEST_F(InputFileTest, ForcedDecoderByDescriptorName) {
  // "flv1" names a codec whose decoder is called flv.
  ASSERT_EQ(OpenIn(Mp4Clip(), "-c:v flv1"), 0) << Engine.FLastErrMsg;
  EXPECT_STREQ(Ist(0)->avdec->name, "flv");
  EXPECT_TRUE(Logged(llVerbose, "Matched decoder \"flv\" for codec \"flv1\"."));
}

struct TInputFatal {
  const char* Options;
  const char* Message;
};

class InputFatalTest : public OptLayerTest, public ::testing::WithParamInterface<TInputFatal> {};

TEST_P(InputFatalTest, LeavesNoRecords) {
  const TInputFatal& c = GetParam();
  // The fatal message must also be left in FLastErrMsg, and the failed open must leave no file or
  // stream record.
  EXPECT_EQ(FatalOf([&] { return OpenIn(Mp4Clip(), c.Options); }), c.Message);
  EXPECT_EQ(Engine.FLastErrMsg, c.Message);
  EXPECT_EQ(Engine.Fnb_input_files, 0);
  EXPECT_EQ(Engine.Fnb_input_streams, 0);
}

// Each row is one option that stops the open with a fatal message. The rows cover a decoder of the
// wrong media type, an unknown decoder, an unsupported hwaccel, unreadable rate or discard text,
// and an option the input cannot take.
INSTANTIATE_TEST_SUITE_P(
    Messages, InputFatalTest,
    ::testing::Values(TInputFatal{"-c:a h264", "Invalid decoder type \"h264\""},
                      TInputFatal{"-c:v nosuch", "Unknown decoder \"nosuch\""},
                      TInputFatal{"-hwaccel dxva2",
                                  "Unrecognized hwaccel: dxva2.\r\nSupported hwaccels: qsv"},
                      TInputFatal{"-r abc", "Error parsing framerate abc."},
                      TInputFatal{"-discard:v foo", "Error parsing discard foo."},
                      TInputFatal{"-ar 22050", "Option sample_rate not found."}));

TEST_F(InputFileTest, ReturnedErrors) {
  struct TCase {
    std::string File;
    const char* Options;
    int Result;
    std::string Message;
  };
  const std::string clip = Mp4Clip();
  const std::string missing = OutPath("missing.mp4");
  // These failures come back as negative AVERROR codes instead of fatal messages, and they still
  // leave no records.
  const TCase cases[] = {
      {clip, "-f nosuchformat", AVERROR(EINVAL), "Unknown input format: \"nosuchformat\""},
      {missing, "", AVERROR(ENOENT), missing + ": No such file or directory"},
      {clip, "-g 12", AVERROR(EINVAL),
       "Codec AVOption g (set the group of picture (GOP) size) specified for input file #0 (" +
           clip + ") is not a decoding option."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    EXPECT_EQ(OpenIn(c.File, c.Options), c.Result);
    EXPECT_EQ(Engine.FLastErrMsg, c.Message);
    EXPECT_EQ(Engine.Fnb_input_files, 0);
    EXPECT_EQ(Engine.Fnb_input_streams, 0);
  }
}

TEST_F(InputFileTest, UnusedDecodingOptionOnlyWarns) {
  // A video decoder option on an audio-only file.
  const std::string wav = OutPath("tone.wav");
  MediaFixtures::MakeAudioFile(wav, "wav", 0.5, 48000, 1);
  ASSERT_EQ(OpenIn(wav, "-skip_loop_filter all"), 0) << Engine.FLastErrMsg;
  // The warning is checked as two fragments around its middle part.
  EXPECT_TRUE(Logged(llWarning, "Codec AVOption skip_loop_filter"));
  EXPECT_TRUE(Logged(llWarning, "has not been used for any stream."));
}

TEST_F(InputFileTest, RawAudioDemuxerTakesTheSampleRate) {
  const std::string raw = OutPath("tone.raw");
  // 88200 zero bytes are 44100 s16 samples, which is 2 s of mono audio at 22050 Hz.
  MediaFixtures::WriteFile(raw, std::string(44100 * 2, '\0'));
  ASSERT_EQ(OpenIn(raw, "-f s16le -ar 22050 -ac 1"), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(Ist(0)->dec_ctx->sample_rate, 22050);
  EXPECT_EQ(Ist(0)->dec_ctx->ch_layout.nb_channels, 1);
  // The one-channel stream got the default mono layout.
  EXPECT_EQ(Ist(0)->resample_channel_layout.u.mask, AV_CH_LAYOUT_MONO);
}

TEST_F(InputFileTest, BeforeFindStreamInfoSeesTheDemuxer) {
  AVFormatContext* seen = nullptr;
  void* sender = nullptr;
  // The callback is called during OpenIn with the engine as sender and the same demuxer context
  // that the file record keeps.
  Engine.FOnBeforeFindStreamInfo = [&](void* ASender, AVFormatContext* ctx) {
    sender = ASender;
    seen = ctx;
  };
  ASSERT_EQ(OpenIn(Mp4Clip()), 0);
  EXPECT_EQ(sender, static_cast<void*>(&Engine));
  EXPECT_EQ(seen, Engine.Finput_files[0]->ctx);
}

}  // namespace

namespace {

// Returns an empty path when the file could not be made, and callers assert against that.
std::string MakeMkvWithAttachment(const std::string& APath, const std::string& ABytes) {
  TSmallMkv spec;
  spec.Attachment = ABytes;
  return MakeSmallMkv(APath, spec) ? APath : "";
}

std::string ReadAll(const std::string& APath) {
  // Reads in binary mode, 256 bytes at a time, until fread returns 0. A missing file gives a
  // marker text that no test expects as content.
  FILE* f = fopen(APath.c_str(), "rb");
  if (!f) return "<missing>";
  std::string data;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
  fclose(f);
  return data;
}

TEST_F(InputFileTest, DumpAttachmentWritesTheStreamData) {
  const std::string mkv = MakeMkvWithAttachment(OutPath("attached.mkv"), "font bytes");
  ASSERT_FALSE(mkv.empty());
  const std::string target = OutPath("dumped.ttf");
  ASSERT_EQ(OpenIn(mkv, "-dump_attachment:t " + target), 0) << Engine.FLastErrMsg;
  EXPECT_EQ(ReadAll(target), "font bytes");

  // An existing file is kept unless -y is given; -y and -n together are fatal.
  MediaFixtures::WriteFile(target, "keep");
  // OpenIn returns the new file index, 1 here. The open succeeds while the dump is skipped.
  ASSERT_EQ(OpenIn(mkv, "-dump_attachment:t " + target), 1);
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_TRUE(Logged(llWarning, "File \"" + target + "\" already exists. Ignore."));
  // With -y the existing file is overwritten with the attachment.
  ASSERT_EQ(OpenIn(mkv, "-y -dump_attachment:t " + target), 2);
  EXPECT_EQ(ReadAll(target), "font bytes");
  EXPECT_EQ(FatalOf([&] { return OpenIn(mkv, "-n -dump_attachment:t " + target); }),
            "Error, both -y and -n supplied.");
  // The fatal open added no record, so three files remain and the next open gets index 3.
  EXPECT_EQ(Engine.Fnb_input_files, 3);

  // A stream without data only warns.
  ASSERT_EQ(OpenIn(mkv, "-dump_attachment:v " + OutPath("video.bin")), 3);
  // Stream 0 of file 3 has no extradata, so it is named as #3:0 in the warning.
  EXPECT_TRUE(Logged(llWarning, "No extradata to dump in stream #3:0."));
}

TEST_F(InputFileTest, DumpAttachmentUnderItsTaggedName) {
  const std::string mkv = MakeMkvWithAttachment(OutPath("attached2.mkv"), "tagged font");
  ASSERT_FALSE(mkv.empty());
  // An empty file name makes the dump use the attachment's own tagged name in the current
  // directory, so the working directory is switched to the temp dir first.
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(MediaFixtures::TempDir());
  const int r = OpenIn(mkv, "-dump_attachment:t \"\"");
  // The directory is restored before the assertion, so a failure does not leave later tests
  // running in the temp dir.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(r, 0) << Engine.FLastErrMsg;
  EXPECT_EQ(ReadAll(OutPath("tagged.ttf")), "tagged font");
}

}  // namespace
