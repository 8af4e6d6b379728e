// Opening files, the stream records, the options of the next load and the failures of opening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "DecoderTestUtil.h"
#include "options_parsing/FFmpegOpt.h"
#include "runtime/AVPtr.h"
#include "runtime/MainThread.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace MediaFixtures;

namespace {

struct TContainerCase {
  // The container to write, and the exact demuxer name that FormatName must report for it.
  const char* Container;
  const char* FormatName;
};
void PrintTo(const TContainerCase& A, std::ostream* AOut) {
  *AOut << A.Container;
}

class LoadContainers : public DecoderTest, public ::testing::WithParamInterface<TContainerCase> {};

TEST_P(LoadContainers, DescribesStreamsOfTheClip) {
  const std::string Path = CachedClip(Clip(GetParam().Container));
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path)) << D.LastErrMsg();
  EXPECT_EQ(D.FormatName(), GetParam().FormatName);
  EXPECT_FALSE(D.FormatLongName().empty());
  EXPECT_EQ(D.FileName(), Path);
  // No format was forced, so ForceFormat stays empty.
  EXPECT_EQ(D.ForceFormat(), "");
  EXPECT_EQ(D.FileSize(), static_cast<int64_t>(std::filesystem::file_size(Path)));
  // The clip holds one video stream at index 0 and one audio stream at index 1, and no subtitles,
  // so the first subtitle index is -1.
  EXPECT_EQ(D.StreamCount(), 2);
  EXPECT_EQ(D.VideoStreamCount(), 1);
  EXPECT_EQ(D.AudioStreamCount(), 1);
  EXPECT_EQ(D.SubtitleStreamCount(), 0);
  EXPECT_EQ(D.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(D.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(D.FirstSubtitleStreamIndex(), -1);
  EXPECT_TRUE(D.IsVideoStream(0));
  EXPECT_TRUE(D.IsAudioStream(1));
  EXPECT_FALSE(D.IsAudioStream(0));
  EXPECT_FALSE(D.IsStillImage());

  const TVideoStreamInfo V = D.FirstVideoStreamInfo();
  EXPECT_EQ(V.Width, 320);
  EXPECT_EQ(V.Height, 240);
  EXPECT_EQ(V.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(av_cmp_q(V.FrameRate, AVRational{25, 1}), 0)
      << V.FrameRate.num << "/" << V.FrameRate.den;
  // Long codec names are on by default, giving "short(long)", so the name starts with "mpeg4(".
  EXPECT_EQ(V.CodecName.rfind("mpeg4(", 0), 0u) << V.CodecName;
  // StartTimeScaled is -1 only when no start time is known.
  EXPECT_NE(V.StartTimeScaled, -1);
  const TAudioStreamInfo A = D.AudioStreamInfos(1);
  EXPECT_EQ(A.Channels, 2);
  EXPECT_EQ(A.SampleRate, 44100);
  EXPECT_FALSE(A.CodecName.empty());

  const TFileStreamInfo F = D.FileStreamInfo();
  // The file duration is in microseconds, expected near two seconds.
  EXPECT_NEAR(F.Duration / 1e6, 2.0, 0.1);
  EXPECT_GT(F.BitRate, 0);
  EXPECT_NE(F.StartTime, AV_NOPTS_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Decoder, LoadContainers,
                         ::testing::Values(TContainerCase{"mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                                           TContainerCase{"mkv", "matroska,webm"},
                                           TContainerCase{"avi", "avi"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Container); });

TEST_F(DecoderTest, ShortCodecNamesWhenLongNamesAreOff) {
  TFFDecoder D;
  D.SetGetLongCodecName(false);
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // With long names off only the short name is kept, without the parenthesised part.
  EXPECT_EQ(D.FirstVideoStreamInfo().CodecName, "mpeg4");
}

TEST_F(DecoderTest, SampleAspectGivesTheDisplayAspect) {
  TClipSpec Spec = Clip();
  Spec.AudioStreams = 0;
  Spec.SarNum = 4;
  Spec.SarDen = 3;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Spec)));
  const TVideoStreamInfo V = D.FirstVideoStreamInfo();
  EXPECT_EQ(V.SAR.num, 4);
  EXPECT_EQ(V.SAR.den, 3);
  // SampleAspectRatio is the SAR as a float, so 4/3 here.
  EXPECT_FLOAT_EQ(V.SampleAspectRatio, 4.0f / 3.0f);
  EXPECT_EQ(V.DAR.num, 16);  // 320*4 : 240*3
  EXPECT_EQ(V.DAR.den, 9);
  EXPECT_FLOAT_EQ(V.DisplayAspectRatio, 16.0f / 9.0f);
}

TEST_F(DecoderTest, UnsetSampleAspectLeavesTheDisplayAspectCleared) {
  TClipSpec Spec = Clip("avi");  // neither AVI nor FFV1 stores an aspect here
  Spec.VideoCodec = "ffv1";
  Spec.AudioStreams = 0;
  Spec.Seconds = 0.5;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Spec)));
  const TVideoStreamInfo V = D.FirstVideoStreamInfo();
  // An unset SAR reads 0 and gives a SampleAspectRatio of 0. DAR is cleared to 0/1, and
  // DisplayAspectRatio is -1.
  EXPECT_EQ(V.SAR.num, 0);
  EXPECT_EQ(V.SampleAspectRatio, 0.0f);
  EXPECT_EQ(V.DAR.num, 0);
  EXPECT_EQ(V.DAR.den, 1);
  EXPECT_EQ(V.DisplayAspectRatio, -1.0f);
}

