// A data race planted in a callback that the libraries call from their own threads: a frame-
// threaded decoder asks for picture buffers from its worker threads, and this get_buffer2 counts
// them without a lock. ThreadSanitizer must report it with the suppressions the engine and encoder
// tests run under; a suppression naming a whole library would hide it (both stacks pass through
// libavcodec), which is why those files list only what lies inside the libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <cstdio>
#include <string>

#include "fixtures/MediaFixtures.h"
#include "runtime/AVPtr.h"

namespace {

int PlantedBufferCount = 0;  // deliberately unsynchronised

int PlantedGetBuffer(AVCodecContext* AContext, AVFrame* AFrame, int AFlags) {
  ++PlantedBufferCount;
  return avcodec_default_get_buffer2(AContext, AFrame, AFlags);
}

}  // namespace

int main() {
  MediaFixtures::TClipSpec Spec;
  Spec.AudioStreams = 0;
  Spec.Seconds = 1.0;
  const std::string Path = MediaFixtures::CachedClip(Spec);

  AVFormatContext* Opened = nullptr;
  if (avformat_open_input(&Opened, Path.c_str(), nullptr, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", Path.c_str());
    return 2;
  }
  const av::TInputFormatPtr Format(Opened);
  if (avformat_find_stream_info(Format.get(), nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", Path.c_str());
    return 2;
  }
  const AVCodec* Codec = nullptr;
  const int Index = av_find_best_stream(Format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &Codec, 0);
  const av::TCodecContextPtr Decoder = Index >= 0 ? av::MakeCodecContext(Codec) : nullptr;
  if (!Decoder ||
      avcodec_parameters_to_context(Decoder.get(), Format->streams[Index]->codecpar) < 0) {
    std::fprintf(stderr, "no decoder\n");
    return 2;
  }
  Decoder->thread_count = 4;
  Decoder->thread_type = FF_THREAD_FRAME;
  Decoder->get_buffer2 = PlantedGetBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
  // Until version 60 the decoder calls a custom get_buffer2 from its threads only when told it
  // may; from then on always.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  if (avcodec_open2(Decoder.get(), Codec, nullptr) < 0) return 2;

  const av::TPacketPtr Packet = av::MakePacket();
  const av::TFramePtr Frame = av::MakeFrame();
  int Pictures = 0;
  while (av_read_frame(Format.get(), Packet.get()) >= 0) {
    if (Packet->stream_index == Index && avcodec_send_packet(Decoder.get(), Packet.get()) >= 0)
      while (avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) ++Pictures;
    av_packet_unref(Packet.get());
  }
  avcodec_send_packet(Decoder.get(), nullptr);
  while (avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) ++Pictures;
  std::printf("%d pictures, %d buffers\n", Pictures, PlantedBufferCount);
  return 0;
}
