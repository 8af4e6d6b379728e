// The decoder component: probes one media file (container, streams, tags, the input dump text)
// and decodes single video pictures and audio blocks from it at chosen positions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "decoder/FormatConverter.h"
#include "decoder/FramePool.h"
#include "runtime/FFBaseComponent.h"
#include "runtime/FFLog.h"

class TBitmap;
class TFFOptions;
struct AVFilterGraph;
struct AVFilterContext;
struct SwrContext;

// ---------------------------------------------------------------------------------------------
// Stream-information records. Without a file every number is -1 and every text empty.

struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;  // µs; AV_NOPTS_VALUE when unknown
  int64_t Duration = -1;               // µs; -1 when unknown
  int32_t BitRate = -1;                // bits per second (low 32 bits of the library value)
  int Year = -1;                       // tag "year" as a number, 0 when absent or not a number
  int Track = -1;                      // tag "track" as a number, 0 when absent or not a number
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// StartTime/Duration are in the stream's time base, the *Scaled twins in µs; all four are -1 when
// not filled. A no-value library timestamp leaves AV_NOPTS_VALUE unscaled and -1 scaled.
struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspectRatio = -1;
  float DisplayAspectRatio = -1;
  AVRational SAR{0, 1};
  AVRational DAR{0, 1};
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  AVRational FrameRate{0, 1};
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
  int SubFormat = -1;  // 0 bitmap subtitles, 1 text subtitles, -1 unknown
};

// A copy of a program record of the container (owning its stream list and tags, so that it stays
// valid after the file is closed). Without a valid program: Id -1, Flags -1, Discard none.
struct TProgramInfo {
  int Id = -1;
  int Flags = -1;
  AVDiscard Discard = AVDISCARD_NONE;
  int ProgramNum = -1;
  std::vector<unsigned> StreamIndexes;
  std::vector<std::pair<std::string, std::string>> Tags;
};

// ---------------------------------------------------------------------------------------------
// Decoded picture and audio.

// The last decoded picture. PTS is in µs from the stream's start time.
struct TFrameInfo {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = -1;
  int Height = -1;
  bool IsKeyFrame = false;
  bool IsInterlaced = false;
  bool IsTopFieldFirst = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int64_t PTS = AV_NOPTS_VALUE;
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;  // stream time base
  int StreamIndex = -1;
  int64_t Position = -1;
  bool Ready = false;
  uint8_t* Picture[8] = {};  // planes laid over Buffer
  int Linesize[8] = {};
  uint8_t* Buffer = nullptr;  // grows, never shrinks
  int Size = 0;
  const AVFrame* Frame = nullptr;  // the frame the picture was copied from
};

// The last decoded audio, in the desired output format.
struct TWaveInfo {
  int Channels = 0;
  int SampleRate = 0;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int BytesPerSample = 0;
  int BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE;  // µs from stream start
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int StreamIndex = -1;
  bool Ready = false;
  uint8_t* Buffer = nullptr;
  int Size = 0;          // bytes of audio in Buffer
  int64_t Duration = 0;  // µs
};

// The format of the audio being decoded, to notice changes between frames.
struct TAudioParam {
  int freq = -1;
  int channels = -1;
  AVChannelLayout channel_layout{};  // an empty (unspecified, 0 channels) layout means none
  int fmt = -1;
  SwrContext* swr_ctx = nullptr;
  int st_idx = -1;
};

enum TDecodeType { dtBoth, dtVideo, dtAudio };
enum TDecodeResult { drVideo, drAudio, drError };

// Bit i of a TSeekFlags value is the library's seek flag of the same meaning.
enum TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };

class TSeekFlags {
 public:
  constexpr TSeekFlags() = default;
  constexpr TSeekFlags(TSeekFlag AFlag) : FBits(1u << AFlag) {}  // NOLINT: a set of one
  constexpr bool Contains(TSeekFlag AFlag) const { return (FBits >> AFlag) & 1u; }
  constexpr TSeekFlags operator|(TSeekFlags AOther) const { return FromBits(FBits | AOther.FBits); }
  constexpr TSeekFlags Toggled(TSeekFlag AFlag) const { return FromBits(FBits ^ (1u << AFlag)); }
  constexpr bool operator==(const TSeekFlags&) const = default;
  constexpr int LibraryFlags() const { return static_cast<int>(FBits); }  // AVSEEK_FLAG_*
  static constexpr TSeekFlags FromBits(unsigned ABits) {
    TSeekFlags R;
    R.FBits = ABits & 0xFu;
    return R;
  }

 private:
  unsigned FBits = 0;
};
constexpr TSeekFlags operator|(TSeekFlag A, TSeekFlag B) {
  return TSeekFlags(A) | TSeekFlags(B);
}

