// Hooks, preview frames, progress reports and the final statistics of a run, checked on what the
// run wrote: outputs are decoded again and compared with a run without hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "EngineTestUtil.h"
#include "runtime/AVPtr.h"
#include "runtime/MainThread.h"
#include "runtime/Previewer.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

std::string Clip(double ASeconds = 0.8) {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = ASeconds;
  return CachedClip(spec);
}

// Lossless video, so that an unchanged picture decodes to the same bytes.
const char* const kLossless = "-c:v ffv1 -pix_fmt yuv420p -an";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Decodes every frame of the first stream of AType and hands it to AVisit.
void DecodeAll(const std::string& APath, AVMediaType AType,
               const std::function<void(const AVFrame*)>& AVisit) {
  // ASSERT macros in a void function return only from this function, so a file that cannot be
  // opened or decoded fails the test here and the caller's AVisit is simply never called.
  AVFormatContext* opened = nullptr;
  ASSERT_EQ(avformat_open_input(&opened, APath.c_str(), nullptr, nullptr), 0) << APath;
  const av::TInputFormatPtr input(opened);
  AVFormatContext* ic = input.get();
  ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
  const int index = av_find_best_stream(ic, AType, -1, -1, nullptr, 0);
  ASSERT_GE(index, 0);
  const AVCodec* codec = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
  const av::TCodecContextPtr owned = av::MakeCodecContext(codec);
  AVCodecContext* dec = owned.get();
  avcodec_parameters_to_context(dec, ic->streams[index]->codecpar);
  ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
  const av::TPacketPtr pkt = av::MakePacket();
  const av::TFramePtr frame = av::MakeFrame();
  // Pulls every frame the decoder has ready; each frame is unreferenced right after AVisit
  // returns, so AVisit must copy what it needs rather than keep the pointer.
  auto Drain = [&] {
    while (avcodec_receive_frame(dec, frame.get()) == 0) {
      AVisit(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(ic, pkt.get()) >= 0) {
    // Packets of other streams are skipped, and a packet the decoder refuses is dropped without
    // draining.
    if (pkt->stream_index == index && avcodec_send_packet(dec, pkt.get()) >= 0) Drain();
    av_packet_unref(pkt.get());
  }
  // A null packet puts the decoder into draining mode, so frames it still holds back come out in
  // this last Drain.
  avcodec_send_packet(dec, nullptr);
  Drain();
}

// Luma of every decoded frame, top half and bottom half apart.
struct TLuma {
  std::vector<std::vector<uint8_t>> Top, Bottom;
};
// Rows with y < height / 2 go to Top, the rest to Bottom: at 120 rows, rows 0 to 59 and 60 to 119.
// Only width bytes of each row are copied, leaving out linesize padding, so a half at width 160 is
// 160 * 60 = 9600 bytes.
TLuma ReadLuma(const std::string& APath) {
  TLuma luma;
  DecodeAll(APath, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f) {
    std::vector<uint8_t> top, bottom;
    for (int y = 0; y < f->height; y++) {
      const uint8_t* row = f->data[0] + size_t(y) * f->linesize[0];
      (y < f->height / 2 ? top : bottom)
          .insert((y < f->height / 2 ? top : bottom).end(), row, row + f->width);
    }
    luma.Top.push_back(std::move(top));
    luma.Bottom.push_back(std::move(bottom));
  });
  return luma;
}

// An empty vector gives 0 rather than dividing by zero.
double Mean(const std::vector<uint8_t>& A) {
  double sum = 0;
  for (uint8_t v : A) sum += v;
  return A.empty() ? 0 : sum / A.size();
}

// Mismatched sizes or empty input give 1e9, so any tolerance check against the result fails.
double MeanAbsDiff(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size() || A.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < A.size(); i++) sum += std::abs(int(A[i]) - int(B[i]));
  return sum / A.size();
}

std::unique_ptr<TCustomFFmpeg> Task(const std::string& AOut, const std::string& AOptions,
                                    const std::string& AIn = Clip(),
                                    const std::string& AInOptions = "") {
  return MakeTask({{AIn, AInOptions}}, AOut, AOptions);
}

// The callers read the output right after this returns and treat a run that did not finish as a
// failure, with its fatal message.
void RunToEnd(TCustomFFmpeg& ATask) {
  ATask.StartConvert(false);
  EXPECT_TRUE(ATask.Finished()) << ATask.FatalMessage();
}

