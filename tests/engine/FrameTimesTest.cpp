// Frame times of decoded streams whose packets do not give every frame its own time: audio
// packets that hold several frames, and a raw video stream without decoding times. The output is
// read back and its frames must follow each other without gaps or repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "EngineTestUtil.h"
#include "runtime/AVPtr.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

constexpr int kSampleRate = 44100;
constexpr int kFramesPerPacket = 3;

// A NUT file of MP2 audio (stereo, 44.1 kHz) whose every packet holds kFramesPerPacket encoded
// frames; returns the number of samples it holds.
int64_t MakeMultiFrameAudio(const std::string& APath, double ASeconds) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  const av::TCodecContextPtr enc = av::MakeCodecContext(codec);
  enc->sample_rate = kSampleRate;
  enc->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&enc->ch_layout, 2);
  enc->bit_rate = 192000;
  enc->time_base = AVRational{1, kSampleRate};
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) throw std::runtime_error("mp2 encoder");

  AVFormatContext* out = nullptr;
  avformat_alloc_output_context2(&out, nullptr, "nut", APath.c_str());
  const av::TOutputFormatPtr oc(out);
  AVStream* st = avformat_new_stream(oc.get(), nullptr);
  avcodec_parameters_from_context(st->codecpar, enc.get());
  st->time_base = enc->time_base;
  if (avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(oc.get(), nullptr) < 0)
    throw std::runtime_error("cannot write " + APath);

  const av::TFramePtr frame = av::MakeFrame();
  frame->nb_samples = enc->frame_size;
  frame->format = enc->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
  av_frame_get_buffer(frame.get(), 0);
  const av::TPacketPtr pkt = av::MakePacket();
  const av::TPacketPtr group = av::MakePacket();
  std::vector<uint8_t> data;
  int grouped = 0;
  int64_t group_pts = 0, group_duration = 0;
  auto Flush = [&]() {
    if (!grouped) return;
    av_new_packet(group.get(), int(data.size()));
    memcpy(group->data, data.data(), data.size());
    group->pts = group->dts = group_pts;
    group->duration = group_duration;
    group->flags = AV_PKT_FLAG_KEY;
    av_interleaved_write_frame(oc.get(), group.get());
    data.clear();
    grouped = 0;
    group_duration = 0;
  };
  auto Take = [&]() {
    while (avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
      if (!grouped) group_pts = pkt->pts;
      data.insert(data.end(), pkt->data, pkt->data + pkt->size);
      group_duration += pkt->duration;
      av_packet_unref(pkt.get());
      if (++grouped == kFramesPerPacket) Flush();
    }
  };
  const int64_t frames = int64_t(std::ceil(ASeconds * kSampleRate / enc->frame_size));
  for (int64_t n = 0; n < frames; n++) {
    av_frame_make_writable(frame.get());
    auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < frame->nb_samples; i++) {
      const double t = double(n * frame->nb_samples + i) / kSampleRate;
      samples[2 * i] = samples[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
    }
    frame->pts = n * frame->nb_samples;
    avcodec_send_frame(enc.get(), frame.get());
    Take();
  }
  avcodec_send_frame(enc.get(), nullptr);
  Take();
  Flush();
  av_write_trailer(oc.get());
  avio_closep(&oc->pb);  // the muxer context's owner leaves the file to whoever opened it
  return frames * enc->frame_size;
}

// The first video stream of AClip written as a raw elementary stream of AFormat (no times).
void WriteRawVideo(const std::string& AClip, const std::string& AFormat, const std::string& APath) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, AClip.c_str(), nullptr, nullptr) < 0)
    throw std::runtime_error("cannot open " + AClip);
  const av::TInputFormatPtr ic(in);
  avformat_find_stream_info(ic.get(), nullptr);
  const int vi = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVFormatContext* out = nullptr;
  avformat_alloc_output_context2(&out, nullptr, AFormat.c_str(), APath.c_str());
  const av::TOutputFormatPtr oc(out);
  AVStream* st = avformat_new_stream(oc.get(), nullptr);
  avcodec_parameters_copy(st->codecpar, ic->streams[vi]->codecpar);
  st->codecpar->codec_tag = 0;
  if (avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(oc.get(), nullptr) < 0)
    throw std::runtime_error("cannot write " + APath);
  const av::TPacketPtr pkt = av::MakePacket();
  while (av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi) {
      pkt->stream_index = 0;
      av_interleaved_write_frame(oc.get(), pkt.get());
    }
    av_packet_unref(pkt.get());
  }
  av_write_trailer(oc.get());
  avio_closep(&oc->pb);
}

struct TDecodedFrame {
  int64_t PTS;       // stream time base
  int64_t Duration;  // samples for audio, time base units for video
};

// Decodes the first stream of AType; returns the frames and the stream's time base.
std::vector<TDecodedFrame> DecodeFrames(const std::string& APath, AVMediaType AType,
                                        AVRational& ATimeBase) {
  std::vector<TDecodedFrame> frames;
  ForEachDecodedFrame(
      APath, AType, [&](const AVStream* stream) { ATimeBase = stream->time_base; },
      [&](const AVFrame* frame) {
        frames.push_back({frame->best_effort_timestamp,
                          AType == AVMEDIA_TYPE_AUDIO ? frame->nb_samples : frame->pkt_duration});
      });
  return frames;
}

}  // namespace

