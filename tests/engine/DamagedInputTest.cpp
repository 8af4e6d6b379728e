// Damaged sources: generated clips with bytes changed, runs of random bytes inserted or cut short,
// converted to MP3 as the options dialog's defaults do. Every run must end, finished or failed,
// in bounded time, and leave no empty output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "runtime/Threads.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

struct TSource {
  const char* Name;
  const char* Ext;
  TClipSpec (*Spec)();
};

TClipSpec SmallClip(const char* AContainer, const char* AVideo, const char* AAudio) {
  TClipSpec s;
  s.Container = AContainer;
  s.VideoCodec = AVideo;
  s.AudioCodec = AAudio;
  s.Width = 160;
  s.Height = 120;
  s.GopSize = 5;
  s.Seconds = 1.0;
  return s;
}

const TSource kSources[] = {
    {"avi", "avi", [] { return SmallClip("avi", "mpeg4", "mp2"); }},
    {"mp4", "mp4", [] { return SmallClip("mp4", "mpeg4", "aac"); }},
    {"webm", "webm", [] { return SmallClip("webm", "libvpx", "libvorbis"); }},
    {"flac", "flac", [] { return SmallClip("flac", "", "flac"); }},
    {"ts", "ts", [] { return SmallClip("ts", "mpeg2video", "mp2"); }},
};

enum TDamageKind { dkFlip, dkInsert, dkCut, dkOverwrite, dkRandomFile };

struct TDamage {
  const char* Name;
  TDamageKind Kind;
  uint32_t Seed;
  int Amount;  // bytes changed, bytes inserted or overwritten, or per mille kept when cutting
};

// Bytes are changed after the first 64 so that most files still open and reach the decoders.
const TDamage kDamages[] = {
    {"flip1", dkFlip, 1, 1},
    {"flip8", dkFlip, 2, 8},
    {"flip40", dkFlip, 3, 40},
    {"flip40b", dkFlip, 45, 40},
    {"flip200", dkFlip, 4, 200},
    {"insert64", dkInsert, 5, 64},
    {"insert2k", dkInsert, 6, 2048},
    {"cut10", dkCut, 7, 100},
    {"cut50", dkCut, 8, 500},
    {"cut97", dkCut, 9, 970},
    {"overwrite512", dkOverwrite, 10, 512},
    {"random", dkRandomFile, 11, 4096},
};

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::mt19937's sequence is fixed by the standard, so the damage is the same everywhere.
std::string Damage(const std::string& AData, const TDamage& AD) {
  std::mt19937 rng(AD.Seed);
  auto at = [&](size_t AFrom, size_t ATo) {
    return AFrom + rng() % std::max<size_t>(1, ATo - AFrom);
  };
  std::string d = AData;
  const size_t skip = std::min<size_t>(64, d.size() / 2);
  switch (AD.Kind) {
    case dkFlip:
      for (int i = 0; i < AD.Amount; i++) d[at(skip, d.size())] = char(rng() & 0xff);
      break;
    case dkInsert: {
      std::string run(size_t(AD.Amount), '\0');
      for (char& c : run) c = char(rng() & 0xff);
      d.insert(at(skip, d.size()), run);
      break;
    }
    case dkCut:
      d.resize(d.size() * size_t(AD.Amount) / 1000);
      break;
    case dkOverwrite: {
      size_t p = at(skip, d.size());
      for (size_t i = p; i < d.size() && i < p + size_t(AD.Amount); i++) d[i] = char(rng() & 0xff);
      break;
    }
    case dkRandomFile:
      d.assign(size_t(AD.Amount), '\0');
      for (char& c : d) c = char(rng() & 0xff);
      break;
  }
  return d;
}

struct TDamageCase {
  const TSource* Source;
  const TDamage* Damage;
};

std::vector<TDamageCase> AllCases() {
  std::vector<TDamageCase> cases;
  for (const TSource& s : kSources)
    for (const TDamage& d : kDamages) cases.push_back({&s, &d});
  return cases;
}

class DamagedInput : public ::testing::TestWithParam<TDamageCase> {};

// The run's time is bounded far above what a one-second clip needs (a few hundred ms under the
// sanitizers), so only a run that does not end fails it.
constexpr int kRunBoundMs = 30000;

TEST_P(DamagedInput, ConversionEndsAndLeavesNoEmptyOutput) {
  const TDamageCase& c = GetParam();
  const TClipSpec spec = c.Source->Spec();
  if (!spec.VideoCodec.empty() && !HasEncoder(spec.VideoCodec))
    GTEST_SKIP() << spec.VideoCodec << " not available";
  if (!HasEncoder(spec.AudioCodec)) GTEST_SKIP() << spec.AudioCodec << " not available";

  const std::string name = std::string(c.Source->Name) + "-" + c.Damage->Name;
  const std::string in = TempPath(name + "." + c.Source->Ext);
  WriteFile(in, Damage(ReadAll(CachedClip(spec)), *c.Damage));
  const std::string out = TempPath(name + ".mp3");

  // The options dialog's MP3 defaults.
  auto task = std::make_unique<TCustomFFmpeg>();
  task->BuildOptionDef();
  TFileOptionsContext o;
  task->ResetFileOptions(&o);
  int r = -1;
  try {
    r = task->OpenInputFile(&o, "-vn", in, "");
  } catch (const std::exception&) {
  }
  task->ReleaseFileOptions(&o);
  if (r >= 0) {
    task->ResetFileOptions(&o);
    try {
      r = task->OpenOutputFile(&o, "-b:a 320k -b:v 1500k -r 30 -sn", false, out, "");
    } catch (const std::exception&) {
      r = -1;
    }
    task->ReleaseFileOptions(&o);
  }
  if (r < 0) {
    // Refused when opened: a file with no usable audio. Nothing may be left behind.
    EXPECT_FALSE(FileExists(out) && FileSize(out) == 0) << "empty output left by " << name;
    return;
  }

  TEvent done(false);
  task->OnTerminate = [&done](TCustomFFmpeg*) { done.SetEvent(); };
  const auto start = std::chrono::steady_clock::now();
  task->StartConvert(true);
  const bool ended = done.WaitFor(kRunBoundMs) == wrSignaled;
  if (!ended) task->Stop(true);  // Stop must end it even then
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  task->Stop(true);
  EXPECT_TRUE(ended) << name << " did not end within " << kRunBoundMs << " ms";
  EXPECT_FALSE(task->Converting());
  if (task->Finished()) {
    EXPECT_GT(FileSize(out), 0) << name << " finished with an empty output";
  } else {
    EXPECT_NE(FileSize(out), 0) << name << " failed and left an empty output";
  }
  RecordProperty("ms", std::to_string(int(ms)));
}

std::string CaseName(const ::testing::TestParamInfo<TDamageCase>& AInfo) {
  std::string n = std::string(AInfo.param.Source->Name) + "_" + AInfo.param.Damage->Name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Engine, DamagedInput, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