// The same clip converted without hooks, once per test process.
const TLuma& Baseline() {
  // A function-local static: the lambda runs once, on the first call, and later calls in the
  // process reuse its result. It uses kLossless and no hooks, so hooked runs can be compared byte
  // for byte.
  static const TLuma luma = [] {
    const std::string out = TempPath("baseline.mkv");
    auto task = Task(out, kLossless);
    RunToEnd(*task);
    return ReadLuma(out);
  }();
  return luma;
}

// Writes 0xFF over the whole Stride of each row in [AFrom, ATo), which is white at every depth and
// may also cover padding past the visible width.
void FillRows(TBitmap* ABitmap, int AFrom, int ATo) {
  for (int y = AFrom; y < ATo; y++) memset(ABitmap->ScanLine(y), 0xFF, ABitmap->Stride());
}

}  // namespace

// ---- video hooks

struct TDepthCase {
  int Bits;
  double Tolerance;  // mean luma difference of the untouched half after the RGB round trip
};

class VideoHookDepth : public ::testing::TestWithParam<TDepthCase> {};

// The output hook whitens the top half of each picture at the chosen bitmap depth; the top must
// then read near white and the bottom must stay close to the run without hooks.
TEST_P(VideoHookDepth, DrawingReachesTheOutputAndTheRestRoundTrips) {
  const TDepthCase c = GetParam();
  const std::string out = TempPath("depth" + std::to_string(c.Bits) + ".mkv");
  auto task = Task(out, std::string(kLossless) + " -VideoHookBitsPixel " + std::to_string(c.Bits));
  ASSERT_TRUE(task);
  int calls = 0, bits = 0, width = 0;
  task->OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int AFrameNumber, int64_t,
                                bool& AUpdate, bool&) {
    // Frame numbers start at 1 and rise by one on each call.
    EXPECT_EQ(AFrameNumber, ++calls);
    EXPECT_TRUE(AUpdate);
    bits = ABitmap->BitsPerPixel();
    width = ABitmap->Width();
    FillRows(ABitmap, 0, ABitmap->Height() / 2);  // white top half
  };
  RunToEnd(*task);
  EXPECT_EQ(bits, c.Bits);
  EXPECT_EQ(width, 160);
  const TLuma luma = ReadLuma(out);
  ASSERT_EQ(luma.Top.size(), Baseline().Top.size());
  EXPECT_EQ(calls, int(luma.Top.size()));
  for (size_t i = 0; i < luma.Top.size(); i++) {
    EXPECT_GT(Mean(luma.Top[i]), 225) << "frame " << i;
    // The row next to the white half may bleed through chroma subsampling: compare the rest.
    std::vector<uint8_t> bottom(luma.Bottom[i].begin() + 160 * 2, luma.Bottom[i].end());
    std::vector<uint8_t> base(Baseline().Bottom[i].begin() + 160 * 2, Baseline().Bottom[i].end());
    EXPECT_LT(MeanAbsDiff(bottom, base), c.Tolerance) << "frame " << i;
  }
}

// Fewer bits per pixel lose more in the RGB round trip, so the allowed mean difference of the
// untouched half shrinks from 40 at 8 bits to 6 at 15 and 16 and 3 at 24 and 32.
INSTANTIATE_TEST_SUITE_P(Hooks, VideoHookDepth,
                         ::testing::Values(TDepthCase{8, 40}, TDepthCase{15, 6}, TDepthCase{16, 6},
                                           TDepthCase{24, 3}, TDepthCase{32, 3}),
                         [](const auto& AInfo) { return std::to_string(AInfo.param.Bits); });

