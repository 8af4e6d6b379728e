// TCustomDecoder: opening, probing and the stream-information records.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include "decoder/DecoderInternal.h"
#include "decoder/FFDecode.h"
#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegOpt.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoad.h"
#include "runtime/MainThread.h"
#include "runtime/RuntimeUtils.h"

// Builds a new dictionary, which the caller must free, from the entries of AOpts that apply to
// AStream. Options are checked against the codec's classes with encoding flags when the context
// has an output format, and with decoding flags otherwise. The result is null when no entry is
// kept.
AVDictionary* FilterDecoderOptions(const void* ASender, AVDictionary* AOpts, AVFormatContext* AFile,
                                   AVStream* AStream, const AVCodec* ACodec) {
  AVDictionary* Result = nullptr;
  int Flags = AFile->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char Prefix = 0;
  const AVClass* CodecClass = avcodec_get_class();
  // Without a given codec, the codec is looked up by the stream's codec id. When none is found,
  // the keys are passed on unfiltered (see the test below).
  if (!ACodec)
    ACodec = AFile->oformat ? avcodec_find_encoder(AStream->codecpar->codec_id)
                            : avcodec_find_decoder(AStream->codecpar->codec_id);
  switch (AStream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      Prefix = 'v';
      Flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      Prefix = 'a';
      Flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      Prefix = 's';
      Flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }
  const AVDictionaryEntry* T = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary in order.
  while ((T = av_dict_get(AOpts, "", T, AV_DICT_IGNORE_SUFFIX))) {
    std::string Key = T->key;
    const size_t Colon = Key.find(':');
    if (Colon != std::string::npos) {
      // The text after the first colon is the stream specifier. For example, "threads:a" on a
      // video stream gives Match 0 and is skipped, and on an audio stream it is kept as "threads".
      const int Match = avformat_match_stream_specifier(AFile, AStream, Key.c_str() + Colon + 1);
      if (Match < 0) {
        FFLogFmt(ASender, llError, "Invalid stream specifier: %s", Key.c_str() + Colon + 1);
        continue;
      }
      if (Match == 0) continue;
      // The specifier is cut off so that only the bare option name is looked up and stored.
      Key.resize(Colon);
    }
    const AVClass* PrivClass = ACodec ? ACodec->priv_class : nullptr;
    // A name is kept as it stands when the generic codec class or the codec's private class knows
    // it, or when no codec was found at all.
    if (av_opt_find(&CodecClass, Key.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ) || !ACodec ||
        (PrivClass && av_opt_find(&PrivClass, Key.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ)))
      av_dict_set(&Result, Key.c_str(), T->value, 0);
    else if (Prefix && Key[0] == Prefix &&
             av_opt_find(&CodecClass, Key.c_str() + 1, nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ))
      av_dict_set(&Result, Key.c_str() + 1, T->value, 0);
  }
  return Result;
}

// Null formats and formats without a name are not still images. For example, "png_pipe" ends in
// "_pipe" and returns true, while "image2pipe" returns false.
bool IsStillImageFormat(const AVInputFormat* AFormat) {
  if (!AFormat || !AFormat->name) return false;
  const std::string Name = AFormat->name;
  if (Name == "image2") return true;
  // Single pictures probe as "<codec>_pipe" (png_pipe, jpeg_pipe ...); image2pipe carries a
  // stream of pictures and is not one of them.
  return Name.size() > 5 && Name.compare(Name.size() - 5, 5, "_pipe") == 0 && Name != "image2pipe";
}

// ---------------------------------------------------------------------------------------------

TCustomDecoder::TCustomDecoder() : FOptions(std::make_unique<TFFOptions>()) {
  // Ready at once: options given before the first load must not be dropped by it, also when the
  // libraries were loaded by another component.
  FOptions->init_opts();
}

TCustomDecoder::~TCustomDecoder() {
  // The explicit qualification makes clear which CloseFile runs. During destruction, a subclass
  // override would not be reached anyway.
  TCustomDecoder::CloseFile();
}

