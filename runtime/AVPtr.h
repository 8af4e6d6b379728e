// Owning pointers for the media libraries' objects. Each frees its object with the library's own
// function when it goes out of scope, so that an early return or an exception cannot leak it and
// nothing is freed twice. Objects that records of the option layer own field by field are freed
// by those records' free functions (options_parsing/FFmpegTypes.h).
#pragma once

#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace av {

// An input opened by avformat_open_input (or only allocated for it).
struct TInputFormatFree {
  void operator()(AVFormatContext* A) const { avformat_close_input(&A); }
};
// An output's muxer context. Its pb is not closed here: whoever opened the file closes it.
struct TOutputFormatFree {
  void operator()(AVFormatContext* A) const { avformat_free_context(A); }
};
struct TCodecContextFree {
  void operator()(AVCodecContext* A) const { avcodec_free_context(&A); }
};
struct TFrameFree {
  void operator()(AVFrame* A) const { av_frame_free(&A); }
};
struct TPacketFree {
  void operator()(AVPacket* A) const { av_packet_free(&A); }
};
struct TScalerFree {
  void operator()(SwsContext* A) const { sws_freeContext(A); }
};
struct TMemoryFree {
  void operator()(void* A) const { av_free(A); }
};
struct TFilterGraphFree {
  void operator()(AVFilterGraph* A) const { avfilter_graph_free(&A); }
};

using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputFormatFree>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, TOutputFormatFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphFree>;
using TScalerPtr = std::unique_ptr<SwsContext, TScalerFree>;
// A buffer from av_malloc and its kin.
template <typename T>
using TMemoryPtr = std::unique_ptr<T, TMemoryFree>;

// An owner for objects that library calls allocate, replace or free through a pointer to the
// pointer (av_dict_set, avformat_open_input, avcodec_open2, avfilter_graph_parse_ptr); Address()
// is for those calls.
template <typename T, typename TFree>
class TOwned {
 public:
  TOwned() = default;
  explicit TOwned(T* AObject) : FObject(AObject) {}
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
  TOwned(TOwned&& AOther) noexcept : FObject(AOther.Release()) {}
  TOwned& operator=(TOwned&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  ~TOwned() { Reset(); }

  T* Get() const { return FObject; }
  T* operator->() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  T** Address() { return &FObject; }
  T* Release() { return std::exchange(FObject, nullptr); }
  void Reset(T* AObject = nullptr) {
    if (FObject) TFree()(FObject);
    FObject = AObject;
  }

 private:
  T* FObject = nullptr;
};

struct TDictionaryFree {
  void operator()(AVDictionary* A) const { av_dict_free(&A); }
};
struct TFilterInOutFree {
  void operator()(AVFilterInOut* A) const { avfilter_inout_free(&A); }
};
struct TResamplerFree {
  void operator()(SwrContext* A) const { swr_free(&A); }
};
// A file opened for reading with avio_open2.
struct TIOContextFree {
  void operator()(AVIOContext* A) const { avio_closep(&A); }
};
using TDictionary = TOwned<AVDictionary, TDictionaryFree>;
using TFilterInOut = TOwned<AVFilterInOut, TFilterInOutFree>;
using TIOContext = TOwned<AVIOContext, TIOContextFree>;
using TResampler = TOwned<SwrContext, TResamplerFree>;

// One dictionary per stream, as avformat_find_stream_info takes them (null when there is none).
class TDictionaryArray {
 public:
  TDictionaryArray() = default;
  explicit TDictionaryArray(size_t ACount) : FDicts(ACount, nullptr) {}
  TDictionaryArray(const TDictionaryArray&) = delete;
  TDictionaryArray& operator=(const TDictionaryArray&) = delete;
  TDictionaryArray(TDictionaryArray&& AOther) noexcept : FDicts(std::move(AOther.FDicts)) {
    AOther.FDicts.clear();
  }
  TDictionaryArray& operator=(TDictionaryArray&& AOther) noexcept {
    if (this != &AOther) {
      Clear();
      FDicts = std::move(AOther.FDicts);
      AOther.FDicts.clear();
    }
    return *this;
  }
  ~TDictionaryArray() { Clear(); }

  size_t Size() const { return FDicts.size(); }
  AVDictionary*& operator[](size_t AIndex) { return FDicts[AIndex]; }
  AVDictionary* operator[](size_t AIndex) const { return FDicts[AIndex]; }
  AVDictionary** Data() { return FDicts.empty() ? nullptr : FDicts.data(); }

 private:
  void Clear() {
    for (AVDictionary*& D : FDicts) av_dict_free(&D);
    FDicts.clear();
  }
  std::vector<AVDictionary*> FDicts;
};

// The allocations that can only fail for want of memory (null then).
inline TFramePtr MakeFrame() {
  return TFramePtr(av_frame_alloc());
}
inline TPacketPtr MakePacket() {
  return TPacketPtr(av_packet_alloc());
}
inline TCodecContextPtr MakeCodecContext(const AVCodec* ACodec) {
  return TCodecContextPtr(avcodec_alloc_context3(ACodec));
}
inline TFilterGraphPtr MakeFilterGraph() {
  return TFilterGraphPtr(avfilter_graph_alloc());
}

// An opened input, or null when avformat_open_input refuses it.
inline TInputFormatPtr OpenInput(const char* AUrl, const AVInputFormat* AFormat = nullptr,
                                 AVDictionary** AOptions = nullptr) {
  AVFormatContext* Opened = nullptr;
  if (avformat_open_input(&Opened, AUrl, AFormat, AOptions) < 0) return nullptr;
  return TInputFormatPtr(Opened);
}
// A muxer context for AFormatName (or guessed from AFileName), or null.
inline TOutputFormatPtr MakeOutputFormat(const char* AFormatName, const char* AFileName) {
  AVFormatContext* Made = nullptr;
  if (avformat_alloc_output_context2(&Made, nullptr, AFormatName, AFileName) < 0) return nullptr;
  return TOutputFormatPtr(Made);
}

}  // namespace av