// A handler that says no update, or throws, leaves the frames exactly as without hooks.
TEST(Hooks, NoUpdateAndAThrowingHandlerLeaveTheFramesUntouched) {
  // The same run and checks, once with a handler that sets AUpdate to false and once with one that
  // throws.
  for (bool AThrow : {false, true}) {
    SCOPED_TRACE(AThrow ? "throwing" : "Update false");
    const std::string out = TempPath(AThrow ? "throwing.mkv" : "noupdate.mkv");
    auto task = Task(out, kLossless);
    ASSERT_TRUE(task);
    TLogCapture log;
    int calls = 0;
    task->OnInputVideoHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t, bool& AUpdate,
                                 bool&) {
      calls++;
      // The whole picture is whitened before the handler returns or throws, so output equal to the
      // baseline shows that the bitmap was not written back in either case.
      FillRows(ABitmap, 0, ABitmap->Height());
      if (AThrow) throw std::runtime_error("brush lost");
      AUpdate = false;
    };
    RunToEnd(*task);
    const TLuma luma = ReadLuma(out);
    ASSERT_EQ(luma.Top.size(), Baseline().Top.size());
    EXPECT_EQ(calls, int(luma.Top.size()));  // a throwing handler stays attached
    for (size_t i = 0; i < luma.Top.size(); i++) {
      EXPECT_EQ(luma.Top[i], Baseline().Top[i]) << "frame " << i;
      EXPECT_EQ(luma.Bottom[i], Baseline().Bottom[i]) << "frame " << i;
    }
    // The log line appears only when the handler threw.
    EXPECT_EQ(log.Contains("Error occurs VideoHook event: brush lost"), AThrow);
    // Unlike a stop request, a throw leaves the handler in place.
    EXPECT_TRUE(task->OnInputVideoHook);
  }
}

TEST(Hooks, StopHookEndsTheCallsAfterThatFrame) {
  const std::string out = TempPath("stophook.mkv");
  auto task = Task(out, kLossless);
  ASSERT_TRUE(task);
  int calls = 0;
  task->OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t, bool&,
                                bool& AStopHook) {
    FillRows(ABitmap, 0, ABitmap->Height());
    AStopHook = ++calls == 3;
  };
  RunToEnd(*task);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(task->OnOutputVideoHook);
  const TLuma luma = ReadLuma(out);
  ASSERT_GT(luma.Top.size(), 4u);
  EXPECT_GT(Mean(luma.Top[2]), 230);  // the third frame is still drawn on
  // From the fourth frame on, the output equals the run without hooks.
  EXPECT_EQ(luma.Top[3], Baseline().Top[3]);
}

// Frame hooks get the raw planes: input before the video hook, output after it; changes stay.
TEST(Hooks, FrameHooksSeeThePlanesInOrderAroundTheVideoHooks) {
  const std::string out = TempPath("framehooks.mkv");
  // The output size and format differ from the 160x120 yuv420p source, so the input and output
  // frame hooks can be told apart by what they receive.
  auto task = Task(out, "-c:v ffv1 -pix_fmt yuv444p -s 96x64 -an");
  ASSERT_TRUE(task);
  std::string order;
  std::vector<std::tuple<int, int, int, int>> in, outs;  // number, width, height, format
  task->OnInputFrameHook = [&](TCustomFFmpeg*, TAVPicture* APicture, AVPixelFormat APixFmt,
                               int AFrameNumber, int AWidth, int AHeight, int64_t) {
    // order records each call: F is the input frame hook, V the input video hook, v the output
    // video hook and f the output frame hook.
    order += 'F';
    in.emplace_back(AFrameNumber, AWidth, AHeight, APixFmt);
    // Black luma on the way in.
    for (int y = 0; y < AHeight; y++)
      memset(APicture->data[0] + y * APicture->linesize[0], 16, AWidth);
  };
  // With AUpdate false the bitmap is not written back, so the luma the input frame hook set and
  // the row the output frame hook writes stay as they were.
  task->OnInputVideoHook = [&](TCustomFFmpeg*, TBitmap*, int, int64_t, bool& AUpdate, bool&) {
    order += 'V';
    AUpdate = false;
  };
  task->OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap*, int, int64_t, bool& AUpdate, bool&) {
    order += 'v';
    AUpdate = false;
  };
  task->OnOutputFrameHook = [&](TCustomFFmpeg*, TAVPicture* APicture, AVPixelFormat APixFmt,
                                int AFrameNumber, int AWidth, int AHeight, int64_t) {
    order += 'f';
    outs.emplace_back(AFrameNumber, AWidth, AHeight, APixFmt);
    // A white first row on the way out.
    memset(APicture->data[0], 235, AWidth);
  };
  RunToEnd(*task);
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(outs.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) {
    // Input hooks get the source size and format, output hooks the scaled size and yuv444p; both
    // count frames from 1.
    EXPECT_EQ(in[i], std::make_tuple(int(i) + 1, 160, 120, int(AV_PIX_FMT_YUV420P)));
    EXPECT_EQ(outs[i], std::make_tuple(int(i) + 1, 96, 64, int(AV_PIX_FMT_YUV444P)));
  }
  // Each input frame: frame hook, then video hook; each output frame: video hook, then frame hook.
  for (size_t i = 0; i < order.size(); i++) {
    // Only what follows an F or a v is checked; V and f may be followed by any call.
    if (order[i] == 'F' || order[i] == 'v') {
      ASSERT_LT(i + 1, order.size());
      EXPECT_EQ(order[i + 1], order[i] == 'F' ? 'V' : 'f') << order;
    }
  }
  int frames = 0;
  DecodeAll(out, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f) {
    frames++;
    // Byte 5 of the first row shows the output frame hook's 235; row 40 still shows the 16 the
    // input frame hook wrote before scaling.
    EXPECT_EQ(f->data[0][5], 235);
    EXPECT_EQ(f->data[0][f->linesize[0] * 40 + 5], 16);
  });
  EXPECT_EQ(frames, int(outs.size()));
}