TEST_F(DecoderTest, AudioOnlyFileHasNoVideoRecord) {
  const std::string Path = TempPath("tone.wav");
  MakeAudioFile(Path, "wav", 1.0, 48000, 1);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path)) << D.LastErrMsg();
  EXPECT_EQ(D.FormatName(), "wav");
  // Asking for the first video record of an audio-only file sets LastErrMsg and returns a cleared
  // record: Width -1, SAR 0/1, DisplayAspectRatio -1 and no pixel format.
  const TVideoStreamInfo V = D.FirstVideoStreamInfo();
  EXPECT_EQ(D.LastErrMsg(), "no video stream.");
  EXPECT_EQ(V.Width, -1);
  EXPECT_EQ(V.SAR.num, 0);
  EXPECT_EQ(V.SAR.den, 1);
  EXPECT_EQ(V.DisplayAspectRatio, -1.0f);
  EXPECT_EQ(V.PixFmt, AV_PIX_FMT_NONE);
  const TAudioStreamInfo A = D.FirstAudioStreamInfo();
  EXPECT_EQ(A.Channels, 1);
  EXPECT_EQ(A.SampleRate, 48000);
  EXPECT_EQ(A.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(A.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
  // One second of audio in microseconds.
  EXPECT_EQ(A.DurationScaled, 1000000);
}

TEST_F(DecoderTest, StreamSelectionErrors) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // Each query must leave LastErrMsg naming the bad index or the missing kind. Index 5 is out of
  // range for this two-stream file.
  struct {
    std::function<void()> Query;
    const char* Text;
  } Cases[] = {
      {[&] { D.AudioStreamInfos(5); }, "stream index #5 is invalid."},
      {[&] { D.AudioStreamInfos(0); }, "stream #0 is not audio stream."},
      {[&] { D.VideoStreamInfos(1); }, "stream #1 is not video stream."},
      {[&] { D.SubtitleStreamInfos(0); }, "stream #0 is not subtitle stream."},
      {[&] { D.FirstSubtitleStreamInfo(); }, "no subtitle stream."},
      {[&] { D.Programs(0); }, "no program found."},
  };
  for (const auto& C : Cases) {
    C.Query();
    EXPECT_EQ(D.LastErrMsg(), C.Text);
  }
  // A query for the wrong stream type returns a cleared record with Width -1.
  EXPECT_EQ(D.VideoStreamInfos(1).Width, -1);
}

