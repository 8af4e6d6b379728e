/*
 * Checks the runtime helpers against tables of inputs and expected outputs. The helpers covered
 * are size, duration, clock and start-time text, frame-rate guessing, trimming, case folding,
 * media type words, still-image and library file names, and the user config folder. Most tests
 * loop over a const case array and stream the input into each failure message, so a failing row
 * names itself. The frame-rate stream test owns its format and decoder contexts through the AVPtr
 * holders. The config test changes the process environment and puts back XDG_CONFIG_HOME at its
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "runtime/AVPtr.h"
#include "runtime/RuntimeUtils.h"

namespace {

struct TSizeCase {
  int64_t Size;
  const char* Text;
};

// A unit is chosen only when the size is strictly above its boundary: 1024 stays "1024 Byte" and
// 1025 becomes "1.00 KB". Exactly 1048576 therefore prints "1024.00 KB". Negative sizes stay in
// bytes.
TEST(SizeToStr, PicksTheUnitAboveEachBoundary) {
  const TSizeCase cases[] = {
      {0, "0 Byte"},           {-5, "-5 Byte"},
      {1024, "1024 Byte"},     {1025, "1.00 KB"},
      {1536, "1.50 KB"},       {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},    {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"}, {5368709120LL, "5.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeToStr(c.Size), c.Text) << c.Size;
}

struct TDurationCase {
  int64_t Value;
  const char* Text;
};

// Five milliseconds are added before truncating to milliseconds. So 999999 µs becomes 1004999 µs,
// printed as "00:00:01.004". Likewise 59995000 reaches exactly one minute, and 0 prints ".005".
// The no-value time gives "N/A", and hours pass 99.
TEST(DurationToStr, RoundsToMillisecondsWithFiveMsOffset) {
  const TDurationCase cases[] = {
      {0, "00:00:00.005"},      {(1 * 3600 + 2 * 60 + 3) * 1000000LL, "01:02:03.005"},
      {999999, "00:00:01.004"}, {59995000, "00:01:00.000"},
      {AV_NOPTS_VALUE, "N/A"},  {100 * 3600 * 1000000LL, "100:00:00.005"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationToStr(c.Value), c.Text) << c.Value;
}

// The second argument switches the millisecond field on. A negative time prints a leading minus
// before the clock of its magnitude, even when that clock is all zeros. INT64_MIN + 1 is
// 9223372036854775807 µs, which is 2562047788 hours.
TEST(ClockText, TruncatesEachFieldWithOrWithoutMilliseconds) {
  const struct {
    int64_t In;
    const char* Seconds;
    const char* Milliseconds;
  } cases[] = {
      {0, "00:00:00", "00:00:00.000"},
      {83456789, "00:01:23", "00:01:23.456"},
      // Neither field rounds up: 0.999 s is not yet a second.
      {999999, "00:00:00", "00:00:00.999"},
      {1999999, "00:00:01", "00:00:01.999"},
      {3600000000LL, "01:00:00", "01:00:00.000"},
      {90061000000LL, "25:01:01", "25:01:01.000"},
      {360000000000LL + 61500000, "100:01:01", "100:01:01.500"},  // hours are not limited to 99
      {-1500000, "-00:00:01", "-00:00:01.500"},
      {-40000, "-00:00:00", "-00:00:00.040"},
      // The library's no-value time is no time; one microsecond above it is a time.
      {INT64_MIN, "N/A", "N/A"},
      {INT64_MIN + 1, "-2562047788:00:54", "-2562047788:00:54.775"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClockText(c.In), c.Seconds) << c.In;
    EXPECT_EQ(ClockText(c.In, true), c.Milliseconds) << c.In;
  }
}

// Ticks are rescaled to the time base before the 5 ms offset is added. For example, 1500 ticks of
// 1/1000 s give 1.5 s, printed as "00:00:01.505".
TEST(DurationToStr, RescalesOtherTimeBases) {
  EXPECT_EQ(DurationToStr(90000 * 61, AVRational{1, 90000}), "00:01:01.005");
  EXPECT_EQ(DurationToStr(1500, AVRational{1, 1000}), "00:00:01.505");
  EXPECT_EQ(DurationToStr(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
}

struct TStartCase {
  int64_t Value;
  AVRational TimeBase;
  const char* Text;
};

// Six decimal places are always printed. The no-value time gives an empty string here, not "N/A"
// as the other formatters do. As an example, 135000 ticks of 1/90000 s are exactly 1.5 s.
TEST(StartTimeToStr, PrintsSecondsAndMicroseconds) {
  const AVRational us{1, 1000000};
  const TStartCase cases[] = {
      {-1500000, us, "-1.500000"},
      {1, us, "0.000001"},
      {0, us, "0.000000"},
      {12345678, us, "12.345678"},
      {-500000, us, "-0.500000"},  // the sign stays although the whole seconds are 0
      {AV_NOPTS_VALUE, us, ""},
      {135000, AVRational{1, 90000}, "1.500000"},
      {-45000, AVRational{1, 90000}, "-0.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(StartTimeToStr(c.Value, c.TimeBase), c.Text) << c.Value;
}

struct TRateCase {
  const char* Name;
  AVRational RealBase, Average, CodecTimeBase;
  int Ticks;
  AVRational Expected;
};

// The cases pin these rules. A real base rate above 210 gives way to an average that is positive
// and below 70. When ticks per frame exceed 1, the codec rate is 1 / (time base × ticks). For
// example, 1/50 s with 2 ticks gives 25. That codec rate wins only if it is below 0.7 × r and the
// average differs from r by more than 10 %. With NTSC, 1001/60000 s × 2 gives exactly 30000/1001,
// which equals r, so r is kept.
TEST(GuessFrameRate, FollowsTheRealBaseRateUnlessARuleApplies) {
  const TRateCase cases[] = {
      {"plain real base rate", {25, 1}, {25, 1}, {1, 25}, 1, {25, 1}},
      {"unknown stays unknown", {0, 1}, {0, 1}, {0, 1}, 0, {0, 1}},
      {"implausible real rate, plausible average", {1000, 1}, {30, 1}, {0, 1}, 0, {30, 1}},
      {"real rate 210 is not above 210", {210, 1}, {30, 1}, {0, 1}, 0, {210, 1}},
      {"average 70 is not below 70", {1000, 1}, {70, 1}, {0, 1}, 0, {1000, 1}},
      {"non-positive average ignored", {1000, 1}, {0, 0}, {0, 1}, 0, {1000, 1}},
      // Field-coded stream: 1/50 time base, 2 ticks per frame gives 25 < 0.7 * 50 and the
      // average (25) differs from r (50) by more than 10 %.
      {"codec rate from ticks", {50, 1}, {25, 1}, {1, 50}, 2, {25, 1}},
      {"codec rate close to average kept out", {50, 1}, {48, 1}, {1, 50}, 2, {50, 1}},
      {"codec rate not below 0.7 r", {30, 1}, {25, 1}, {1, 50}, 2, {30, 1}},
      {"one tick per frame skips the codec step", {50, 1}, {25, 1}, {1, 50}, 1, {50, 1}},
      {"NTSC", {30000, 1001}, {30000, 1001}, {1001, 60000}, 2, {30000, 1001}},
  };
  for (const auto& c : cases) {
    AVRational r = GuessFrameRate(c.RealBase, c.Average, c.CodecTimeBase, c.Ticks);
    // av_cmp_q compares values, so an unreduced result such as 50/2 still matches 25/1.
    EXPECT_EQ(av_cmp_q(r, c.Expected), 0) << c.Name << ": got " << r.num << "/" << r.den;
  }
}

// The stream supplies the real and average rates, and the decoder supplies the time base and
// ticks. Without a decoder the codec step is skipped, leaving 50. Without a stream the result's
// numerator is 0.
TEST(GuessFrameRate, TakesStreamAndDecoderContext) {
  const av::TInputFormatPtr fmt(avformat_alloc_context());
  ASSERT_NE(fmt, nullptr);
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  ASSERT_NE(st, nullptr);
  st->r_frame_rate = AVRational{50, 1};
  st->avg_frame_rate = AVRational{25, 1};
  const av::TCodecContextPtr dec = av::MakeCodecContext(nullptr);
  dec->time_base = AVRational{1, 50};
  dec->ticks_per_frame = 2;

  AVRational withDecoder = GuessFrameRate(st, dec.get());
  AVRational withoutDecoder = GuessFrameRate(st, nullptr);
  EXPECT_EQ(av_cmp_q(withDecoder, AVRational{25, 1}), 0);
  EXPECT_EQ(av_cmp_q(withoutDecoder, AVRational{50, 1}), 0);
  EXPECT_EQ(GuessFrameRate(nullptr, nullptr).num, 0);
}

struct TTrimCase {
  const char* Text;
  const char* Spaces;    // Trim with the default set
  const char* SpaceTab;  // Trim with " \t"
  const char* Blanks;    // TrimBlanks
};

// The three forms differ exactly on tabs and control characters, which callers rely on (an
// option string keeps a trailing line break that a preset line loses).
TEST(TextHelpers, TrimFormsDropOnlyTheirCharacters) {
  // The default set strips only spaces, so a tab survives. The " \t" set also strips tabs.
  // TrimBlanks strips every control character up to space, including \r, \n and \x01, but it keeps
  // \x7f.
  const TTrimCase cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b", "a b", "a b"},
      {"\ta\t", "\ta\t", "a", "a"},
      {" \r\n x \r\n", "\r\n x \r\n", "\r\n x \r\n", "x"},
      {"\x01y\x7f", "\x01y\x7f", "\x01y\x7f", "y\x7f"},
  };
  for (const TTrimCase& c : cases) {
    EXPECT_EQ(Trim(c.Text), c.Spaces) << c.Text;
    EXPECT_EQ(Trim(c.Text, " \t"), c.SpaceTab) << c.Text;
    EXPECT_EQ(TrimBlanks(c.Text), c.Blanks) << c.Text;
  }
}

// Only ASCII A–Z are folded. Multibyte UTF-8 letters such as É and é stay distinct. SameText also
// needs equal lengths, so a trailing space makes it fail.
TEST(TextHelpers, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(LowerCase("MP4 -FrameInputHook"), "mp4 -frameinputhook");
  EXPECT_EQ(LowerCase("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 bytes unchanged
  EXPECT_TRUE(SameText("WebM", "webm"));
  EXPECT_FALSE(SameText("webm", "webm "));
  EXPECT_FALSE(SameText("\xC3\x89", "\xC3\xA9"));
}

TEST(TextHelpers, MediaTypeWords) {
  const struct {
    AVMediaType Type;
    const char* Word;
    const char* Name;
  } cases[] = {
      {AVMEDIA_TYPE_VIDEO, "video", "Video"},
      {AVMEDIA_TYPE_AUDIO, "audio", "Audio"},
      {AVMEDIA_TYPE_SUBTITLE, "subtitle", "Subtitle"},
      {AVMEDIA_TYPE_DATA, "data", "Data"},
      {AVMEDIA_TYPE_ATTACHMENT, "attachment", "Attachment"},
      {AVMEDIA_TYPE_UNKNOWN, "unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(MediaTypeWord(c.Type), c.Word) << c.Word;
    EXPECT_STREQ(MediaTypeName(c.Type), c.Name) << c.Word;
  }
}

// Only the part after the last dot counts, and it is matched without regard to case. So
// "a.jpg.mkv" is not a still image, and a dot in a folder name is ignored. A name with no dot
// never matches.
TEST(FileNameForms, StillImageExtensionsAreRecognised) {
  const struct {
    const char* Name;
    bool Still;
  } cases[] = {
      {"a.jpg", true},      {"dir.mp4/b.PNG", true}, {"frame-%03d.bmp", true},
      {"x.mpg1-img", true}, {"movie.mp4", false},    {"song.mp3", false},
      {"noext", false},     {"a.jpg.mkv", false},    {"archive.tiff", true},
      {"y", false},         {"a.y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStillImageExtension(c.Name), c.Still) << c.Name;
}

// The "unicode:utf8:" prefix is removed only when the rest names a still image. For a video, or
// when the prefix stands alone, the text comes back unchanged.
TEST(FileNameForms, UTF8NamesPassUnchangedAndThePrefixedFormIsAccepted) {
  const std::string still = "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.png";
  const std::string video = "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.mp4";
  EXPECT_EQ(ToLibraryFileName(still), still);
  EXPECT_EQ(ToLibraryFileName(video), video);
  EXPECT_EQ(FromLibraryFileName("unicode:utf8:" + still), still);
  EXPECT_EQ(FromLibraryFileName("unicode:utf8:" + video), "unicode:utf8:" + video);
  EXPECT_EQ(FromLibraryFileName("unicode:utf8:"), "unicode:utf8:");
  EXPECT_EQ(FromLibraryFileName(still), still);
}

TEST(UserConfigFolder, PrefersXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldXdg ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", "/custom/cfg", 1);
  EXPECT_EQ(UserConfigFolder(), "/custom/cfg");
  // A relative XDG_CONFIG_HOME is ignored, and the result falls back to HOME plus "/.config".
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(UserConfigFolder(), std::string(std::getenv("HOME")) + "/.config");
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