// Output hooks see every repetition of a duplicated frame, with its own time.
TEST(Hooks, OutputHooksRunOnEveryDuplicatedFrame) {
  const std::string out = TempPath("dup.mkv");
  // The input is read at 10 fps and written at a constant 25 fps, so the output must repeat
  // frames.
  auto task = Task(out, "-c:v ffv1 -r 25 -vsync cfr -an", Clip(), "-r 10");
  ASSERT_TRUE(task);
  std::vector<int64_t> times;
  std::vector<std::vector<uint8_t>> pictures;
  task->OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t APTS, bool& AUpdate,
                                bool&) {
    // APTS is in microseconds: at 25 fps the frames are 1 / 25 s = 40000 apart, as checked below.
    times.push_back(APTS);
    pictures.emplace_back(ABitmap->ScanLine(0), ABitmap->ScanLine(0) + ABitmap->Stride());
    // Marks the picture: a repetition that got the marked copy again would show it.
    memset(ABitmap->ScanLine(0), 0, ABitmap->Stride());
    AUpdate = true;
  };
  RunToEnd(*task);
  EXPECT_GT(task->FramesDup(), 0);
  int frames = 0;
  DecodeAll(out, AVMEDIA_TYPE_VIDEO, [&](const AVFrame*) { frames++; });
  EXPECT_EQ(int(times.size()), frames);
  for (size_t i = 1; i < times.size(); i++) EXPECT_EQ(times[i] - times[i - 1], 40000);
  // A captured first row that is all zero would be a repetition that got the marked copy back.
  const std::vector<uint8_t> black(pictures[0].size(), 0);
  for (const auto& p : pictures) EXPECT_NE(p, black);
}

// ---- audio hooks

class AudioHookSide : public ::testing::TestWithParam<bool> {};

TEST_P(AudioHookSide, ZeroedSamplesGiveSilence) {
  // The parameter picks the side: true hooks the output audio, false the input audio.
  const bool AOutput = GetParam();
  const std::string out = TempPath(AOutput ? "silence-out.mkv" : "silence-in.mkv");
  auto task = Task(out, "-vn -c:a pcm_s16le");
  ASSERT_TRUE(task);
  int calls = 0;
  auto Zero = [&](TCustomFFmpeg*, int64_t, AVFrame* AFrame, int ASize, int ASampleRate,
                  int AChannels, AVSampleFormat AFormat) {
    calls++;
    EXPECT_EQ(ASampleRate, 44100);
    EXPECT_EQ(AChannels, 2);
    // The size is channels times samples times bytes per sample; for example 2 channels of 1024
    // samples at 2 bytes give 4096.
    EXPECT_EQ(ASize, AChannels * AFrame->nb_samples * av_get_bytes_per_sample(AFormat));
    // Offset 0 and nb_samples silence the whole frame; extended_data covers planar formats, with
    // one plane per channel.
    av_samples_set_silence(AFrame->extended_data, 0, AFrame->nb_samples, AChannels, AFormat);
  };
  (AOutput ? task->OnOutputAudioHook : task->OnInputAudioHook) = Zero;
  RunToEnd(*task);
  EXPECT_GT(calls, 10);
  int64_t samples = 0;
  int peak = 0;
  DecodeAll(out, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* f) {
    // The output is pcm_s16le stereo, interleaved, so data[0] holds nb_samples * 2 values.
    const int16_t* s = reinterpret_cast<const int16_t*>(f->data[0]);
    for (int i = 0; i < f->nb_samples * 2; i++) peak = std::max(peak, std::abs(int(s[i])));
    samples += f->nb_samples;
  });
  // 30000 samples are about 0.68 s at 44100 Hz of the 0.8 s clip.
  EXPECT_GT(samples, 30000);
  EXPECT_EQ(peak, 0);
}

