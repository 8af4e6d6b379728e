#include "decoder/FramePool.h"

#include <climits>
#include <cstddef>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "runtime/Bitmap.h"

namespace {
// Extra room the library's own pools add to every plane (over-reads of SIMD code).
constexpr int PlanePadding = 16 + 64 - 1;

void FreePlane(void*, uint8_t* AData) {
  FreePictureMemory(AData);
}

// A plane's buffer: not cleared, and on huge pages when large (see AllocatePictureMemory).
AVBufferRef* AllocatePlane(void*, size_t ASize) {
  uint8_t* Data = AllocatePictureMemory(ASize);
  if (!Data) return nullptr;
  AVBufferRef* Buffer = av_buffer_create(Data, ASize, FreePlane, nullptr, 0);
  if (!Buffer) FreePictureMemory(Data);
  return Buffer;
}
}  // namespace

TFramePool::~TFramePool() {
  // Buffers still referenced by a picture stay valid: a pool is freed with its last buffer.
  for (AVBufferPool*& Pool : FPools) av_buffer_pool_uninit(&Pool);
}

void TFramePool::Attach(AVCodecContext* AContext) {
  if (!AContext || !AContext->codec || !(AContext->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  AContext->opaque = this;
  AContext->get_buffer2 = &TFramePool::GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Get holds the pool's lock; without this mark the library warns on every opening that frame
  // threading is asked for with an unsafe callback.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  AContext->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int TFramePool::GetBuffer(AVCodecContext* AContext, AVFrame* AFrame, int AFlags) {
  return static_cast<TFramePool*>(AContext->opaque)->Get(AContext, AFrame, AFlags);
}

int TFramePool::Get(AVCodecContext* AContext, AVFrame* AFrame, int AFlags) {
  const AVPixelFormat Format = static_cast<AVPixelFormat>(AFrame->format);
  const AVPixFmtDescriptor* Desc = av_pix_fmt_desc_get(Format);
  if (AContext->codec_type != AVMEDIA_TYPE_VIDEO || AContext->hw_frames_ctx || !Desc ||
      (Desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return avcodec_default_get_buffer2(AContext, AFrame, AFlags);

  std::lock_guard<std::mutex> Guard(FLock);
  if (Format != FFormat || AFrame->width != FWidth || AFrame->height != FHeight ||
      AContext->codec_id != FCodecId) {
    // The library's layout rules: dimensions aligned for the codec, line sizes widened until every
    // plane's line meets its alignment.
    int W = AFrame->width;
    int H = AFrame->height;
    int StrideAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(AContext, &W, &H, StrideAlign);
    int Linesize[4] = {};
    bool Unaligned = false;
    do {
      if (av_image_fill_linesizes(Linesize, Format, W) < 0) return AVERROR(EINVAL);
      W += W & ~(W - 1);
      Unaligned = false;
      for (int I = 0; I < 4; ++I) Unaligned |= StrideAlign[I] && Linesize[I] % StrideAlign[I];
    } while (Unaligned);
    ptrdiff_t Linesizes[4];
    for (int I = 0; I < 4; ++I) Linesizes[I] = Linesize[I];
    size_t Sizes[4] = {};
    if (av_image_fill_plane_sizes(Sizes, Format, H, Linesizes) < 0) return AVERROR(EINVAL);
    for (AVBufferPool*& Pool : FPools) av_buffer_pool_uninit(&Pool);
    FFormat = AV_PIX_FMT_NONE;
    for (int I = 0; I < 4; ++I) {
      FLinesize[I] = Linesize[I];
      if (!Sizes[I]) continue;
      if (Sizes[I] > size_t(INT_MAX - PlanePadding)) return AVERROR(EINVAL);
      FPools[I] = av_buffer_pool_init2(Sizes[I] + PlanePadding, nullptr, AllocatePlane, nullptr);
      if (!FPools[I]) return AVERROR(ENOMEM);
    }
    FFormat = Format;
    FCodecId = AContext->codec_id;
    FWidth = AFrame->width;
    FHeight = AFrame->height;
  }
  for (int I = 0; I < 4 && FPools[I]; ++I) {
    AFrame->linesize[I] = FLinesize[I];
    AFrame->buf[I] = av_buffer_pool_get(FPools[I]);
    if (!AFrame->buf[I]) {
      av_frame_unref(AFrame);
      return AVERROR(ENOMEM);
    }
    AFrame->data[I] = AFrame->buf[I]->data;
  }
  AFrame->extended_data = AFrame->data;
  return 0;
}
