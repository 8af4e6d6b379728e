// The join-mode copy of an output-stream record: it shares only what the first group keeps
// (muxer stream, encoder context, log file) and owns its own copy of everything else, so that
// freeing both records frees nothing twice (AddressSanitizer reports it if one does).
#include <gtest/gtest.h>

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/dict.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
}

#include "options_parsing/FFmpegTypes.h"

namespace {

std::string DictText(const AVDictionary* ADict) {
  std::string text;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
    text += std::string(e->key) + "=" + e->value + ";";
  return text;
}

TEST(JoinCopy, TheCopyOwnsNothingTheOriginalOwns) {
  auto* src = new TOutputStream;
  av_dict_set(&src->encoder_opts, "b", "1500k", 0);
  av_dict_set(&src->opts_bak, "g", "12", 0);
  av_dict_set(&src->sws_dict, "flags", "bicubic", 0);
  av_dict_set(&src->swr_opts, "dither_method", "triangular", 0);
  av_dict_set(&src->resample_opts, "filter_size", "32", 0);
  for (const char* name : {"null", "dump_extra"}) {
    AVBSFContext* bsf = nullptr;
    ASSERT_EQ(av_bsf_alloc(av_bsf_get_by_name(name), &bsf), 0);
    src->bitstream_filters.push_back(bsf);
  }
  src->filtered_frame = av_frame_alloc();
  src->last_frame = av_frame_alloc();
  src->parser = av_parser_init(AV_CODEC_ID_H264);
  ASSERT_NE(src->parser, nullptr);
  src->parser_avctx = avcodec_alloc_context3(nullptr);
  static const char* const names[] = {"n", nullptr};
  ASSERT_GE(av_expr_parse(&src->forced_keyframes_pexpr, "gte(n,5)", names, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr),
            0);
  src->enc_ctx = avcodec_alloc_context3(nullptr);
  src->logfile = std::tmpfile();
  TOutputFilter* const filter = reinterpret_cast<TOutputFilter*>(0x10);  // never dereferenced
  src->filter = filter;

  auto* copy = new TOutputStream(*src);
  ASSERT_EQ(MakeJoinCopy(*src, *copy), "");

  // Shared with the first group.
  EXPECT_EQ(copy->enc_ctx, src->enc_ctx);
  EXPECT_EQ(copy->logfile, src->logfile);
  // Owned anew, with the same contents.
  for (auto [own, theirs] :
       {std::pair{copy->encoder_opts, src->encoder_opts}, std::pair{copy->sws_dict, src->sws_dict},
        std::pair{copy->swr_opts, src->swr_opts},
        std::pair{copy->resample_opts, src->resample_opts}}) {
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, theirs);
    EXPECT_EQ(DictText(own), DictText(theirs));
  }
  ASSERT_EQ(copy->bitstream_filters.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(copy->bitstream_filters[i], src->bitstream_filters[i]);
    EXPECT_EQ(copy->bitstream_filters[i]->filter, src->bitstream_filters[i]->filter);
  }
  // Started empty: the run makes them.
  EXPECT_EQ(copy->opts_bak, nullptr);
  EXPECT_EQ(copy->filtered_frame, nullptr);
  EXPECT_EQ(copy->last_frame, nullptr);
  EXPECT_EQ(copy->parser, nullptr);
  EXPECT_EQ(copy->parser_avctx, nullptr);
  EXPECT_EQ(copy->forced_keyframes_pexpr, nullptr);
  EXPECT_EQ(copy->filter, nullptr);

  FreeOutputStream(copy, true);
  EXPECT_EQ(copy, nullptr);
  src->filter = nullptr;
  FreeOutputStream(src);  // frees what it owns, untouched by the copy's release
  EXPECT_EQ(src, nullptr);
}

}  // namespace