INSTANTIATE_TEST_SUITE_P(Hooks, AudioHookSide, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "Output" : "Input"; });

// ---- progress

struct TReport {
  int64_t At;
  int FileIndex, FrameNumber, FPS;
  float Quality, BitRate;
  int64_t Size, Current, Total;
};

// The handler keeps a reference to AReports, so the vector must outlive the run.
void RecordProgress(TCustomFFmpeg& ATask, std::vector<TReport>& AReports) {
  ATask.OnProgress = [&AReports](TCustomFFmpeg*, int AFileIndex, int AFrameNumber, int AFPS,
                                 float AQuality, float ABitRate, int64_t ASize, int64_t ACurrent,
                                 int64_t ATotal) {
    AReports.push_back(
        {Now(), AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ASize, ACurrent, ATotal});
  };
}

TEST(Progress, ReportsAreSpacedGrowAndEndWithTheFinalOne) {
  const std::string out = TempPath("progress.mkv");
  auto task = Task(out, "-c:v mpeg4 -c:a mp2", Clip(1.2), "-re");
  ASSERT_TRUE(task);
  task->SetReportInterval(150000);
  std::vector<TReport> reports;
  RecordProgress(*task, reports);
  const int64_t started = Now();
  RunToEnd(*task);
  ASSERT_GE(reports.size(), 4u);
  const TReport& last = reports.back();
  // Only the final report carries file index -1; every earlier one carries 0.
  EXPECT_EQ(last.FileIndex, -1);
  for (size_t i = 0; i + 1 < reports.size(); i++) {
    EXPECT_EQ(reports[i].FileIndex, 0);
    // The gap is checked only between reports before the final one, since the loop stops short of
    // it.
    if (i > 0) {
      EXPECT_GE(reports[i].At - reports[i - 1].At, 150000 - 5000) << i;
    }
    EXPECT_LE(reports[i].Current, reports[i + 1].Current);
  }
  // Current and Total are in microseconds, so both should be near the 1.2 s of the clip.
  EXPECT_NEAR(last.Current / 1e6, 1.2, 0.1);
  EXPECT_NEAR(last.Total / 1e6, 1.2, 0.05);
  // 30 frames for the 1.2 s clip, the same count the fps estimate below divides by.
  EXPECT_EQ(last.FrameNumber, 30);
  // Frames per second of the whole run (its set-up makes the test's clock a little longer).
  const double fps = 30 / ((last.At - started) / 1e6);
  EXPECT_NEAR(last.FPS, fps, fps * 0.25 + 1);
  EXPECT_EQ(last.Quality, 0);  // of the last stream examined: the audio one
  EXPECT_GT(last.BitRate, 0);
  // The size reported last equals the size of the finished file.
  EXPECT_EQ(last.Size, FileSize(out));
}

TEST(Progress, AudioOnlyReportsNoFrameNumber) {
  auto task = Task(TempPath("progress.mp2"), "-vn -c:a mp2");
  ASSERT_TRUE(task);
  std::vector<TReport> reports;
  RecordProgress(*task, reports);
  RunToEnd(*task);
  ASSERT_FALSE(reports.empty());
  // With no video stream the frame number is -1, not 0.
  EXPECT_EQ(reports.back().FrameNumber, -1);
  EXPECT_EQ(reports.back().FPS, 0);
  EXPECT_EQ(reports.back().Quality, 0);
}

struct TTotalCase {
  const char* Name;
  double Expected;  // seconds, -1: unknown
};

class ProgressTotal : public ::testing::TestWithParam<TTotalCase> {};

