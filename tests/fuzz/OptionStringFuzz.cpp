// libFuzzer target: option strings and presets texts through the tokenizer and ParseOptions.
//
// Input layout: byte 0 picks the mode (bit 0: HaltOnInvalidOption, bit 1: input instead of
// output); the rest up to the first NUL byte is the option string, what follows is the presets
// text. An FFmpegException is an expected outcome; crashes, leaks, assertion failures and
// sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"

namespace {

class TFuzzEngine : public TCustomFFmpegOpt {
 public:
  TFuzzEngine() {
    // One opened input with video, stereo audio and a subtitle stream, so that -map,
    // -map_channel and -target have something to match.
    AVFormatContext* ic = avformat_alloc_context();
    auto* f = new TInputFile();
    f->ctx = ic;
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (AVMediaType t : types) {
      AVStream* st = avformat_new_stream(ic, nullptr);
      st->codecpar->codec_type = t;
      if (t == AVMEDIA_TYPE_AUDIO) av_channel_layout_default(&st->codecpar->ch_layout, 2);
      if (t == AVMEDIA_TYPE_VIDEO) st->avg_frame_rate = st->r_frame_rate = AVRational{25, 1};
      auto* ist = new TInputStream();
      ist->st = st;
      GrowArray(Finput_streams, Fnb_input_streams, Fnb_input_streams + 1);
      Finput_streams[Fnb_input_streams - 1] = ist;
    }
    f->nb_streams = static_cast<int>(ic->nb_streams);
    GrowArray(Finput_files, Fnb_input_files, 1);
    Finput_files[0] = f;
  }
  ~TFuzzEngine() override {
    for (int i = 0; i < Fnb_input_streams; i++) delete Finput_streams[i];
    av_freep(&Finput_streams);
    avformat_free_context(Finput_files[0]->ctx);
    delete Finput_files[0];
    av_freep(&Finput_files);
    for (int i = 0; i < Fnb_filtergraphs; i++) delete Ffiltergraphs[i];
    av_freep(&Ffiltergraphs);
  }
  int opt_VideoHookBitsPixel(const char* arg) override {
    int v = 0;
    return ParseInt32(arg, v) ? 0 : -22;
  }
};

// Rows with effects outside the parse (files written, process-wide limits) stay out of the run.
bool HasOutsideEffect(const std::vector<std::string>& ATokens) {
  for (const std::string& t : ATokens)
    for (const char* name : {"progress", "max_alloc", "cpuflags"})
      if (t.find(name) != std::string::npos) return true;
  return false;
}

void SilentLog(void*, int, const char*, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_callback(SilentLog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1 || ASize > 64 * 1024) return 0;
  const uint8_t mode = AData[0];
  const std::string rest(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  const size_t nul = rest.find('\0');
  const std::string options = rest.substr(0, nul);
  const std::string presets = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  const std::vector<std::string> tokens = SplitOptionString(options);
  if (HasOutsideEffect(tokens) || presets.find("progress") != std::string::npos) return 0;

  TFuzzEngine engine;
  engine.SetHaltOnInvalidOption(mode & 1);
  TFileOptionsContext ctx;
  engine.ResetFileOptions(&ctx);
  try {
    if (mode & 2)
      engine.ParseOptions(&ctx, options, ofInput, "in", "input file", presets);
    else
      engine.ParseOptions(&ctx, options, ofOutput, "out", "output file", presets);
  } catch (const FFmpegException&) {
  }
  engine.ReleaseFileOptions(&ctx);
  FFLogger().SetLogLevel(llQuiet);
  return 0;
}
