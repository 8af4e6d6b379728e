// TCustomDecoder::FileInfoText: the multi-line description of a file, in the layout of the
// FFmpeg tool's input dump.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "decoder/DecoderInternal.h"
#include "decoder/FFDecode.h"
#include "runtime/AVPtr.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Gathers the description text, ending each line with CR LF.
class TInfoWriter {
 public:
  void Line(const std::string& AText) { FText += AText + "\r\n"; }
  std::string& Text() { return FText; }

  // Tags except "language"; values cut at control characters (CR shows as a blank, LF starts a
  // continuation line with an empty key).
  void TagBlock(const AVDictionary* AMetadata, const std::string& AIndent) {
    if (!AMetadata) return;
    // A dictionary whose only entry is "language" prints nothing. StreamLine shows the language on
    // the stream line instead.
    if (av_dict_count(AMetadata) == 1 && av_dict_get(AMetadata, "language", nullptr, 0)) return;
    Line(AIndent + "Metadata:");
    const AVDictionaryEntry* T = nullptr;
    while ((T = av_dict_get(AMetadata, "", T, AV_DICT_IGNORE_SUFFIX))) {
      if (std::string(T->key) == "language") continue;
      // Each entry line starts with the indent and the key padded to 16 characters.
      std::string L = StrFormat("%s  %-16s: ", AIndent.c_str(), T->key);
      const char* P = T->value ? T->value : "";
      while (*P) {
        // Splits the value at the control characters 0x8 and 0xa to 0xd. Each piece between them
        // is cut to 255 characters.
        size_t Len = std::strcspn(P, "\x8\xa\xb\xc\xd");
        L.append(P, std::min<size_t>(Len, 255));
        P += Len;
        // CR becomes a blank. LF ends the line and starts a continuation with an empty key. The
        // other control characters are dropped.
        if (*P == 0xd) L += ' ';
        if (*P == 0xa) {
          Line(L);
          L = StrFormat("%s  %-16s: ", AIndent.c_str(), "");
        }
        if (*P) ++P;
      }
      Line(L);
    }
  }

 private:
  std::string FText;
};

// Rounds the value times 100 to pick the form. 29.97 gives "29.97", 25 gives "25" and 90000 gives
// "90k".
std::string RateText(double AValue, const char* AName) {
  const int64_t V = std::llround(AValue * 100);
  if (V % 100) return StrFormat(", %3.2f %s", AValue, AName);
  if (V % (100 * 1000)) return StrFormat(", %1.0f %s", AValue, AName);
  return StrFormat(", %1.0fk %s", AValue / 1000, AName);
}

void StreamLine(TInfoWriter& AOut, AVFormatContext* AFile, int AIndex) {
  AVStream* St = AFile->streams[AIndex];
  const AVCodecParameters* Par = St->codecpar;
  std::string L = StrFormat("  Stream #%d", AIndex);
  if (AFile->iformat->flags & AVFMT_SHOW_IDS) L += StrFormat("[0x%x]", St->id);
  if (const AVDictionaryEntry* Lang = av_dict_get(St->metadata, "language", nullptr, 0))
    L += StrFormat("(%s)", Lang->value);
  // Reduces the time base, so 2/180000 shows as 1/90000. A gcd of 0, as for 0/0, becomes 1 to
  // avoid dividing by zero.
  int64_t G = av_gcd(St->time_base.num, St->time_base.den);
  if (G == 0) G = 1;
  L += StrFormat(", %d/%d", static_cast<int>(St->time_base.num / G),
                 static_cast<int>(St->time_base.den / G));

  // The library's one-line description needs a codec context.
  av::TCodecContextPtr Ctx = av::MakeCodecContext(nullptr);
  char Desc[256] = {};
  if (Ctx && avcodec_parameters_to_context(Ctx.get(), Par) >= 0)
    avcodec_string(Desc, sizeof(Desc), Ctx.get(), 0);
  L += ": ";
  L += Desc;

  // SAR and DAR are shown only when the stream's SAR is set and differs from the codec parameters'
  // SAR.
  if (St->sample_aspect_ratio.num && av_cmp_q(St->sample_aspect_ratio, Par->sample_aspect_ratio)) {
    const AVRational Dar = DisplayAspect(Par->width, Par->height, St->sample_aspect_ratio);
    L += StrFormat(", SAR %d:%d DAR %d:%d", St->sample_aspect_ratio.num,
                   St->sample_aspect_ratio.den, Dar.num, Dar.den);
  }
  if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
    auto Known = [](AVRational R) { return R.num != 0 && R.den != 0; };
    if (Known(St->avg_frame_rate)) L += RateText(av_q2d(St->avg_frame_rate), "fps");
    if (Known(St->r_frame_rate)) L += RateText(av_q2d(St->r_frame_rate), "tbr");
    if (Known(St->time_base)) L += RateText(1 / av_q2d(St->time_base), "tbn");
    // The codec time base is no longer carried by the stream; a context made from the codec
    // parameters leaves it 0/1, so "tbc" is left out.
    if (Ctx && Known(Ctx->time_base)) L += RateText(1 / av_q2d(Ctx->time_base), "tbc");
  }
  static const struct {
    int Flag;
    const char* Text;
  } Dispositions[] = {
      {AV_DISPOSITION_DEFAULT, " (default)"},
      {AV_DISPOSITION_DUB, " (dub)"},
      {AV_DISPOSITION_ORIGINAL, " (original)"},
      {AV_DISPOSITION_COMMENT, " (comment)"},
      {AV_DISPOSITION_LYRICS, " (lyrics)"},
      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
      {AV_DISPOSITION_FORCED, " (forced)"},
      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
  };
  // Each set disposition flag is appended in table order.
  for (const auto& D : Dispositions)
    if (St->disposition & D.Flag) L += D.Text;
  if (St->start_time != AV_NOPTS_VALUE)
    L += ", start: " + StartTimeToStr(St->start_time, St->time_base);
  if (St->duration != AV_NOPTS_VALUE)
    L += ", duration: " + DurationToStr(av_rescale_q(St->duration, St->time_base, AV_TIME_BASE_Q));
  AOut.Line(L);
  AOut.TagBlock(St->metadata, "  ");
}

}  // namespace