TEST_P(ProgressTotal, IsTheOutputDuration) {
  const std::string name = GetParam().Name;
  std::unique_ptr<TCustomFFmpeg> task;
  const std::string out = TempPath("total-" + name + ".mkv");
  // Input cuts 0.2 s off a 1.2 s clip for 1.0 s; LargestT limits the output to 0.6 s; Join puts
  // 0.8 s and 1.2 s clips one after the other for 2.0 s; the last case has no known duration and
  // expects -1.
  if (name == "Input") {
    task = Task(out, "-c:v mpeg4 -an", Clip(1.2), "-ss 0.2");
  } else if (name == "LargestT") {
    task = Task(out, "-c:v mpeg4 -an -t 0.6", Clip(1.2));
  } else if (name == "Join") {
    task = MakeTask({{Clip(0.8), ""}, {Clip(1.2), ""}}, out, "-c:v mpeg4 -c:a mp2", true);
  } else {
    const std::string raw = TempPath("unknown.m4v");
    MakeUnknownDurationFile(raw, 0.5);
    task = Task(out, "-c:v mpeg4", raw);
  }
  ASSERT_TRUE(task);
  std::vector<TReport> reports;
  RecordProgress(*task, reports);
  RunToEnd(*task);
  ASSERT_FALSE(reports.empty());
  for (const TReport& r : reports) {
    // Every report, not only the last, must carry the expected total.
    if (GetParam().Expected < 0)
      EXPECT_EQ(r.Total, -1);
    else
      EXPECT_NEAR(r.Total / 1e6, GetParam().Expected, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressTotal,
                         ::testing::Values(TTotalCase{"Input", 1.0}, TTotalCase{"LargestT", 0.6},
                                           TTotalCase{"Join", 2.0}, TTotalCase{"Unknown", -1}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Progress, ProgressLogHasKeyValueBlocksEndingWithEnd) {
  const std::string log = TempPath("progress.txt");
  auto task = Task(TempPath("progress-log.mkv"), "-c:v mpeg4 -c:a mp2 -progress file:" + log,
                   Clip(1.0), "-re");
  ASSERT_TRUE(task);
  task->SetReportInterval(200000);
  RunToEnd(*task);
  std::ifstream in(log);
  // Starts with one empty block; each key is stored in the last block, and a progress= line closes
  // it and opens the next one.
  std::vector<std::map<std::string, std::string>> blocks(1);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
    // rfind with position 0 tests only for the prefix.
    if (line.rfind("progress=", 0) == 0) blocks.emplace_back();
  }
  blocks.pop_back();  // the empty one after the last block
  ASSERT_GE(blocks.size(), 2u);
  for (size_t i = 0; i < blocks.size(); i++) {
    auto& b = blocks[i];
    for (const char* key : {"frame", "fps", "stream_0_0_q", "bitrate", "total_size", "out_time_ms",
                            "out_time", "dup_frames", "drop_frames", "speed"})
      EXPECT_EQ(b.count(key), 1u) << key << " in block " << i;
    // Only the last block says end; every earlier one says continue.
    EXPECT_EQ(b["progress"], i + 1 == blocks.size() ? "end" : "continue");
  }
  // 25 frames for the 1.0 s clip, whose end time starts with 00:00:01.
  EXPECT_EQ(blocks.back()["frame"], "25");
  EXPECT_EQ(blocks.back()["out_time"].substr(0, 9), "00:00:01.");
}

TEST(Progress, StatusLineAndFinalStatisticsAreLogged) {
  auto task = Task(TempPath("status.mkv"), "-c:v mpeg4 -c:a mp2");
  ASSERT_TRUE(task);
  TLogCapture log;
  RunToEnd(*task);
  bool status = false;
  for (const std::string& l : log.Lines()) {
    // The frame count is padded to five characters; 20 frames are the 0.8 s clip, matching the
    // time field.
    if (l.find("frame=   20 fps=") != std::string::npos && l.find(" q=") != std::string::npos &&
        l.find("Lsize=") != std::string::npos && l.find(" time=00:00:00.8") != std::string::npos &&
        l.find(" bitrate=") != std::string::npos && l.find(" speed=") != std::string::npos)
      status = true;
  }
  EXPECT_TRUE(status);
  EXPECT_TRUE(log.Contains("muxing overhead: "));
  EXPECT_TRUE(log.Contains("Output stream #0:0 (video): 20 frames encoded; 20 packets muxed ("));
  // 20 video and 36 audio frames give the 56 that the log line below reports.
  EXPECT_EQ(task->DecodedFrames(), 20 + 36);  // video and audio frames
  EXPECT_TRUE(log.Contains("56 frames successfully decoded, 0 decoding errors"));
  EXPECT_FALSE(log.Contains("Output file is empty"));
}

TEST(Progress, StatusLineWithPsnrAndQuantizerHistogram) {
  const std::string log = TempPath("psnr.txt");
  auto task =
      Task(TempPath("psnr.mkv"), "-c:v mpeg4 -an -psnr -qphist -progress file:" + log, Clip(0.4));
  ASSERT_TRUE(task);
  TLogCapture capture;
  RunToEnd(*task);
  bool status = false;
  for (const std::string& l : capture.Lines()) {
    // 10 frames for the 0.4 s clip.
    const size_t at = l.find("frame=   10 fps=");
    const size_t psnr = l.find("PSNR=Y:");
    // Final mark, 32 histogram digits, then the three planes and all of them.
    if (at != std::string::npos && psnr != std::string::npos && l.find(" L") != std::string::npos &&
        psnr - l.find(" L") == 2 + 32 && l.find(" U:") != std::string::npos &&
        l.find(" V:") != std::string::npos && l.find(" *:") != std::string::npos)
      status = true;
  }
  EXPECT_TRUE(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* key : {"stream_0_0_psnr_y=", "stream_0_0_psnr_u=", "stream_0_0_psnr_v=",
                          "stream_0_0_psnr_all=", "progress=end\n"})
    EXPECT_NE(text.str().find(key), std::string::npos) << key;
}

TEST(Progress, EmptyOutputIsReported) {
  // Starting 5 s into a 0.8 s clip leaves nothing to encode.
  auto task = Task(TempPath("empty.mkv"), "-c:v mpeg4 -an -ss 5");
  ASSERT_TRUE(task);
  TLogCapture log;
  // Finished() is not checked; the test only looks for the log line.
  task->StartConvert(false);
  EXPECT_TRUE(log.Contains(
      "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)"));
}

// ---- preview

namespace {

// Shared by the fixture and every fake previewer; Lock guards all fields. With CloseAfter at 1 <<
// 30 the window never reports being closed.
struct TFakeState {
  std::mutex Lock;
  std::vector<int64_t> Times;
  std::vector<int> Frames;
  int Width = 0;
  int Created = 0;
  int Destroyed = 0;
  int CloseAfter = 1 << 30;
};

class TFakePreviewer : public TPreviewer {
 public:
  explicit TFakePreviewer(TFakeState& AState) : FState(AState) {}
  ~TFakePreviewer() override {
    std::lock_guard<std::mutex> guard(FState.Lock);
    FState.Destroyed++;
  }
  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t) override {
    std::lock_guard<std::mutex> guard(FState.Lock);
    FState.Times.push_back(Now());
    FState.Frames.push_back(AFrameNumber);
    FState.Width = ABitmap.Width();
    // Returning false tells the run that the window was closed: with CloseAfter 2, the second
    // paint gives 2 < 2, false.
    return int(FState.Frames.size()) < FState.CloseAfter;
  }

 private:
  TFakeState& FState;
};

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test of this fixture installs the factory, and TearDown removes it, so the
    // PreviewHeadless tests run with no factory.
    SetPreviewerFactory([this] {
      std::lock_guard<std::mutex> guard(State.Lock);
      State.Created++;
      // The previewer holds a reference to State, so it must be gone before the fixture is; the
      // tests check that exactly one was destroyed.
      return std::unique_ptr<TPreviewer>(new TFakePreviewer(State));
    });
  }
  void TearDown() override { SetPreviewerFactory(nullptr); }
  TFakeState State;
};

}  // namespace