TEST_F(DecoderTest, WithoutFileEveryQueryWarnsAndIsCleared) {
  TLogRecorder Log;
  TFFDecoder D;
  // Every query on a decoder with no file fails the same way. It sets "file not loaded." (logged
  // as a warning) and returns -1, an empty text, a cleared record, or false for Decode and Seek.
  const TFileStreamInfo F = D.FileStreamInfo();
  EXPECT_EQ(D.LastErrMsg(), "file not loaded.");
  EXPECT_TRUE(Log.Has("file not loaded.", llWarning));
  EXPECT_EQ(F.Duration, -1);
  EXPECT_EQ(F.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(F.Year, -1);
  EXPECT_EQ(D.FileInfoText(), "");
  EXPECT_EQ(D.FirstVideoStreamInfo().Width, -1);
  EXPECT_EQ(D.Programs(0).Id, -1);
  EXPECT_EQ(D.FileSize(), -1);
  EXPECT_EQ(D.StreamCount(), -1);
  EXPECT_EQ(D.Position(), -1);
  EXPECT_FALSE(D.Decode());
  EXPECT_FALSE(D.Seek(0));
  EXPECT_EQ(D.LastErrMsg(), "file not loaded.");
}

TEST_F(DecoderTest, ContainerTagsAndNumbers) {
  TClipSpec Spec = Clip();
  Spec.AudioStreams = 0;
  Spec.Tags = {{"title", "Clip title"}, {"author", "Someone"}, {"year", "1999"},
               {"track", "3/12"},       {"genre", "Test"},     {"comment", "Hello"}};
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Spec)));
  const TFileStreamInfo F = D.FileStreamInfo();
  EXPECT_EQ(F.Title, "Clip title");
  EXPECT_EQ(F.Author, "Someone");
  EXPECT_EQ(F.Genre, "Test");
  EXPECT_EQ(F.Comment, "Hello");
  // Year is parsed from the "year" tag as an integer. Tags that are absent, such as the album,
  // read as empty strings.
  EXPECT_EQ(F.Year, 1999);
  EXPECT_EQ(F.Track, 0);  // "3/12" is not a number
  EXPECT_EQ(F.Album, "");
}

TEST_F(DecoderTest, ProgramsOfATransportStream) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip("ts"))));
  ASSERT_EQ(D.ProgramCount(), 1);
  // The one program of the transport stream has Id 1 and lists both streams.
  const TProgramInfo P = D.Programs(0);
  EXPECT_EQ(P.Id, 1);
  EXPECT_EQ(P.StreamIndexes.size(), 2u);
  // An out-of-range program index returns Id -1 and sets a message naming the index.
  EXPECT_EQ(D.Programs(3).Id, -1);
  EXPECT_EQ(D.LastErrMsg(), "program index #3 is invalid.");
  EXPECT_EQ(D.FirstVideoStreamInfo().CodecName.rfind("mpeg4", 0), 0u);
}

TEST_F(DecoderTest, StillPictureProbesAsPipeAndForcedAsImage2) {
  const std::string Path = TempPath("still.png");
  MakePicture(Path, 64, 48);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path)) << D.LastErrMsg();
  // Probing a PNG picks the png_pipe demuxer. The second LoadFile replaces the first and forces
  // "image2", and both loads count as a still image.
  EXPECT_EQ(D.FormatName(), "png_pipe");
  EXPECT_TRUE(D.IsStillImage());
  EXPECT_EQ(D.FirstVideoStreamInfo().Width, 64);
  EXPECT_EQ(D.FileSize(), static_cast<int64_t>(std::filesystem::file_size(Path)));

  ASSERT_TRUE(D.LoadFile(Path, "image2")) << D.LastErrMsg();
  EXPECT_EQ(D.FormatName(), "image2");
  EXPECT_EQ(D.ForceFormat(), "image2");
  EXPECT_TRUE(D.IsStillImage());
  EXPECT_EQ(D.FirstVideoStreamInfo().Height, 48);
  // image2 reads no file through an I/O context: the size comes from the file system.
  EXPECT_EQ(D.FileSize(), static_cast<int64_t>(std::filesystem::file_size(Path)));
}

// ---------------------------------------------------------------------------------------------
// Failures

struct TBadFile {
  const char* Name;
  // Creates the bad input when the case runs and returns its path.
  std::function<std::string()> Make;  // returns the path
};
void PrintTo(const TBadFile& A, std::ostream* AOut) {
  *AOut << A.Name;
}

class LoadFailures : public DecoderTest, public ::testing::WithParamInterface<TBadFile> {};

