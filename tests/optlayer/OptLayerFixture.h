// Shared pieces of the option-layer tests: an engine object that releases its records, open
// helpers that bracket each open step with its own file context, generated media, a captured
// log and a description of configured filter graphs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "fixtures/MediaFixtures.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"

class TOptLayerEngine : public TCustomFFmpegOpt {
 public:
  int opt_VideoHookBitsPixel(const char*) override { return 0; }
  ~TOptLayerEngine() override { ReleaseTaskRecords(); }
};

struct TLogLine {
  TLogLevel Level;
  std::string Msg;
};

class OptLayerTest : public ::testing::Test {
 protected:
  TOptLayerEngine Engine;
  std::mutex LogLock;
  std::vector<TLogLine> Lines;
  TLogLevel SavedLevel = llInfo;

  void SetUp() override {
    TZIZavava& logger = FFLogger();
    SavedLevel = logger.LogLevel();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llVerbose);
    logger.SetOnLog([this](const void*, uint32_t, TLogLevel L, const std::string& M) {
      std::lock_guard<std::mutex> lock(LogLock);
      Lines.push_back({L, M});
    });
    Engine.BuildOptionDef();
    LastOptionError.clear();
  }

  void TearDown() override {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(SavedLevel);
  }

  // One open step, bracketed like the encoder does it.
  int OpenIn(const std::string& AFile, const std::string& AOptions = "",
             const std::string& APresets = "") {
    TFileOptionsContext ctx;
    Engine.ResetFileOptions(&ctx);
    struct TRelease {
      TOptLayerEngine& E;
      TFileOptionsContext* C;
      ~TRelease() { E.ReleaseFileOptions(C); }
    } release{Engine, &ctx};
    return Engine.OpenInputFile(&ctx, AOptions, AFile, APresets);
  }
  int OpenOut(const std::string& AFile, const std::string& AOptions = "", bool AJoin = false,
              const std::string& APresets = "") {
    TFileOptionsContext ctx;
    Engine.ResetFileOptions(&ctx);
    struct TRelease {
      TOptLayerEngine& E;
      TFileOptionsContext* C;
      ~TRelease() { E.ReleaseFileOptions(C); }
    } release{Engine, &ctx};
    return Engine.OpenOutputFile(&ctx, AOptions, AJoin, AFile, APresets);
  }
  // The text of the fatal error an open raises, or "<no error>" / "<result N>".
  template <typename F>
  std::string FatalOf(F AOpen) {
    try {
      const int r = AOpen();
      return "<result " + std::to_string(r) + ">";
    } catch (const FFmpegException& e) {
      return e.what();
    }
  }

  bool Logged(TLogLevel ALevel, const std::string& AText) {
    std::lock_guard<std::mutex> lock(LogLock);
    for (const TLogLine& l : Lines)
      if (l.Level == ALevel && l.Msg.find(AText) != std::string::npos) return true;
    return false;
  }
  bool LoggedAny(const std::string& AText) {
    std::lock_guard<std::mutex> lock(LogLock);
    for (const TLogLine& l : Lines)
      if (l.Msg.find(AText) != std::string::npos) return true;
    return false;
  }

  // The main fixture: MP4, 320x240 mpeg4 at 25 fps, two AAC stereo streams, 2 s, tagged.
  static std::string Mp4Clip() {
    MediaFixtures::TClipSpec spec;
    spec.Container = "mp4";
    spec.AudioStreams = 2;
    spec.Tags = {{"title", "Fixture title"}, {"comment", "made by the tests"}};
    spec.Language = "eng";
    return MediaFixtures::CachedClip(spec);
  }
  static std::string Clip(const std::string& AContainer, int AWidth, int AHeight, int AAudio,
                          int AChannels = 2, const std::string& AVideoCodec = "mpeg4") {
    MediaFixtures::TClipSpec spec;
    spec.Container = AContainer;
    spec.Width = AWidth;
    spec.Height = AHeight;
    spec.AudioStreams = AAudio;
    spec.Channels = AChannels;
    spec.VideoCodec = AVideoCodec;
    return MediaFixtures::CachedClip(spec);
  }
  static std::string OutPath(const std::string& AName) { return MediaFixtures::TempPath(AName); }

  TOutputStream* Ost(int i) { return Engine.Foutput_streams[i]; }
  TInputStream* Ist(int i) { return Engine.Finput_streams[i]; }
  static std::string EncName(const TOutputStream* ost) {
    return ost->enc ? ost->enc->name : "<none>";
  }
  static std::string Dict(AVDictionary* d, const char* AKey) {
    const AVDictionaryEntry* e = av_dict_get(d, AKey, nullptr, 0);
    return e ? e->value : "<none>";
  }

  // The simple graph of an encoded stream, built and configured as the engine does it.
  TFilterGraph* ConfigureSimple(int AOst, int* ARet = nullptr) {
    TOutputStream* ost = Ost(AOst);
    TFilterGraph* fg = Engine.NewSimpleFilterGraph(Ist(ost->source_index), ost);
    const int ret = Engine.ConfigureFilterGraph(fg);
    if (ARet) *ARet = ret;
    return fg;
  }

  // Filter chain of a configured graph from one source to its sink, by filter names, leaving
  // out the converters the library inserts; e.g. "buffer > scale > format > buffersink".
  static std::string Chain(const AVFilterContext* ASource) {
    std::string out;
    const AVFilterContext* cur = ASource;
    while (cur) {
      if (strncmp(cur->name, "auto_", 5) != 0) {
        if (!out.empty()) out += " > ";
        out += cur->filter->name;
      }
      cur = cur->nb_outputs ? cur->outputs[0]->dst : nullptr;
    }
    return out;
  }
  static AVFilterContext* FindFilter(const TFilterGraph* fg, const std::string& AFilterName) {
    for (unsigned i = 0; i < fg->graph->nb_filters; i++)
      if (AFilterName == fg->graph->filters[i]->filter->name) return fg->graph->filters[i];
    return nullptr;
  }
  static std::string FilterOpt(const TFilterGraph* fg, const std::string& AFilterName,
                               const char* AOption) {
    AVFilterContext* ctx = FindFilter(fg, AFilterName);
    if (!ctx) return "<no " + AFilterName + ">";
    uint8_t* value = nullptr;
    if (av_opt_get(ctx, AOption, AV_OPT_SEARCH_CHILDREN, &value) < 0) return "<no option>";
    const av::TMemoryPtr<uint8_t> owned(value);
    return reinterpret_cast<char*>(value);
  }
};