TEST_F(Preview, FramesComeNoMoreOftenThanTheInterval) {
  auto task = Task(TempPath("preview.mkv"), "-c:v mpeg4 -s 96x64 -an", Clip(1.2), "-re");
  ASSERT_TRUE(task);
  task->SetPreviewInterval(100000);
  task->SetPostHooks(PostHookBit(phPreview));
  RunToEnd(*task);
  EXPECT_EQ(State.Created, 1);
  EXPECT_EQ(State.Destroyed, 1);  // freed with the task's resources
  EXPECT_EQ(State.Width, 96);
  ASSERT_GE(State.Times.size(), 5u);
  for (size_t i = 1; i < State.Times.size(); i++) {
    EXPECT_GE(State.Times[i] - State.Times[i - 1], 100000 - 5000) << i;
    EXPECT_GT(State.Frames[i], State.Frames[i - 1]);
  }
}

TEST_F(Preview, ClosingTheWindowRemovesThePostHook) {
  auto task = Task(TempPath("closed.mkv"), "-c:v mpeg4 -an", Clip(1.2));
  ASSERT_TRUE(task);
  // An interval of 0 offers every frame to the preview.
  task->SetPreviewInterval(0);
  State.CloseAfter = 2;
  task->SetPostHooks(PostHookBit(phPreview));
  RunToEnd(*task);
  EXPECT_EQ(State.Frames.size(), 2u);
  EXPECT_EQ(State.Destroyed, 1);
  // After the window closed, the preview bit is cleared and no post hook is left.
  EXPECT_EQ(task->PostHooks(), 0u);
}

