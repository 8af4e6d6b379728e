/*
 * Implements the engine tests' helpers. Probe and ForEachDecodedFrame read a written file back
 * through libavformat and libavcodec; each opens its own format context, held by
 * av::TInputFormatPtr so every return path closes it. MakeTask and OpenTaskFiles open a
 * TCustomFFmpeg's inputs and then its one output through the option layer, turning each failure
 * into a gtest failure. TLogCapture points FFLogger's process-wide handler at a locked list and,
 * in its destructor, clears the handler and restores the saved level and trigger setting. A global
 * gtest environment lowers libav's own log level before any test runs unless PLUMERIA_TEST_VERBOSE
 * is set.
 */
#include "EngineTestUtil.h"

#include <sys/stat.h>

#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "runtime/AVPtr.h"

namespace EngineTest {

namespace {

// The opened and probed input, or null.
av::TInputFormatPtr OpenProbed(const std::string& APath) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, APath.c_str(), nullptr, nullptr) < 0) return nullptr;
  // Ownership is taken only after a successful open; from here the early null return below
  // destroys owned and closes the input.
  av::TInputFormatPtr owned(ic);
  if (avformat_find_stream_info(ic, nullptr) < 0) return nullptr;
  return owned;
}

}  // namespace

TFileInfo Probe(const std::string& APath) {
  TFileInfo info;
  const av::TInputFormatPtr input = OpenProbed(APath);
  if (!input) return info;
  AVFormatContext* ic = input.get();
  info.Opened = true;
  info.Format = ic->iformat->name;
  // The container duration is in AV_TIME_BASE units (microseconds), so dividing by 1e6 gives
  // seconds; an unknown duration becomes 0.
  info.Duration = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration / 1e6;
  // Per stream, in that stream's time base: the earliest start, the latest end and the previous
  // dts; AV_NOPTS_VALUE means none seen yet.
  std::vector<int64_t> first(ic->nb_streams, AV_NOPTS_VALUE),
      last_end(ic->nb_streams, AV_NOPTS_VALUE), last_dts(ic->nb_streams, AV_NOPTS_VALUE);
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream* st = ic->streams[i];
    TStreamInfo s;
    s.Type = st->codecpar->codec_type;
    s.Codec = avcodec_get_name(st->codecpar->codec_id);
    s.Width = st->codecpar->width;
    s.Height = st->codecpar->height;
    s.FrameRate = st->avg_frame_rate;
    s.SampleRate = st->codecpar->sample_rate;
    s.Channels = st->codecpar->ch_layout.nb_channels;
    info.Streams.push_back(s);
  }
  const av::TPacketPtr pkt = av::MakePacket();
  // Only demuxes: every packet to the end of the file is counted and timed, nothing is decoded.
  while (av_read_frame(ic, pkt.get()) >= 0) {
    int i = pkt->stream_index;
    TStreamInfo& s = info.Streams[i];
    s.Packets++;
    // pts is preferred and dts used when it is missing. The minimum start and maximum end are kept
    // because pts can arrive out of order: pts 0, 3, 1, 2, each lasting 1, give first 0 and last
    // end 4.
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) {
      if (first[i] == AV_NOPTS_VALUE || ts < first[i]) first[i] = ts;
      int64_t end = ts + pkt->duration;
      if (last_end[i] == AV_NOPTS_VALUE || end > last_end[i]) last_end[i] = end;
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
      // An equal dts also clears DtsIncreasing, so the flag means strictly increasing.
      if (last_dts[i] != AV_NOPTS_VALUE && pkt->dts <= last_dts[i]) s.DtsIncreasing = false;
      last_dts[i] = pkt->dts;
    }
    // The packet is reused, so its data is released before the next read.
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < ic->nb_streams; i++)
    if (first[i] != AV_NOPTS_VALUE)
      info.Streams[i].Duration = (last_end[i] - first[i]) * av_q2d(ic->streams[i]->time_base);
  return info;
}

bool ForEachDecodedFrame(const std::string& APath, AVMediaType AType,
                         const std::function<void(const AVStream*)>& AOnStream,
                         const std::function<void(const AVFrame*)>& AOnFrame) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, APath.c_str(), nullptr, nullptr) < 0) return false;
  const av::TInputFormatPtr input(opened);
  AVFormatContext* ic = input.get();
  // The result is not checked; a file whose probing fails still goes on to stream selection.
  avformat_find_stream_info(ic, nullptr);
  // Picks libavformat's best stream of AType; when there is none the function returns false and
  // the input is closed.
  const int index = av_find_best_stream(ic, AType, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* stream = ic->streams[index];
  if (AOnStream) AOnStream(stream);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  const av::TCodecContextPtr dec = av::MakeCodecContext(codec);
  avcodec_parameters_to_context(dec.get(), stream->codecpar);
  // pkt_timebase tells the decoder the packets' time base, so frame timestamps come out in the
  // stream's units.
  dec->pkt_timebase = stream->time_base;
  avcodec_open2(dec.get(), codec, nullptr);
  const av::TPacketPtr pkt = av::MakePacket();
  const av::TFramePtr frame = av::MakeFrame();
  // Take pulls every frame the decoder has ready; each is unreffed right after AOnFrame, so a
  // callback must copy anything it keeps.
  auto Take = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      AOnFrame(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(ic, pkt.get()) >= 0) {
    // Packets of other streams are skipped, and a packet the decoder refuses is dropped without
    // stopping the walk.
    if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) >= 0) Take();
    av_packet_unref(pkt.get());
  }
  // A null packet puts the decoder into draining, so the last Take also receives frames it was
  // still holding. True is returned even when no frame was decoded.
  avcodec_send_packet(dec.get(), nullptr);
  Take();
  return true;
}