class TCustomDecoder;
using TBeforeFindStreamInfoEvent =
    std::function<void(TCustomDecoder* Sender, AVFormatContext* AFormatContext)>;

// ---------------------------------------------------------------------------------------------

class TCustomDecoder : public TFFBaseComponent {
 public:
  TCustomDecoder();
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;
  const char* ClassName() const override { return "TCustomDecoder"; }

  // Library set of the decoder (see the loader); the libraries are linked at build time.
  bool LoadAVLib(const std::string& ALibraryPath);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  // Opens and probes a file; AFormatName forces the input format ("" probes). Raises only when
  // the libraries are not loaded; failures leave no file open and the reason in LastErrMsg.
  bool LoadFile(const std::string& AFileName, const std::string& AFormatName = "");
  virtual void CloseFile();

  // An input the caller opened: the decoder neither closes nor seeks it.
  AVFormatContext* FileHandle() const { return FFileHandle; }
  void SetFileHandle(AVFormatContext* AValue);
  bool OwnHandle() const { return FOwnHandle; }

  // Options for the next LoadFile only.
  bool DefaultOptions(const std::string& AOptions);
  int opt_default(const std::string& AOpt, const std::string& AArg);  // 0 or a library error
  TFFOptions& Options() { return *FOptions; }

  TFileStreamInfo FileStreamInfo();
  TAudioStreamInfo FirstAudioStreamInfo() { return AudioStreamInfos(-1); }
  TVideoStreamInfo FirstVideoStreamInfo() { return VideoStreamInfos(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return SubtitleStreamInfos(-1); }
  TAudioStreamInfo AudioStreamInfos(int AIndex);  // stream index; negative: first of the kind
  TVideoStreamInfo VideoStreamInfos(int AIndex);
  TSubtitleStreamInfo SubtitleStreamInfos(int AIndex);
  TProgramInfo Programs(int AIndex);

  bool IsAudioStream(int AIndex) const { return IsStreamOfType(AIndex, AVMEDIA_TYPE_AUDIO); }
  bool IsVideoStream(int AIndex) const { return IsStreamOfType(AIndex, AVMEDIA_TYPE_VIDEO); }
  bool IsSubtitleStream(int AIndex) const { return IsStreamOfType(AIndex, AVMEDIA_TYPE_SUBTITLE); }
  // A single still picture ("image2" or one of the image pipe formats): decodes once, no seeking.
  bool IsStillImage() const;

  const std::string& FileName() const { return FFileName; }
  std::string FormatName() const;
  std::string FormatLongName() const;
  std::string FileInfoText();

  const std::string& LastErrMsg() const { return FLastErrMsg; }
  const std::string& ForceFormat() const { return FForceFormat; }
  int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  bool GetLongCodecName() const { return FGetLongCodecName; }
  void SetGetLongCodecName(bool AValue) { FGetLongCodecName = AValue; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AEvent) {
    FOnBeforeFindStreamInfo = std::move(AEvent);
  }

  // Cancels a blocking open, probe, read or seek at the library's next interrupt check (any
  // thread; with ReadTimeout <= 0 the interrupt rule lets every call run).
  void CancelRead() { FLastRead = 0; }

 protected:
  // For TFFDecoder: copies the scaler flags of the options after a load.
  virtual void AfterLoad() {}
  void SetError(TLogLevel ALevel, const std::string& AMsg);
  void UpdateFileInfo();
  bool CheckFileLoaded();  // warns "file not loaded." without a file
  bool IsStreamOfType(int AIndex, AVMediaType AType) const;
  std::string CodecName(const AVStream* AStream) const;
  void StartReadClock();
  void StopReadClock();
  int64_t InputSize() const;

  AVFormatContext* FFileHandle = nullptr;
  bool FOwnHandle = false;
  std::unique_ptr<TFFOptions> FOptions;
  std::string FLastErrMsg;
  std::string FForceFormat;
  std::string FFileName;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;
  std::atomic<int64_t> FLastRead{NO_CLOCK};
  bool FTriggerEventInMainThread = true;
  bool FGetLongCodecName = true;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

 private:
  static int InterruptCallback(void* AOpaque);
  bool SelectStreamRecord(int& AIndex, AVMediaType AType, const char* ANoStreamText,
                          const char* ANotTypeText);
  void ResetOptions();
};

// ---------------------------------------------------------------------------------------------

class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;
  const char* ClassName() const override { return "TFFDecoder"; }

  void CloseFile() override;