// Both post hooks: the bitmap event wins and the window is never made.
TEST_F(Preview, BitmapEventWinsOverTheWindow) {
  auto task = Task(TempPath("both.mkv"), "-c:v mpeg4 -an -VideoHookBitsPixel 24", Clip(0.8));
  ASSERT_TRUE(task);
  task->SetPreviewInterval(0);
  int bitmaps = 0, bits = 0;
  task->OnPreviewBitmap = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t) {
    bitmaps++;
    bits = ABitmap->BitsPerPixel();
  };
  task->SetPostHooks(PostHookBit(phPreview) | PostHookBit(phBitmap));
  RunToEnd(*task);
  // Each of the 20 frames of the 0.8 s clip reaches the bitmap event, at the 24 bits the option
  // asked for.
  EXPECT_EQ(bitmaps, 20);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(State.Created, 0);
  EXPECT_TRUE(State.Frames.empty());
}

TEST(PreviewHeadless, WithoutAFactoryThePreviewDoesNothing) {
  auto task = Task(TempPath("headless.mkv"), "-c:v mpeg4 -an", Clip(0.8));
  ASSERT_TRUE(task);
  task->SetPreviewInterval(0);
  task->SetPostHooks(PostHookBit(phPreview));
  RunToEnd(*task);
  // With no factory the preview bit stays set, and the run still finishes.
  EXPECT_EQ(task->PostHooks(), PostHookBit(phPreview));
}

TEST(PreviewHeadless, StreamCopyWithTheWindowPreviewFails) {
  auto task = Task(TempPath("copy-preview.mkv"), "-c:v copy -an", Clip(0.8));
  ASSERT_TRUE(task);
  task->SetPostHooks(PostHookBit(phPreview));
  task->StartConvert(false);
  // Stream copy does not decode frames, so asking for the preview window makes the run fail.
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(),
            "-vcodec copy and Preview are incompatible (frames are not decoded)");
}

// The main thread switching the preview while a worker's bitmap handler waits for the main
// thread must not lock up.
TEST(PreviewHeadless, SwitchingFromTheMainThreadWhileAHandlerWaitsForIt) {
  auto task = Task(TempPath("switch.mkv"), "-c:v mpeg4 -an", Clip(1.2), "-re");
  ASSERT_TRUE(task);
  task->SetPreviewInterval(0);
  std::atomic<int> bitmaps{0};
  task->OnPreviewBitmap = [&](TCustomFFmpeg*, TBitmap*, int, int64_t) {
    // Synchronize keeps the worker waiting until the main thread runs this, and the main thread
    // runs it only while WaitWhilePumping pumps.
    Synchronize([&] { bitmaps++; });
  };
  task->SetPostHooks(PostHookBit(phBitmap));
  task->StartConvert(true);
  bool on = true;
  const bool ended = WaitWhilePumping(
      [&] {
        on = !on;
        // Each time the condition is polled, the bitmap post hook is switched the other way from
        // the main thread while the worker may be waiting on it.
        task->SetPostHooksLocked(on ? PostHookBit(phBitmap) : 0);
        return !task->Converting();
      },
      30000);
  EXPECT_TRUE(ended);
  EXPECT_GT(bitmaps, 0);
}