// On success the option tables are initialised again, so they reflect the libraries just loaded.
// On failure the loader's message becomes LastErrMsg.
bool TCustomDecoder::LoadAVLib(const std::string& ALibraryPath) {
  FFLoader().SetLibraryPath(ALibraryPath);
  if (FFLoader().Load(DecoderLibraries)) {
    FOptions->init_opts();
    return true;
  }
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

bool TCustomDecoder::AVLibLoaded() const {
  return FFLoader().Loaded(DecoderLibraries);
}

// Neither the options nor any open file are touched here.
void TCustomDecoder::UnloadAVLib() {
  FFLoader().Unload(DecoderLibraries);
}

// Every reported failure goes through here, so LastErrMsg always holds the text of the latest
// error.
void TCustomDecoder::SetError(TLogLevel ALevel, const std::string& AMsg) {
  FLastErrMsg = AMsg;
  FFLog(this, ALevel, AMsg);
}

bool TCustomDecoder::CheckFileLoaded() {
  if (FFileHandle) return true;
  SetError(llWarning, "file not loaded.");
  return false;
}

// Records the start of a blocking library call in µs of the relative clock. InterruptCallback
// measures the read timeout against this time.
void TCustomDecoder::StartReadClock() {
  FLastRead = av_gettime_relative();
}
void TCustomDecoder::StopReadClock() {
  // NO_CLOCK marks that no blocking call is in progress.
  FLastRead = NO_CLOCK;
}

// The library calls this while opening, probing or reading. The opaque pointer is the decoder, set
// in LoadFile, and a nonzero result aborts the call. The decision comes from CheckInterrupt, given
// the start time, FReadTimeout and the cancel and timeout texts. A relaxed load is enough because
// only this one value is read.
int TCustomDecoder::InterruptCallback(void* AOpaque) {
  auto* Self = static_cast<TCustomDecoder*>(AOpaque);
  return CheckInterrupt(Self, Self->FLastRead.load(std::memory_order_relaxed), Self->FReadTimeout,
                        "connecting/reading canceled", "connecting/reading timeout");
}

void TCustomDecoder::ResetOptions() {
  // Called on every exit path of LoadFile, so that options set beforehand apply to a single load
  // only.
  FOptions->init_opts();
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
  // Raises when the libraries are not loaded, before anything else changes.
  FFLoader().CheckLibAV(DecoderLibraries);
  // The previous file is closed first, so a failure below leaves no file open.
  CloseFile();
  if (!FOptions->sws_dict) FOptions->init_opts();

  const AVInputFormat* Format = nullptr;
  if (!AFormatName.empty()) {
    Format = av_find_input_format(AFormatName.c_str());
    if (!Format) {
      SetError(llError, "Unknown input format: " + AFormatName);
      ResetOptions();
      CloseFile();
      return false;
    }
  }

  AVFormatContext* Ctx = avformat_alloc_context();
  if (!Ctx) {
    SetError(llError, ErrorText(AFileName, AVERROR(ENOMEM)));
    ResetOptions();
    return false;
  }
  // The callback is installed before opening, so that the open itself can be cancelled or time
  // out.
  Ctx->interrupt_callback.callback = &TCustomDecoder::InterruptCallback;
  Ctx->interrupt_callback.opaque = this;
  FFileName = AFileName;
  // FFileHandle stays null until the open succeeds. As a result, the CloseFile on the failure path
  // does not touch Ctx, which the library has already freed.
  FOwnHandle = true;

  // The options are copied because the open removes the entries it uses. FOptions->format_opts
  // keeps the originals, and the copy keeps the leftovers.
  av::TDictionary FormatOpts;
  av_dict_copy(FormatOpts.Address(), FOptions->format_opts, 0);
  StartReadClock();
  // On failure the library frees the context and clears the pointer.
  int R =
      avformat_open_input(&Ctx, ToLibraryFileName(AFileName).c_str(), Format, FormatOpts.Address());
  StopReadClock();
  if (R < 0) {
    SetError(llError, ErrorText(AFileName, R));
    ResetOptions();
    CloseFile();
    return false;
  }
  FFileHandle = Ctx;
  // Whatever is left after the open was not recognised by the format or protocol. Each leftover is
  // logged, and the load goes on.
  const AVDictionaryEntry* T = nullptr;
  while ((T = av_dict_get(FormatOpts.Get(), "", T, AV_DICT_IGNORE_SUFFIX)))
    FFLogFmt(this, llError, "Option %s not found, ignored.", T->key);

  // Asks the library to generate missing presentation timestamps.
  FFileHandle->flags |= AVFMT_FLAG_GENPTS;

  // The hook sees the opened context before stream probing. When asked, it runs through
  // Synchronize if the current thread is not the main thread.
  if (FOnBeforeFindStreamInfo) {
    if (FTriggerEventInMainThread && !IsMainThread())
      Synchronize([this] { FOnBeforeFindStreamInfo(this, FFileHandle); });
    else
      FOnBeforeFindStreamInfo(this, FFileHandle);
  }

  const unsigned StreamCount = FFileHandle->nb_streams;
  // Builds one filtered option dictionary per stream, in stream order, as
  // avformat_find_stream_info expects.
  av::TDictionaryArray StreamOpts(StreamCount);
  for (unsigned I = 0; I < StreamCount; ++I)
    StreamOpts[I] = FilterDecoderOptions(this, FOptions->codec_opts, FFileHandle,
                                         FFileHandle->streams[I], nullptr);
  StartReadClock();
  R = avformat_find_stream_info(FFileHandle, StreamOpts.Data());
  StopReadClock();
  if (R < 0) {
    SetError(llError, StrFormat("%s: could not find codec parameters", AFileName.c_str()));
    ResetOptions();
    CloseFile();
    return false;
  }
  // Clears an end or error state that probing may have reached, so later reads on the same I/O
  // context are not stopped by it.
  if (FFileHandle->pb) {
    FFileHandle->pb->eof_reached = 0;
    FFileHandle->pb->error = 0;
  }
  // AfterLoad runs after the counts are filled. FForceFormat is set last because CloseFile at the
  // start of LoadFile cleared it.
  UpdateFileInfo();
  AfterLoad();
  ResetOptions();
  FForceFormat = AFormatName;
  return true;
}

void TCustomDecoder::CloseFile() {
  FForceFormat.clear();
  // Only a context this decoder opened is closed. One given through SetFileHandle is just
  // forgotten, and the caller keeps ownership.
  if (FFileHandle && FOwnHandle) avformat_close_input(&FFileHandle);
  FFileHandle = nullptr;
  FOwnHandle = false;
  FFileName.clear();
  // With no handle, this sets all counts, indexes and the size back to -1.
  UpdateFileInfo();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
  // Setting the current handle again does nothing. A null value only closes the current file.
  if (AValue == FFileHandle) return;
  FFLoader().CheckLibAV(DecoderLibraries);
  CloseFile();
  if (!AValue) return;
  FFileHandle = AValue;
  FOwnHandle = false;
  FFileName = AValue->url ? FromLibraryFileName(AValue->url) : std::string();
  UpdateFileInfo();
}

void TCustomDecoder::UpdateFileInfo() {
  // -1 means there is no file, while 0 counts mean a file without streams of that kind. For
  // example, the streams video, audio, audio give FVideoStreamCount 1 with first index 0,
  // FAudioStreamCount 2 with first index 1, and FSubtitleStreamCount 0 with first index -1.
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;

  FFileSize = InputSize();
  FStreamCount = static_cast<int>(FFileHandle->nb_streams);
  FProgramCount = static_cast<int>(FFileHandle->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int I = 0; I < FStreamCount; ++I) {
    switch (FFileHandle->streams[I]->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = I;
        ++FAudioStreamCount;
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = I;
        ++FVideoStreamCount;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = I;
        ++FSubtitleStreamCount;
        break;
      default:
        break;
    }
  }
}

// Requires an open file. The size comes from the I/O context when the format reads through one. If
// that is unknown or not positive, the size of a regular file at FFileName is used, and otherwise
// the result is 0.
int64_t TCustomDecoder::InputSize() const {
  int64_t Size = 0;
  if (!(FFileHandle->iformat->flags & AVFMT_NOFILE) && FFileHandle->pb) {
    Size = avio_size(FFileHandle->pb);
    if (Size < 0) Size = 0;
  }
  if (Size <= 0 && !FFileName.empty()) {
    std::error_code Ec;
    if (std::filesystem::is_regular_file(FFileName, Ec)) {
      const auto FsSize = std::filesystem::file_size(FFileName, Ec);
      if (!Ec) Size = static_cast<int64_t>(FsSize);
    }
  }
  return Size;
}

bool TCustomDecoder::IsStreamOfType(int AIndex, AVMediaType AType) const {
  // Out-of-range indexes and the absence of a file both give false rather than touching the stream
  // array.
  return FFileHandle && AIndex >= 0 && AIndex < static_cast<int>(FFileHandle->nb_streams) &&
         FFileHandle->streams[AIndex]->codecpar->codec_type == AType;
}

bool TCustomDecoder::IsStillImage() const {
  return FFileHandle && IsStillImageFormat(FFileHandle->iformat);
}

std::string TCustomDecoder::FormatName() const {
  // Returns empty text when no file is open or the format has no name.
  return FFileHandle && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() const {
  return FFileHandle && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

// ---------------------------------------------------------------------------------------------
// Options for the next load

int TCustomDecoder::opt_default(const std::string& AOpt, const std::string& AArg) {
  // Without the libraries, this returns a library error code instead of reaching the option
  // tables.
  if (!AVLibLoaded()) {
    FFLog(this, llError, "FFmpeg libraries not loaded.");
    return AVERROR(ENOSYS);
  }
  return FOptions->opt_default(AOpt.c_str(), AArg.c_str());
}

// Takes pairs of "-name value". For example, "-probesize 5000000 -analyzeduration 0" makes two
// opt_default calls. A trailing "-x" is passed with an empty value, and a word that does not start
// with '-', or a lone "-", is logged and skipped. The result is false if any call failed, but
// every pair is still tried.
bool TCustomDecoder::DefaultOptions(const std::string& AOptions) {
  if (AOptions.empty()) return true;
  FFLog(this, llInfo, "ParseOptions: " + AOptions);
  const std::vector<std::string> Words = SplitOptionString(AOptions);
  bool Result = true;
  for (size_t I = 0; I < Words.size(); ++I) {
    const std::string& Word = Words[I];
    if (Word.size() > 1 && Word[0] == '-') {
      const std::string Arg = I + 1 < Words.size() ? Words[I + 1] : std::string();
      if (opt_default(Word.substr(1), Arg) < 0) Result = false;
      ++I;
    } else {
      av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Stream records

std::string TCustomDecoder::CodecName(const AVStream* AStream) const {
  // The name is chosen in this order: the decoder's name (with its long name in brackets when that
  // is not blank), a fixed text for MPEG-2 TS, the trimmed descriptor name, and finally the codec
  // tag.
  const AVCodecParameters* Par = AStream->codecpar;
  if (const AVCodec* Dec = avcodec_find_decoder(Par->codec_id)) {
    std::string Name = Dec->name;
    if (FGetLongCodecName && Dec->long_name) {
      std::string Long = Dec->long_name;
      if (Long.find_first_not_of(" \t") != std::string::npos) Name += "(" + Long + ")";
    }
    return Name;
  }
  if (Par->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // The codec context's own name of the older libraries: the descriptor's name here.
  if (const AVCodecDescriptor* Desc = avcodec_descriptor_get(Par->codec_id)) {
    std::string Name = Desc->name ? Desc->name : "";
    const size_t B = Name.find_first_not_of(" \t");
    if (B != std::string::npos) return Name.substr(B, Name.find_last_not_of(" \t") - B + 1);
  }
  // Prints the tag as four characters only when all its bytes are printable ASCII. For example,
  // the bytes 'a','b','c','d' give "abcd / 0x64636261", while a tag of 0 gives "0x0000".
  const uint32_t Tag = Par->codec_tag;
  bool Printable = true;
  for (int I = 0; I < 4; ++I) {
    const unsigned C = (Tag >> (8 * I)) & 0xFF;
    if (C < 32 || C > 126) Printable = false;
  }
  if (Printable)
    return StrFormat("%c%c%c%c / 0x%04X", Tag & 0xFF, (Tag >> 8) & 0xFF, (Tag >> 16) & 0xFF,
                     (Tag >> 24) & 0xFF, Tag);
  return StrFormat("0x%04x", Tag);
}

// A negative AIndex is replaced, through the reference, with the first stream of AType, so the
// caller reads the resolved index. ANotTypeText is a format string that receives the index.
bool TCustomDecoder::SelectStreamRecord(int& AIndex, AVMediaType AType, const char* ANoStreamText,
                                        const char* ANotTypeText) {
  if (!CheckFileLoaded()) return false;
  if (AIndex < 0) {
    AIndex = AType == AVMEDIA_TYPE_AUDIO   ? FFirstAudioStreamIndex
             : AType == AVMEDIA_TYPE_VIDEO ? FFirstVideoStreamIndex
                                           : FFirstSubtitleStreamIndex;
    if (AIndex < 0) {
      SetError(llError, ANoStreamText);
      return false;
    }
  }
  if (AIndex >= FStreamCount) {
    SetError(llError, StrFormat("stream index #%d is invalid.", AIndex));
    return false;
  }
  if (!IsStreamOfType(AIndex, AType)) {
    SetError(llError, StrFormat(ANotTypeText, AIndex));
    return false;
  }
  return true;
}

namespace {

// Looks up the exact key (case-insensitive, since no match-case flag is given) and returns empty
// text when the key or its value is missing.
std::string Tag(const AVDictionary* AMetadata, const char* AKey) {
  const AVDictionaryEntry* E = av_dict_get(AMetadata, AKey, nullptr, 0);
  return E && E->value ? E->value : "";
}

// The whole text must be a decimal number that fits in 32 bits. For example, "2004" gives 2004,
// while "3/12" gives 0 because parsing stops at '/'.
int TagNumber(const AVDictionary* AMetadata, const char* AKey) {
  const std::string Text = Tag(AMetadata, AKey);
  if (Text.empty()) return 0;
  char* End = nullptr;
  errno = 0;
  const long V = std::strtol(Text.c_str(), &End, 10);
  if (errno || *End || V < INT32_MIN || V > INT32_MAX) return 0;
  return static_cast<int>(V);
}

// Unknown library timestamps are copied unscaled and leave the scaled fields at -1. For example, a
// start_time of 90000 in a 1/90000 time base scales to 1000000 µs.
template <typename TRecord>
void FillTimes(AVStream* AStream, TRecord& ARecord) {
  AVRational& Tb = AStream->time_base;
  // Writes the fix back into the stream, so this and later rescales never divide by a zero
  // denominator.
  if (Tb.den == 0) Tb.den = Tb.num != 0 ? Tb.num : 1;
  ARecord.StartTime = AStream->start_time;
  ARecord.Duration = AStream->duration;
  if (AStream->start_time != AV_NOPTS_VALUE)
    ARecord.StartTimeScaled = av_rescale_q(AStream->start_time, Tb, AV_TIME_BASE_Q);
  if (AStream->duration != AV_NOPTS_VALUE)
    ARecord.DurationScaled = av_rescale_q(AStream->duration, Tb, AV_TIME_BASE_Q);
}

}  // namespace

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo R;
  if (!CheckFileLoaded()) return R;
  R.StartTime = FFileHandle->start_time;
  // The file-level times are already in µs (AV_TIME_BASE). The start time is copied even when
  // unknown.
  R.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
  // Keeps the low 32 bits. For example, 5000000000 bits per second becomes 705032704.
  R.BitRate = static_cast<int32_t>(static_cast<uint32_t>(FFileHandle->bit_rate & 0xFFFFFFFF));
  const AVDictionary* M = FFileHandle->metadata;
  // A file without these tags gives 0, which differs from the -1 default of a record built without
  // a file.
  R.Year = TagNumber(M, "year");
  R.Track = TagNumber(M, "track");
  R.Title = Tag(M, "title");
  R.Author = Tag(M, "author");
  R.Copyright = Tag(M, "copyright");
  R.Comment = Tag(M, "comment");
  R.Album = Tag(M, "album");
  R.Genre = Tag(M, "genre");
  return R;
}

TAudioStreamInfo TCustomDecoder::AudioStreamInfos(int AIndex) {
  TAudioStreamInfo R;
  if (!SelectStreamRecord(AIndex, AVMEDIA_TYPE_AUDIO, "no audio stream.",
                          "stream #%d is not audio stream."))
    return R;
  AVStream* St = FFileHandle->streams[AIndex];
  R.Language = Tag(St->metadata, "language");
  R.CodecName = CodecName(St);
  FillTimes(St, R);
  R.BitRate = static_cast<int32_t>(St->codecpar->bit_rate);
  R.Channels = St->codecpar->ch_layout.nb_channels;
  R.SampleRate = St->codecpar->sample_rate;
  R.SampleFormat = static_cast<AVSampleFormat>(St->codecpar->format);
  return R;
}

TVideoStreamInfo TCustomDecoder::VideoStreamInfos(int AIndex) {
  TVideoStreamInfo R;
  if (!SelectStreamRecord(AIndex, AVMEDIA_TYPE_VIDEO, "no video stream.",
                          "stream #%d is not video stream."))
    return R;
  AVStream* St = FFileHandle->streams[AIndex];
  const AVCodecParameters* Par = St->codecpar;
  R.Language = Tag(St->metadata, "language");
  R.CodecName = CodecName(St);
  FillTimes(St, R);
  R.BitRate = static_cast<int32_t>(Par->bit_rate);
  R.Height = Par->height;
  R.Width = Par->width;
  R.PixFmt = static_cast<AVPixelFormat>(Par->format);
  // Prefers the stream's aspect ratio and falls back to the codec parameters'. A zero denominator
  // is replaced by 1, so an unknown 0/0 becomes 0/1 and SampleAspectRatio becomes 0.
  R.SAR = St->sample_aspect_ratio.num ? St->sample_aspect_ratio : Par->sample_aspect_ratio;
  if (R.SAR.den == 0) R.SAR = AVRational{R.SAR.num, 1};
  R.SampleAspectRatio = static_cast<float>(R.SAR.num) / static_cast<float>(R.SAR.den);
  // When the SAR is unknown (numerator 0), DAR stays 0/1 and DisplayAspectRatio stays -1.
  if (R.SAR.num != 0) {
    R.DAR = DisplayAspect(R.Width, R.Height, R.SAR);
    R.DisplayAspectRatio =
        R.DAR.den ? static_cast<float>(R.DAR.num) / static_cast<float>(R.DAR.den) : -1;
  }
  // Uses the average frame rate only when both of its parts are set; otherwise it takes
  // r_frame_rate.
  if (St->avg_frame_rate.num != 0 && St->avg_frame_rate.den != 0)
    R.FrameRate = St->avg_frame_rate;
  else
    R.FrameRate = St->r_frame_rate;
  return R;
}

TSubtitleStreamInfo TCustomDecoder::SubtitleStreamInfos(int AIndex) {
  TSubtitleStreamInfo R;
  if (!SelectStreamRecord(AIndex, AVMEDIA_TYPE_SUBTITLE, "no subtitle stream.",
                          "stream #%d is not subtitle stream."))
    return R;
  AVStream* St = FFileHandle->streams[AIndex];
  R.Language = Tag(St->metadata, "language");
  R.CodecName = CodecName(St);
  const AVCodecDescriptor* Desc = avcodec_descriptor_get(St->codecpar->codec_id);
  // SubFormat stays -1 when there is no descriptor or it has neither subtitle property.
  if (Desc && (Desc->props & AV_CODEC_PROP_BITMAP_SUB))
    R.SubFormat = 0;
  else if (Desc && (Desc->props & AV_CODEC_PROP_TEXT_SUB))
    R.SubFormat = 1;
  return R;
}

TProgramInfo TCustomDecoder::Programs(int AIndex) {
  TProgramInfo R;
  if (!CheckFileLoaded()) return R;
  // A file without programs and an index out of range give different errors, but both return the
  // default record.
  if (FFileHandle->nb_programs == 0) {
    SetError(llError, "no program found.");
    return R;
  }
  if (AIndex < 0 || AIndex >= static_cast<int>(FFileHandle->nb_programs)) {
    SetError(llError, StrFormat("program index #%d is invalid.", AIndex));
    return R;
  }
  const AVProgram* P = FFileHandle->programs[AIndex];
  R.Id = P->id;
  R.Flags = P->flags;
  R.Discard = P->discard;
  R.ProgramNum = P->program_num;
  // The indexes and tags are copied so the record stays valid after the file is closed.
  R.StreamIndexes.assign(P->stream_index, P->stream_index + P->nb_stream_indexes);
  const AVDictionaryEntry* T = nullptr;
  while ((T = av_dict_get(P->metadata, "", T, AV_DICT_IGNORE_SUFFIX)))
    R.Tags.emplace_back(T->key, T->value);
  return R;
}

AVRational DisplayAspect(int AWidth, int AHeight, AVRational ASar) {
  AVRational Dar{0, 1};
  // The products are 64-bit so that large sizes cannot overflow. For example, 720x576 with SAR
  // 16/15 gives 11520/8640, which reduces to 4/3.
  av_reduce(&Dar.num, &Dar.den, static_cast<int64_t>(AWidth) * ASar.num,
            static_cast<int64_t>(AHeight) * ASar.den, 1024 * 1024);
  return Dar;
}