  // APTS in µs from the stream's start (bytes with sfByte).
  virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});
  // Next picture of a video stream (-1: the selected or first video stream).
  bool Decode(int AStreamIndex = -1);
  // Next picture or audio block of the selected streams, whichever completes first.
  TDecodeResult Decode(TDecodeType AType);
  bool DecodeNextKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousFrame(int AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int AStreamIndex = -1);
  // The picture for a time (µs from the stream's start): seeks to the last key frame at or before
  // ATarget and, with AExact, decodes forward to the first picture at or after it (the last
  // picture of the stream when ATarget lies in its duration). Where the first picture after a
  // seek is later than ATarget or no key frame (a demuxer that lands on any packet, as MPEG-TS
  // does), it seeks again further back with a doubling step, down to the stream's start. A
  // source that refuses the backward seek is tried without flags, then with sfAny.
  bool DecodeAt(int64_t ATarget, bool AExact = true, int AStreamIndex = -1);

  bool CopyToBitmap(TBitmap& ABitmap);
  const TDIB* GetBitmapPtr();

  bool DecodeAudio(int AStreamIndex = -1);
  // Copies up to ACount decoded bytes into ABuffer; with no buffer only reports the count.
  int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);

  const TFrameInfo& FrameInfo() const { return FFrameInfo; }
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  bool Eof() const { return FEOF; }
  int64_t Position();
  AVRational FrameRate() const { return FFrameRate; }
  int64_t FrameDuration() const;  // µs; 40000 when the frame rate is unknown

  const std::string& VideoFilters() const { return FVideoFilters; }
  void SetVideoFilters(const std::string& AValue) { FVideoFilters = AValue; }
  int BitmapBitsPixel() const { return FConverter.BitsPixel(); }
  void SetBitmapBitsPixel(int AValue) { FConverter.SetBitsPixel(AValue); }
  TFormatConverter& Converter() { return FConverter; }

  int DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int AValue);
  int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int AValue);
  AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
  void SetDesireAudioSampleFormat(AVSampleFormat AValue);
  // Desired channel layout; an empty layout means the default for the desired channel count.
  void SetDesireAudioChannelLayout(const AVChannelLayout& AValue);

 protected:
  void AfterLoad() override;

 private:
  bool CheckSeekable();
  bool SelectVideoStream(int AStreamIndex);
  bool SelectAudioStream(int AStreamIndex);
  bool OpenDecoder(AVCodecContext*& AContext, int AStreamIndex, bool AVideo);
  void ResetPicture();
  void ResetAudioInfo();
  void FreeResampler();
  void ResetAudioParam();
  bool ReceiveVideoPicture(bool& AGotPicture);
  bool HandleReadFailure(int AError, const char* AMethod, int AFlushStream, bool& AContinue);
  bool ProcessVideoFrame();
  bool StorePicture(const AVFrame* AFrame, int64_t ATimestamp);
  int ConfigureFilterGraph();
  void FreeFilterGraph();
  int DecodeAudioPacket(const AVPacket* APacket, bool& ADecodeError);
  int ConvertAudioFrame(const AVFrame* AFrame, int ATotal);
  bool GrowBuffer(uint8_t*& ABuffer, int& ASize, int ANeeded);

  TFormatConverter FConverter;
  TFramePool FFramePool;  // before the codec contexts that use it are opened, after they are freed
  TFrameInfo FFrameInfo;
  TWaveInfo FWaveInfo;
  TAudioParam FAudioParam;
  int FSeekStreamIndex = -1;
  int FVideoStreamIndex = -1;
  int FAudioStreamIndex = -1;
  AVRational FFrameRate{0, 0};
  AVFrame* FFrame = nullptr;        // decoded
  AVFrame* FFilterFrame = nullptr;  // filtered
  AVFrame* FAudioFrame = nullptr;
  AVPacket* FPacket = nullptr;
  bool FEOF = false;
  bool FFlushSent = false;
  int64_t FLastPTS = AV_NOPTS_VALUE;
  // Pictures stored since the stream's start (after loading or a seek to 0); -1 after a seek
  // elsewhere. A picture without any time (a raw stream) takes its time from this count.
  int64_t FPicturesFromStart = 0;
  std::string FVideoFilters;
  std::string FFilterDesc;  // description the current graph was built from
  AVFilterGraph* FFilterGraph = nullptr;
  AVFilterContext* FBufferSrc = nullptr;
  AVFilterContext* FBufferSink = nullptr;
  int FFilterWidth = 0;  // picture the graph was built for
  int FFilterHeight = 0;
  int FFilterPixFmt = -1;
  AVCodecContext* FVideoCodec = nullptr;
  int FVideoCodecStream = -1;
  AVCodecContext* FAudioCodec = nullptr;
  int FAudioCodecStream = -1;
  int FDesireAudioChannels = 2;
  int FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  AVChannelLayout FDesireAudioLayout{};
  uint8_t* FAudioBuffer = nullptr;
  int FAudioBufferSize = 0;
  uint8_t* FResampleBuffer = nullptr;
  unsigned FResampleBufferSize = 0;
  int FAudioRemain = 0;
};