TEST(FrameTimes, AudioPacketsOfSeveralFramesGiveEachFrameItsOwnTime) {
  const std::string in = TempPath("multi-frame.nut");
  const int64_t samples = MakeMultiFrameAudio(in, 2.0);
  const std::string out = TempPath("multi-frame-out.nut");
  auto task = MakeTask({{in, ""}}, out, "-c:a pcm_s16le");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();

  AVRational tb{0, 1};
  const std::vector<TDecodedFrame> frames = DecodeFrames(out, AVMEDIA_TYPE_AUDIO, tb);
  ASSERT_GT(frames.size(), 10u);
  ASSERT_EQ(tb.num, 1);
  ASSERT_EQ(tb.den, kSampleRate);
  // PCM keeps every sample: each frame starts where the one before ended.
  EXPECT_EQ(frames.front().PTS, 0);
  for (size_t i = 1; i < frames.size(); i++)
    ASSERT_EQ(frames[i].PTS, frames[i - 1].PTS + frames[i - 1].Duration) << "frame " << i;
  EXPECT_EQ(frames.back().PTS + frames.back().Duration, samples);
}

TEST(FrameTimes, RawVideoWithoutDecodingTimesKeepsItsFrameRate) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  TClipSpec spec;
  spec.Container = "mp4";
  spec.VideoCodec = "libx264";
  spec.AudioStreams = 0;
  const std::string raw = TempPath("no-dts.h264");
  WriteRawVideo(CachedClip(spec), "h264", raw);
  const int expected_frames = int(spec.Seconds * spec.FrameRateNum / spec.FrameRateDen);

  const std::string out = TempPath("no-dts-out.mkv");
  auto task = MakeTask({{raw, ""}}, out, "-c:v ffv1");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();

  AVRational tb{0, 1};
  const std::vector<TDecodedFrame> frames = DecodeFrames(out, AVMEDIA_TYPE_VIDEO, tb);
  ASSERT_EQ(int(frames.size()), expected_frames);
  // One source frame per output frame, one frame duration apart.
  const AVRational frame_tb{spec.FrameRateDen, spec.FrameRateNum};
  for (size_t i = 0; i < frames.size(); i++)
    EXPECT_EQ(av_rescale_q(frames[i].PTS, tb, frame_tb), int64_t(i)) << "frame " << i;
}

// A 2 s clip of uneven frame durations written to APath, and its pictures as decoded.
std::vector<TDecodedFrame> VariableFrameRateSource(const std::string& APath,
                                                   AVRational& ATimeBase) {
  MakeVariableFrameRateClip(APath, 2.0);
  return DecodeFrames(APath, AVMEDIA_TYPE_VIDEO, ATimeBase);
}

// -vsync passthrough hands every picture on at its own time, neither repeated nor dropped. With
// frame-threaded decoding the last pictures come out while the decoder is drained, when the
// source stream's current time no longer belongs to them.
TEST(FrameTimes, PassthroughKeepsEachPictureItsSourceTime) {
  const std::string in = TempPath("passthrough-vfr.mkv");
  AVRational in_tb{0, 1};
  const std::vector<TDecodedFrame> source = VariableFrameRateSource(in, in_tb);
  ASSERT_GT(source.size(), 10u);

  const struct {
    const char* Name;
    const char* InputOptions;
  } cases[] = {
      {"single-threaded decoding", "-threads 1"},
      {"frame-threaded decoding", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = TempPath("passthrough-out.mkv");
    auto task = MakeTask({{in, c.InputOptions}}, out, "-vsync passthrough -c:v mpeg4");
    ASSERT_TRUE(task);
    task->StartConvert(false);
    ASSERT_TRUE(task->Finished()) << task->FatalMessage();

    AVRational out_tb{0, 1};
    const std::vector<TDecodedFrame> frames = DecodeFrames(out, AVMEDIA_TYPE_VIDEO, out_tb);
    std::vector<int64_t> out_ms, source_ms;
    for (const TDecodedFrame& f : frames) out_ms.push_back(av_rescale_q(f.PTS, out_tb, {1, 1000}));
    for (const TDecodedFrame& f : source)
      source_ms.push_back(av_rescale_q(f.PTS, in_tb, {1, 1000}));
    EXPECT_EQ(out_ms, source_ms);
  }
}

// An output rate coarser than the source's spacing makes some pictures land on the time of the
// one before: those are dropped and counted, and the run goes on.
TEST(FrameTimes, PassthroughDropsPicturesWhoseTimeRepeats) {
  const std::string in = TempPath("passthrough-coarse.mkv");
  AVRational in_tb{0, 1};
  const std::vector<TDecodedFrame> source = VariableFrameRateSource(in, in_tb);
  ASSERT_GT(source.size(), 10u);
  std::vector<int64_t> slots;  // the source times on the 100 ms grid, each once
  for (const TDecodedFrame& f : source) {
    const int64_t slot = av_rescale_q(f.PTS, in_tb, {1, 10});
    if (slots.empty() || slot > slots.back()) slots.push_back(slot);
  }
  ASSERT_LT(slots.size(), source.size());

  const std::string out = TempPath("passthrough-coarse-out.mkv");
  auto task = MakeTask({{in, ""}}, out, "-vsync passthrough -r 10 -c:v mpeg4");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_EQ(task->FramesDrop(), int(source.size() - slots.size()));
  EXPECT_EQ(task->FramesDup(), 0);

  AVRational out_tb{0, 1};
  std::vector<int64_t> out_slots;
  for (const TDecodedFrame& f : DecodeFrames(out, AVMEDIA_TYPE_VIDEO, out_tb))
    out_slots.push_back(av_rescale_q(f.PTS, out_tb, {1, 10}));
  EXPECT_EQ(out_slots, slots);
}