TEST_P(LoadFailures, ReturnFalseWithAReasonAndLeaveNoFile) {
  const std::string Path = GetParam().Make();
  TLogRecorder Log;
  TFFDecoder D;
  EXPECT_FALSE(D.LoadFile(Path));
  // The message must start with the path and ": ", and the size check requires a reason after it.
  // The same text must also be logged at error level.
  EXPECT_EQ(D.LastErrMsg().rfind(Path + ": ", 0), 0u) << D.LastErrMsg();
  EXPECT_GT(D.LastErrMsg().size(), Path.size() + 2);
  EXPECT_TRUE(Log.Has(D.LastErrMsg(), llError));
  // After a failed load no handle is kept, and the counts, size and name read as if no file were
  // loaded.
  EXPECT_EQ(D.FileHandle(), nullptr);
  EXPECT_EQ(D.StreamCount(), -1);
  EXPECT_EQ(D.FileSize(), -1);
  EXPECT_EQ(D.FileName(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, LoadFailures,
    ::testing::Values(TBadFile{"Missing", [] { return TempPath("no-such-file.mkv"); }},
                      TBadFile{"TextFile",
                               [] {
                                 const std::string P = TempPath("notes.mkv");
                                 WriteFile(P,
                                           "This is not a media file, only a few words of text.\n");
                                 return P;
                               }},
                      TBadFile{"Empty",
                               [] {
                                 const std::string P = TempPath("empty.mp4");
                                 WriteFile(P, "");
                                 return P;
                               }},
                      TBadFile{"Directory", [] { return TempDir(); }},
                      TBadFile{"TruncatedMp4",
                               [] {
                                 // The index of an MP4 is written last: the first half cannot be
                                 // read.
                                 TClipSpec Spec;
                                 Spec.Container = "mp4";
                                 const std::string P = TempPath("half.mp4");
                                 // Copies the first half of the cached MP4 clip.
                                 TruncatedCopy(CachedClip(Spec), P, 0.5);
                                 return P;
                               }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(DecoderTest, TruncatedMatroskaOpensAndDecodesToItsEnd) {
  const std::string Path = TempPath("half.mkv");
  // Cut at the same fraction as the MP4 case, the Matroska clip still opens. Decoding runs until
  // the data ends, giving between 5 and 50 of the clip's 50 frames.
  TruncatedCopy(CachedClip(Clip()), Path, 0.5);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path)) << D.LastErrMsg();
  int Frames = 0;
  while (D.Decode() && Frames < 1000) ++Frames;
  EXPECT_GT(Frames, 5);
  EXPECT_LT(Frames, 50);
  EXPECT_TRUE(D.Eof());
}

TEST_F(DecoderTest, UnknownForcedFormat) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // A failed load with an unknown forced format also closes the file that was loaded before.
  EXPECT_FALSE(D.LoadFile(CachedClip(Clip()), "nosuchformat"));
  EXPECT_EQ(D.LastErrMsg(), "Unknown input format: nosuchformat");
  EXPECT_EQ(D.FileHandle(), nullptr);
  EXPECT_EQ(D.StreamCount(), -1);
}

TEST_F(DecoderTest, ForcedFormatThatDoesNotFitFails) {
  TFFDecoder D;
  // Forcing the wav demuxer onto Matroska data must fail to open, with some message set.
  EXPECT_FALSE(D.LoadFile(CachedClip(Clip()), "wav"));
  EXPECT_EQ(D.FileHandle(), nullptr);
  EXPECT_FALSE(D.LastErrMsg().empty());
}

// A server that accepts connections and never sends a byte.
class TSilentServer {
 public:
  TSilentServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind takes a free port. getsockname then writes the chosen port
    // back into Addr for the URL.
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(Addr);
    // If any setup step fails the constructor throws, so the test errors out instead of waiting on
    // a socket that does not listen.
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 ||
        listen(FSocket, 4) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0)
      throw std::runtime_error("cannot listen on the loopback interface");
    // ntohs turns the port back into host order before it goes into the URL.
    FUrl = "tcp://127.0.0.1:" + std::to_string(ntohs(Addr.sin_port));
  }
  ~TSilentServer() { close(FSocket); }
  const std::string& Url() const { return FUrl; }

 private:
  int FSocket = -1;
  std::string FUrl;
};

TEST_F(DecoderTest, StalledReadEndsAtTheReadTimeout) {
  TSilentServer Server;
  TLogRecorder Log;
  TFFDecoder D;
  // 300 ms is the limit for a read that receives nothing.
  D.SetReadTimeout(300);
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(D.LoadFile(Server.Url(), "mpegts"));
  const auto Elapsed = std::chrono::steady_clock::now() - Begin;
  EXPECT_LT(Elapsed, std::chrono::seconds(5));
  // At least 250 ms shows that the load waited for the timeout rather than failing at once. Under
  // 5 s shows that the timeout, not the server, ended the wait.
  EXPECT_GE(Elapsed, std::chrono::milliseconds(250));
  EXPECT_TRUE(Log.Has("connecting/reading timeout", llInfo));
  EXPECT_EQ(D.LastErrMsg().rfind(Server.Url() + ": ", 0), 0u) << D.LastErrMsg();
  EXPECT_EQ(D.FileHandle(), nullptr);
}

