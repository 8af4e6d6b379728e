// Owning pointers for the media libraries' objects. Each frees its object with the library's own
// function when it goes out of scope, so that an early return or an exception cannot leak it and
// nothing is freed twice. Objects that records of the option layer own field by field are freed
// by those records' free functions (options_parsing/FFmpegTypes.h).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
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
struct TDictionaryFree {
  void operator()(AVDictionary* A) const { av_dict_free(&A); }
};
struct TFilterGraphFree {
  void operator()(AVFilterGraph* A) const { avfilter_graph_free(&A); }
};

using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputFormatFree>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, TOutputFormatFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TDictionaryPtr = std::unique_ptr<AVDictionary, TDictionaryFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphFree>;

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

}  // namespace av