std::string TCustomDecoder::FileInfoText() {
  // Returns an empty string when no file is loaded.
  if (!CheckFileLoaded()) return "";
  AVFormatContext* F = FFileHandle;
  TInfoWriter Out;
  Out.Line("File Name: " + FFileName);
  Out.Line(std::string("Format Name: ") + F->iformat->name);
  if (F->iformat->long_name) Out.Line(std::string("Format Long Name: ") + F->iformat->long_name);
  Out.Line("File Size: " + SizeToStr(InputSize()));
  Out.TagBlock(F->metadata, "");

  std::string D = "Duration: " + DurationToStr(F->duration);
  if (F->start_time != AV_NOPTS_VALUE)
    D += ", start: " + StartTimeToStr(F->start_time, AV_TIME_BASE_Q);
  D += ", bitrate: ";
  D += F->bit_rate > 0 ? StrFormat("%d kb/s", static_cast<int>(F->bit_rate / 1000)) : "N/A";
  Out.Line(D);

  for (unsigned I = 0; I < F->nb_chapters; ++I) {
    const AVChapter* Ch = F->chapters[I];
    Out.Line(StrFormat("Chapter #%d: start %.6f, end %.6f", static_cast<int>(I),
                       Ch->start * av_q2d(Ch->time_base), Ch->end * av_q2d(Ch->time_base)));
    Out.TagBlock(Ch->metadata, "  ");
  }

  // Printed marks streams already listed under a program, so the last loop lists each remaining
  // stream once.
  std::vector<bool> Printed(F->nb_streams, false);
  if (F->nb_programs) {
    unsigned Listed = 0;
    for (unsigned J = 0; J < F->nb_programs; ++J) {
      const AVProgram* P = F->programs[J];
      const AVDictionaryEntry* Name = av_dict_get(P->metadata, "name", nullptr, 0);
      Out.Line(StrFormat("Program %d %s", P->id, Name ? Name->value : ""));
      Out.TagBlock(P->metadata, "  ");
      for (unsigned K = 0; K < P->nb_stream_indexes; ++K) {
        const unsigned S = P->stream_index[K];
        // Indexes outside the stream list are skipped.
        if (S >= F->nb_streams) continue;
        StreamLine(Out, F, static_cast<int>(S));
        Printed[S] = true;
      }
      // Listed counts every index of each program, including skipped and repeated ones. "No
      // Program" appears only when the total is below the stream count.
      Listed += P->nb_stream_indexes;
    }
    if (Listed < F->nb_streams) Out.Line("No Program");
  }
  for (unsigned I = 0; I < F->nb_streams; ++I)
    if (!Printed[I]) StreamLine(Out, F, static_cast<int>(I));
  return Out.Text();
}
