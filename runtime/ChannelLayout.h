// The channel-layout guess for an input audio stream, shared by the decoder and by opening inputs.
#pragma once

struct AVCodecContext;

// When ADecoder has no channel layout yet and at most AGuessLayoutMax channels, gives it the
// library's default layout for its channel count and logs (no sender, warning)
// "Guessed Channel Layout for  Input Stream #<file>.<stream> : <layout>".
// True when the context ends up with a layout.
bool GuessInputChannelLayout(AVCodecContext* ADecoder, int AGuessLayoutMax, int AFileIndex,
                             int AStreamIndex);
