#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "OptionBuilder.h"
#include "options_parsing/FFmpegOpt.h"

namespace {

// The option table of a task, without an engine behind it.
class TTableOnly : public TCustomFFmpegOpt {
 public:
  int opt_VideoHookBitsPixel(const char*) override { return 0; }
};

int Parse(const std::string& AOptions, uint32_t AFlags, const char* AGroupName) {
  TTableOnly Table;
  Table.BuildOptionDef();
  TFileOptionsContext Ctx;
  Table.ResetFileOptions(&Ctx);
  int Ret = 0;
  try {
    Ret = Table.ParseOptions(&Ctx, AOptions, AFlags, "out.file", AGroupName, "");
  } catch (const std::exception& E) {
    LastOptionError = E.what();
    Ret = -1;
  }
  Table.ReleaseFileOptions(&Ctx);
  return Ret;
}

// Every format, with the options that add words of their own, gives strings the parser reads.
TEST(ParserVocabulary, EveryFormatsStringsParse) {
  // The check has teeth: a word the table does not know is refused.
  ASSERT_LT(Parse(" -nosuchoption 1", ofOutput, "output file"), 0);
  TSourceInfo Source;
  Source.FileName = "/clips/trip.avi";
  Source.FirstVideoStreamIndex = 0;
  Source.FirstAudioStreamIndex = 1;
  Source.VideoWidth = 640;
  Source.VideoHeight = 480;
  for (int Format = 0; Format < static_cast<int>(FormatItems.size()); ++Format) {
    for (int VideoCodec = 0; VideoCodec < static_cast<int>(VideoCodecItems.size()); ++VideoCodec) {
      TOptionModel Model;
      Model.SetSource(Source);
      Model.grpFormats = Format;
      // "-target vcd" without a norm needs the input's frame rate, which a bare parse lacks.
      Model.grpNorm = 1 + VideoCodec % 2;
      Model.grpVideoCodec = VideoCodec;
      Model.grpAudioCodec = VideoCodec;
      Model.grpFrameRate = VideoCodec == 1 ? 0 : 4;
      Model.chkAudioVolume = true;
      Model.grpAspectRatio = 2;
      Model.chkAudioHook = true;
      Model.chkRotate = true;
      Model.SetStartMark(1000000);
      Model.SetEndMark(3000000);
      TBuilderEnvironment Env;
      Env.FileExists = [](const std::string&) { return false; };
      Env.ProcessorCount = [] { return 2u; };
      const TOutputOptions Out = BuildOutputOptions(Model, Env);
      const TInputOptions In = BuildInputOptions(Model);
      EXPECT_GE(Parse(Out.Options, ofOutput, "output file"), 0)
          << FormatItems[Format] << ": " << Out.Options << "\n"
          << LastOptionError;
      EXPECT_GE(Parse(In.Options, ofInput, "input file"), 0)
          << FormatItems[Format] << ": " << In.Options << "\n"
          << LastOptionError;
    }
  }
}

}  // namespace