TEST_F(DecoderTest, CancelReadFromAnotherThreadEndsAStalledRead) {
  TSilentServer Server;
  TLogRecorder Log;
  TFFDecoder D;
  // No dispatcher is pumped in this test, so events are kept on the loading thread.
  D.SetTriggerEventInMainThread(false);
  D.SetReadTimeout(60000);  // far away: the cancel ends the wait
  std::atomic<bool> Done{false};
  std::thread Canceller([&] {
    // The first cancel comes after 200 ms, by which time the load is likely blocked in its read.
    // Cancels then repeat every 50 ms, at most 100 times, in case one lands before the read
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int I = 0; I < 100 && !Done; ++I) {
      D.CancelRead();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(D.LoadFile(Server.Url(), "mpegts"));
  // Done stops the canceller before join, so it stops calling CancelRead once LoadFile has
  // returned.
  Done = true;
  Canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(5));
  EXPECT_TRUE(Log.Has("connecting/reading canceled", llInfo));
}

// ---------------------------------------------------------------------------------------------
// Options for the next load

TEST_F(DecoderTest, DefaultOptionsApplyToTheNextLoadOnly) {
  TLogRecorder Log;
  TFFDecoder D;
  // The string is parsed like a command line: probesize goes into the format options and sws_flags
  // to the converter, and the parsed string is logged.
  EXPECT_TRUE(D.DefaultOptions("-probesize 100000 -sws_flags bilinear"));
  EXPECT_TRUE(Log.Has("ParseOptions: -probesize 100000 -sws_flags bilinear", llInfo));
  EXPECT_NE(av_dict_get(D.Options().format_opts, "probesize", nullptr, 0), nullptr);
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  EXPECT_EQ(D.FileHandle()->probesize, 100000);
  EXPECT_EQ(D.Converter().sws_flags(), SWS_BILINEAR);
  // The options were used up by that load.
  EXPECT_EQ(av_dict_get(D.Options().format_opts, "probesize", nullptr, 0), nullptr);
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // The second load no longer has the option, so its probesize is back to another value.
  EXPECT_NE(D.FileHandle()->probesize, 100000);
}

TEST_F(DecoderTest, DefaultOptionsReportUnknownNamesAndStrayWords) {
  TLogRecorder Log;
  TFFDecoder D;
  EXPECT_TRUE(D.DefaultOptions(""));
  // An unknown option name makes the call return false. A word without a leading dash is logged as
  // invalid and skipped, and the rest of that string still parses.
  EXPECT_FALSE(D.DefaultOptions("-nosuchoption 1"));
  EXPECT_TRUE(D.DefaultOptions("stray -probesize 50000"));
  EXPECT_TRUE(Log.Has("Invalid option found while parsing options, ignore", llError));
}

TEST_F(DecoderTest, FormatOptionTheDemuxerDidNotTakeIsReported) {
  TLogRecorder Log;
  TFFDecoder D;
  // "framerate" belongs to the raw and image demuxers, not to Matroska.
  ASSERT_TRUE(D.DefaultOptions("-framerate 10"));
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // A format option the demuxer left unused is logged as an error once the load is done, yet the
  // load still succeeds.
  EXPECT_TRUE(Log.Has("Option framerate not found, ignored.", llError));
}

TEST_F(DecoderTest, BeforeFindStreamInfoSeesTheOpenedContext) {
  TFFDecoder D;
  AVFormatContext* Seen = nullptr;
  int StreamsSeen = -1;
  // The event receives the decoder as Sender and the opened context before stream info is found.
  // The clip's two streams are already present at that point.
  D.SetOnBeforeFindStreamInfo([&](TCustomDecoder* Sender, AVFormatContext* Ctx) {
    EXPECT_EQ(Sender, &D);
    Seen = Ctx;
    StreamsSeen = static_cast<int>(Ctx->nb_streams);
  });
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  EXPECT_EQ(Seen, D.FileHandle());
  EXPECT_EQ(StreamsSeen, 2);
}

// ---------------------------------------------------------------------------------------------
// Adopted inputs

TEST_F(DecoderTest, AdoptedInputIsDescribedButNeitherSoughtNorClosed) {
  const std::string Path = CachedClip(Clip());
  // Owner opens the context and closes it at the end of the test; the decoder only ever gets the
  // raw pointer.
  const av::TInputFormatPtr Owner = av::OpenInput(Path.c_str());
  ASSERT_NE(Owner, nullptr);
  AVFormatContext* Ctx = Owner.get();
  ASSERT_GE(avformat_find_stream_info(Ctx, nullptr), 0);
  {
    TFFDecoder D;
    D.SetFileHandle(Ctx);
    // A handle handed in with SetFileHandle is not owned by the decoder.
    EXPECT_FALSE(D.OwnHandle());
    EXPECT_EQ(D.FileName(), Path);
    EXPECT_EQ(D.StreamCount(), 2);
    EXPECT_EQ(D.FirstVideoStreamInfo().Width, 320);
    EXPECT_FALSE(D.FileInfoText().empty());
    TLogRecorder Log;
    // Seek and Decode on an adopted handle throw runtime_error. The failed seek also sets and logs
    // a warning.
    EXPECT_THROW(D.Seek(0), std::runtime_error);
    EXPECT_EQ(D.LastErrMsg(), "file cannot be seeked, handle is readonly.");
    EXPECT_TRUE(Log.Has("file cannot be seeked, handle is readonly.", llWarning));
    EXPECT_THROW(D.Decode(), std::runtime_error);
    // CloseFile drops the pointer. The handle is then adopted again, so that the destructor also
    // meets an adopted handle.
    D.CloseFile();
    EXPECT_EQ(D.FileHandle(), nullptr);
    D.SetFileHandle(Ctx);
  }  // destroying the decoder must leave the context open
  // Reading nb_streams after the decoder is gone shows that the context is still alive under
  // Owner.
  EXPECT_EQ(Ctx->nb_streams, 2u);
}

}  // namespace