TDecodeInfo DecodeVideo(const std::string& APath) {
  TDecodeInfo info;
  ForEachDecodedFrame(APath, AVMEDIA_TYPE_VIDEO, nullptr, [&](const AVFrame* frame) {
    info.Frames++;
    info.Width = frame->width;
    info.Height = frame->height;
    // A size is appended only when it differs from the previous one: frames 320x240, 320x240,
    // 160x120, 320x240 give three entries.
    if (info.Sizes.empty() || info.Sizes.back() != std::make_pair(frame->width, frame->height))
      info.Sizes.emplace_back(frame->width, frame->height);
  });
  return info;
}

std::unique_ptr<TCustomFFmpeg> MakeTask(const std::vector<TInputSpec>& AInputs,
                                        const std::string& AOutput, const std::string& AOptions,
                                        bool AJoin) {
  auto task = std::make_unique<TCustomFFmpeg>();
  // OpenTaskFiles has reported the failure already; the half-opened task is destroyed here and
  // null returned.
  if (!OpenTaskFiles(*task, AInputs, AOutput, AOptions, AJoin)) return nullptr;
  return task;
}

bool OpenTaskFiles(TCustomFFmpeg& ATask, const std::vector<TInputSpec>& AInputs,
                   const std::string& AOutput, const std::string& AOptions, bool AJoin) {
  TCustomFFmpeg* task = &ATask;
  // The option definitions must exist before any file options are parsed.
  task->BuildOptionDef();
  for (const auto& in : AInputs) {
    // Each input gets a fresh options context, reset before the open and released after it, also
    // when the open threw.
    TFileOptionsContext o;
    task->ResetFileOptions(&o);
    int r = -1;
    try {
      // A throw is reported and leaves r at -1, so the check below also fails and adds LastErrMsg.
      r = task->OpenInputFile(&o, in.Options, in.Path, "");
    } catch (const std::exception& E) {
      ADD_FAILURE() << "OpenInputFile raised: " << E.what();
    }
    task->ReleaseFileOptions(&o);
    if (r < 0) {
      ADD_FAILURE() << "OpenInputFile(" << in.Path << ") failed: " << task->LastErrMsg();
      return false;
    }
  }
  TFileOptionsContext o;
  task->ResetFileOptions(&o);
  int r = -1;
  try {
    // The output is opened only after all inputs, with the caller's AJoin.
    r = task->OpenOutputFile(&o, AOptions, AJoin, AOutput, "");
  } catch (const std::exception& E) {
    ADD_FAILURE() << "OpenOutputFile raised: " << E.what();
  }
  task->ReleaseFileOptions(&o);
  if (r < 0) {
    ADD_FAILURE() << "OpenOutputFile(" << AOutput << ") failed: " << task->LastErrMsg();
    return false;
  }
  return true;
}

int64_t FileSize(const std::string& APath) {
  struct stat st;
  // -1 when stat fails; an empty file gives 0 and so still counts as existing in FileExists.
  return stat(APath.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool FileExists(const std::string& APath) {
  return FileSize(APath) >= 0;
}

}  // namespace EngineTest

namespace {
// The libraries' own messages (stream dumps) only with PLUMERIA_TEST_VERBOSE set.
class TQuietLibraries : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  }
};
// Registered during static initialisation; gtest takes ownership of the environment and runs SetUp
// before the first test.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new TQuietLibraries);
}  // namespace

namespace EngineTest {

TLogCapture::TLogCapture() {
  // The level and trigger setting are saved for the destructor to restore.
  FOldLevel = FFLogger().LogLevel();
  FOldTrigger = FFLogger().TriggerEventInMainThread();
  FFLogger().SetTriggerEventInMainThread(false);
  // Verbose, so info lines such as the stream mapping reach the capture as well.
  FFLogger().SetLogLevel(llVerbose);
  FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& AMsg) {
    // The handler runs on the logging thread while the test reads through Contains and Lines, so
    // both sides take FLock.
    std::lock_guard<std::mutex> guard(FLock);
    FLines.push_back(AMsg);
  });
}

TLogCapture::~TLogCapture() {
  // Cleared first, because the handler captures this and must not be called once the capture is
  // gone.
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetLogLevel(FOldLevel);
  FFLogger().SetTriggerEventInMainThread(FOldTrigger);
}

bool TLogCapture::Contains(const std::string& AText) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& line : FLines)
    if (line.find(AText) != std::string::npos) return true;
  return false;
}

std::vector<std::string> TLogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(FLock);
  // Returns a copy made under the lock, so the caller can iterate while logging goes on.
  return FLines;
}

}  // namespace EngineTest
