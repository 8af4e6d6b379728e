// Small MKV files written packet by packet, for cases the clip generator does not cover:
// subtitles, attached files and chapters. The video is raw 64x48 yuv420p at 1 frame per second.
#pragma once

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "runtime/AVPtr.h"

struct TSmallMkv {
  int Seconds = 1;         // video frames, one per second
  bool Subtitle = false;   // one SubRip cue "Hello" at 0 s
  std::string Attachment;  // bytes of an attached font named "tagged.ttf" (empty: none)
  int Chapters = 0;        // chapters of one second each, titled "Chapter <n>"
};

// Writes the file; false when the libraries refuse it.
inline bool MakeSmallMkv(const std::string& APath, const TSmallMkv& ASpec) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "matroska", APath.c_str()) < 0) return false;
  const av::TOutputFormatPtr owner(oc);
  AVStream* v = avformat_new_stream(oc, nullptr);
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  v->codecpar->format = AV_PIX_FMT_YUV420P;
  v->codecpar->codec_tag = MKTAG('I', '4', '2', '0');
  v->codecpar->width = 64;
  v->codecpar->height = 48;
  v->time_base = AVRational{1, 1};
  if (ASpec.Subtitle) {
    AVStream* s = avformat_new_stream(oc, nullptr);
    s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    s->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    s->time_base = AVRational{1, 1000};
  }
  if (!ASpec.Attachment.empty()) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = AV_CODEC_ID_TTF;
    st->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(ASpec.Attachment.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(st->codecpar->extradata, ASpec.Attachment.data(), ASpec.Attachment.size());
    st->codecpar->extradata_size = static_cast<int>(ASpec.Attachment.size());
    av_dict_set(&st->metadata, "filename", "tagged.ttf", 0);
    av_dict_set(&st->metadata, "mimetype", "application/x-truetype-font", 0);
  }
  for (int i = 0; i < ASpec.Chapters; i++) {
    auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    ch->id = i + 1;
    ch->time_base = AVRational{1, 1000};
    ch->start = i * 1000;
    ch->end = (i + 1) * 1000;
    av_dict_set(&ch->metadata, "title", ("Chapter " + std::to_string(i + 1)).c_str(), 0);
    int nb = static_cast<int>(oc->nb_chapters);
    av_dynarray_add(&oc->chapters, &nb, ch);
    oc->nb_chapters = static_cast<unsigned>(nb);
  }

  bool ok = avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE) >= 0;
  const bool opened = ok;
  ok = ok && avformat_write_header(oc, nullptr) >= 0;
  for (int i = 0; ok && i < ASpec.Seconds + (ASpec.Subtitle ? 1 : 0); i++) {
    const bool sub = ASpec.Subtitle && i == ASpec.Seconds;
    const av::TPacketPtr pkt = av::MakePacket();
    const int size = sub ? 5 : 64 * 48 * 3 / 2;
    av_new_packet(pkt.get(), size);
    if (sub)
      memcpy(pkt->data, "Hello", 5);
    else
      memset(pkt->data, 128, size);
    pkt->stream_index = sub ? 1 : 0;
    pkt->pts = pkt->dts = sub ? 0 : i;
    pkt->duration = 1;
    pkt->flags = AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(pkt.get(), AVRational{1, 1}, oc->streams[pkt->stream_index]->time_base);
    ok = av_interleaved_write_frame(oc, pkt.get()) >= 0;
  }
  ok = ok && av_write_trailer(oc) >= 0;
  if (opened) avio_closep(&oc->pb);
  return ok;
}
