// Picture buffers of the decoder's video decoder, kept from one opened file to the next.
#pragma once

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The library's own picture buffers are cleared on allocation and belong to one decoder context,
// so every file opened again pays for clearing and first touching them. This pool hands out
// buffers that are not cleared (the decoder writes every pixel it shows) and outlives the
// contexts: a file of the same picture size and format reuses the memory of the one before.
class TFramePool {
 public:
  TFramePool() = default;
  ~TFramePool();
  TFramePool(const TFramePool&) = delete;
  TFramePool& operator=(const TFramePool&) = delete;

  // Makes the video decoder context take its buffers here; call before avcodec_open2. Decoders
  // that cannot take outside buffers, hardware frames and palette formats keep the default.
  void Attach(AVCodecContext* AContext);

 private:
  static int GetBuffer(AVCodecContext* AContext, AVFrame* AFrame, int AFlags);
  int Get(AVCodecContext* AContext, AVFrame* AFrame, int AFlags);

  std::mutex FLock;                         // guards the layout and the pools below
  AVPixelFormat FFormat = AV_PIX_FMT_NONE;  // the layout below is for this format, codec and size
  AVCodecID FCodecId = AV_CODEC_ID_NONE;
  int FWidth = 0;
  int FHeight = 0;
  int FLinesize[4] = {};
  AVBufferPool* FPools[4] = {};
};
