/*
 * Gives an input decoder whose channel order is unspecified the library's default layout for its
 * channel count, but only when that count is at most the caller's limit, and logs the guess.
 */
#include "ChannelLayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "FFLog.h"

bool GuessInputChannelLayout(AVCodecContext* ADecoder, int AGuessLayoutMax, int AFileIndex,
                             int AStreamIndex) {
  // A layout "already present" is one whose order is known; an unspecified order only carries
  // the channel count.
  if (ADecoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
  const int Channels = ADecoder->ch_layout.nb_channels;
  if (Channels > AGuessLayoutMax) return false;
  AVChannelLayout Guess{};
  av_channel_layout_default(&Guess, Channels);
  // A count of zero or less, or one with no default layout, is refused, and the probe layout is
  // released before returning.
  if (Channels <= 0 || Guess.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_uninit(&Guess);
    return false;
  }
  // The old layout is released before the struct copy; Guess's storage then belongs to the decoder
  // and is not released here.
  av_channel_layout_uninit(&ADecoder->ch_layout);
  ADecoder->ch_layout = Guess;
  char Text[128] = {};
  av_channel_layout_describe(&ADecoder->ch_layout, Text, sizeof(Text));
  FFLogFmt(nullptr, llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s", AFileIndex,
           AStreamIndex, Text);
  return true;
}
