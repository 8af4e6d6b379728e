// Shared pieces of the parser tests: an engine object with the hook-bits handler, a captured log,
// a file context that is reset and released around each test, and fake opened inputs.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/FFLog.h"

class TTestEngine : public TCustomFFmpegOpt {
 public:
  int HookBits = 0;
  int opt_VideoHookBitsPixel(const char* arg) override {
    int v = 0;
    if (!ParseInt32(arg, v)) {
      LastOptionError = std::string("'") + arg + "' is not a valid integer value";
      FFLog(this, llError, LastOptionError);
      return AVERROR(EINVAL);
    }
    HookBits = v;
    return 0;
  }

  // Fake opened input: a demuxer context without a file whose streams have the given types.
  struct TFakeStream {
    AVMediaType Type;
    int Channels = 0;       // audio
    AVRational Rate{0, 1};  // video frame rate
  };
  void AddFakeInput(const std::vector<TFakeStream>& AStreams) {
    AVFormatContext* ic = avformat_alloc_context();
    auto* f = new TInputFile();
    f->ctx = ic;
    f->ist_index = Fnb_input_streams;
    for (const TFakeStream& s : AStreams) {
      AVStream* st = avformat_new_stream(ic, nullptr);
      st->codecpar->codec_type = s.Type;
      if (s.Type == AVMEDIA_TYPE_AUDIO)
        av_channel_layout_default(&st->codecpar->ch_layout, s.Channels);
      if (s.Type == AVMEDIA_TYPE_VIDEO) {
        st->avg_frame_rate = s.Rate;
        st->r_frame_rate = s.Rate;
      }
      auto* ist = new TInputStream();
      ist->st = st;
      ist->file_index = Fnb_input_files;
      GrowArray(Finput_streams, Fnb_input_streams, Fnb_input_streams + 1);
      Finput_streams[Fnb_input_streams - 1] = ist;
    }
    f->nb_streams = static_cast<int>(ic->nb_streams);
    GrowArray(Finput_files, Fnb_input_files, Fnb_input_files + 1);
    Finput_files[Fnb_input_files - 1] = f;
  }

  ~TTestEngine() override { ReleaseTaskRecords(); }
};

struct TLogLine {
  TLogLevel Level;
  std::string Msg;
};

class ParserTest : public ::testing::Test {
 protected:
  TTestEngine Engine;
  TFileOptionsContext Ctx{};
  std::mutex LogLock;
  std::vector<TLogLine> Lines;
  TLogLevel SavedLevel = llInfo;

  void SetUp() override {
    TZIZavava& logger = FFLogger();
    SavedLevel = logger.LogLevel();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llDebug);
    logger.SetOnLog([this](const void*, uint32_t, TLogLevel L, const std::string& M) {
      std::lock_guard<std::mutex> lock(LogLock);
      Lines.push_back({L, M});
    });
    Engine.BuildOptionDef();
    Engine.ResetFileOptions(&Ctx);
    LastOptionError.clear();
  }

  void TearDown() override {
    Engine.ReleaseFileOptions(&Ctx);
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(SavedLevel);
  }

  // A fresh context for the next parse (each open step gets its own).
  void Reset() {
    Engine.ReleaseFileOptions(&Ctx);
    Engine.ResetFileOptions(&Ctx);
  }

  int ParseOut(const std::string& AOptions, const std::string& APresets = "") {
    return Engine.ParseOptions(&Ctx, AOptions, ofOutput, "out.mkv", "output file", APresets);
  }
  int ParseIn(const std::string& AOptions, const std::string& APresets = "") {
    return Engine.ParseOptions(&Ctx, AOptions, ofInput, "in.mkv", "input file", APresets);
  }

  // Whether some line at ALevel contains AText.
  bool Logged(TLogLevel ALevel, const std::string& AText) {
    std::lock_guard<std::mutex> lock(LogLock);
    for (const TLogLine& l : Lines)
      if (l.Level == ALevel && l.Msg.find(AText) != std::string::npos) return true;
    return false;
  }

  std::string CodecOpt(const char* AKey) {
    const AVDictionaryEntry* e = av_dict_get(Ctx.group->codec_opts, AKey, nullptr, 0);
    return e ? e->value : "<none>";
  }
  std::string FormatOpt(const char* AKey) {
    const AVDictionaryEntry* e = av_dict_get(Ctx.group->format_opts, AKey, nullptr, 0);
    return e ? e->value : "<none>";
  }

  // "spec=value" of each entry of a text list, in order.
  static std::vector<std::string> TextList(const TSpecifiedValue* AList, int ACount) {
    std::vector<std::string> out;
    for (int i = 0; i < ACount; i++)
      out.push_back(std::string(AList[i].specifier) + "=" + AList[i].u.str);
    return out;
  }
};