namespace {

// LoadFile on a worker: the event runs on the main thread when asked to, else on the worker.
TEST_F(DecoderTest, BeforeFindStreamInfoOnTheMainThread) {
  // Work queued for the main thread runs inside PumpUntil on this thread.
  THeadlessDispatcher Dispatcher;  // this test's thread is its main thread
  SetMainThreadDispatcher(&Dispatcher);
  const std::string Path = CachedClip(Clip());
  for (bool InMainThread : {true, false}) {
    SCOPED_TRACE(InMainThread);
    TFFDecoder D;
    D.SetTriggerEventInMainThread(InMainThread);
    std::thread::id EventThread;
    D.SetOnBeforeFindStreamInfo(
        [&](TCustomDecoder*, AVFormatContext*) { EventThread = std::this_thread::get_id(); });
    std::atomic<bool> Done{false};
    bool Loaded = false;
    // LoadFile runs on the worker while this thread pumps for up to 10000 ms until Done is set.
    // With InMainThread on, the event can only run through that pump.
    std::thread Worker([&] {
      Loaded = D.LoadFile(Path);
      Done = true;
    });
    const std::thread::id WorkerId = Worker.get_id();
    EXPECT_TRUE(Dispatcher.PumpUntil([&] { return Done.load(); }, 10000));
    Worker.join();
    EXPECT_TRUE(Loaded);
    // The event runs on the test's thread when it is routed to the main thread, and otherwise on
    // the worker that called LoadFile.
    EXPECT_EQ(EventThread, InMainThread ? std::this_thread::get_id() : WorkerId);
  }
  // Clears the dispatcher before it goes out of scope, so that nothing later reaches it.
  SetMainThreadDispatcher(nullptr);
}

}  // namespace

namespace {

TEST_F(DecoderTest, WithoutTheLibrariesLoadFileRaisesAndOptionsAreRefused) {
  TFFDecoder D;
  // Without the libraries, LoadFile throws a TLibraryError naming avcodec, and both option calls
  // fail with an error logged.
  D.UnloadAVLib();
  EXPECT_FALSE(D.AVLibLoaded());
  TLogRecorder Log;
  try {
    D.LoadFile(CachedClip(Clip()));
    ADD_FAILURE() << "no error";
  } catch (const TLibraryError& E) {
    EXPECT_STREQ(E.what(), "Library avcodec not loaded.");
  }
  EXPECT_LT(D.opt_default("probesize", "1000"), 0);
  EXPECT_FALSE(D.DefaultOptions("-probesize 1000"));
  EXPECT_TRUE(Log.Has("FFmpeg libraries not loaded.", llError));
  // The libraries must be loaded again here: LoadDecoderLibraries loads only once per process, so
  // later tests would otherwise find them gone.
  ASSERT_TRUE(D.LoadAVLib(""));
  EXPECT_TRUE(D.AVLibLoaded());
  EXPECT_TRUE(D.LoadFile(CachedClip(Clip())));
}

}  // namespace
