// Helpers shared by the decoder's source files.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "runtime/RuntimeUtils.h"  // StrFormat

// The codec options of ADict that apply to one stream: keys with a stream specifier only for
// matching streams, and only names the codec (or its private class) knows; "v"/"a"/"s" prefixed
// names are taken without the prefix.
AVDictionary* FilterDecoderOptions(const void* ASender, AVDictionary* ADict, AVFormatContext* AFile,
                                   AVStream* AStream, const AVCodec* ACodec);

// "image2" and the single-picture pipe formats (png_pipe, jpeg_pipe ...).
bool IsStillImageFormat(const AVInputFormat* AFormat);

// Width x SAR over height, reduced with a limit of 1048576.
AVRational DisplayAspect(int AWidth, int AHeight, AVRational ASar);
