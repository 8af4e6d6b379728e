/*
 * Text formatting helpers for sizes, durations, start times and clock times, plus frame-rate
 * guessing, case-insensitive text helpers, still-image extension checks, file-name forms and the
 * user's configuration folder. Time values are taken in microseconds unless a time base is given,
 * in which case they are rescaled with the library's av_rescale_q first. AV_NOPTS_VALUE is tested
 * before any arithmetic in each time formatter. StrFormatV sizes its output in two passes, and the
 * small local Printf serves the fixed-width formatters.
 */
#include "RuntimeUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

// Output longer than 63 characters is cut there, and a formatting error gives an empty string.
std::string Printf(const char* AFormat, auto... AArgs) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, AFormat, AArgs...);
  return std::string(buf, n < 0 ? 0 : std::min<int>(n, sizeof buf - 1));
}

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

bool Positive(AVRational R) {
  return R.num > 0 && R.den > 0;
}

const char* const kStillImageExtensions[] = {
    "jpeg", "jpg",    "jps", "ljpg", "jls",      "png",      "pns",      "mng",      "ppm", "pnm",
    "pgm",  "pgmyuv", "pbm", "pam",  "mpg1-img", "mpg2-img", "mpg4-img", "ffv1-img", "y",   "raw",
    "bmp",  "gif",    "tga", "tiff", "tif",      "sgi",      "ptx",      "pcx",      "pix", "sun",
    "ras",  "rs",     "im1", "im8",  "im24",     "im32",     "sunras",   "j2c",      "j2k", "jp2",
    "jpc",  "dpx",    "exr", "pic",  "yuv10",    "xbm",      "xface",    "xwd"};

constexpr char kUnicodePrefix[] = "unicode:utf8:";

}  // namespace

std::string SizeToStr(int64_t ASize) {
  // The thresholds are strict, so exactly 1024 bytes stays "1024 Byte" while 1025 gives "1.00 KB".
  if (ASize > 1073741824) return Printf("%.2f GB", ASize / 1073741824.0);
  if (ASize > 1048576) return Printf("%.2f MB", ASize / 1048576.0);
  if (ASize > 1024) return Printf("%.2f KB", ASize / 1024.0);
  return Printf("%" PRId64 " Byte", ASize);
}

std::string DurationToStr(int64_t AValue) {
  if (AValue == AV_NOPTS_VALUE) return "N/A";
  // The 5000 µs are added before truncation: 1,999,996 gives w = 2,004,996, s = 2 and r = 4,996,
  // so "00:00:02.004".
  const int64_t w = AValue + 5000;
  const int64_t s = w / 1000000;
  const int64_t r = w % 1000000;
  return Printf("%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, s / 3600, (s / 60) % 60,
                s % 60, r / 1000);
}

std::string DurationToStr(int64_t AValue, AVRational ATimeBase) {
  if (AValue == AV_NOPTS_VALUE) return "N/A";
  return DurationToStr(av_rescale_q(AValue, ATimeBase, kMicroseconds));
}

std::string StartTimeToStr(int64_t AValue, AVRational ATimeBase) {
  if (AValue == AV_NOPTS_VALUE) return "";
  // A value already in microseconds skips the rescale.
  if (av_cmp_q(ATimeBase, kMicroseconds) != 0)
    AValue = av_rescale_q(AValue, ATimeBase, kMicroseconds);
  const int64_t whole = AValue / 1000000;
  const int64_t fraction = AValue % 1000000;
  // A start between -1 s and 0 keeps its sign although the whole seconds read 0.
  const char* sign = (AValue < 0 && whole == 0) ? "-" : "";
  // The fraction is printed as its magnitude: -1,500,000 µs gives whole -1 and fraction -500,000,
  // so "-1.500000".
  return Printf("%s%" PRId64 ".%.6" PRId64, sign, whole, fraction < 0 ? -fraction : fraction);
}

std::string ClockText(int64_t AMicroseconds, bool AMilliseconds) {
  if (AMicroseconds == AV_NOPTS_VALUE) return "N/A";
  const bool negative = AMicroseconds < 0;
  // Negating in unsigned arithmetic keeps the smallest int64_t value from overflowing.
  const uint64_t t =
      negative ? 0 - static_cast<uint64_t>(AMicroseconds) : static_cast<uint64_t>(AMicroseconds);
  const uint64_t s = t / 1000000;
  std::string text = Printf("%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64, negative ? "-" : "",
                            s / 3600, s / 60 % 60, s % 60);
  if (AMilliseconds) text += Printf(".%.3" PRIu64, t % 1000000 / 1000);
  return text;
}

AVRational GuessFrameRate(AVRational ARealBaseRate, AVRational AAverageRate,
                          AVRational ACodecTimeBase, int ATicksPerFrame) {
  AVRational r = ARealBaseRate;
  // An average rate below 70 replaces a real base rate above 210: a base of 240 and an average of
  // 30 give 30.
  if (Positive(AAverageRate) && Positive(r) && av_q2d(AAverageRate) < 70 && av_q2d(r) > 210)
    r = AAverageRate;
  if (ATicksPerFrame > 1) {
    // The codec rate is the inverse time base divided by the ticks: a time base of 1/50 with 2
    // ticks gives 25. It wins only below 0.7 of r and when the average differs from r by more than
    // 10%. For example, r = 60 and an average of 25 give a ratio of 25/60, whose distance from 1
    // exceeds 0.1, so the result is 25.
    AVRational c = av_inv_q(ACodecTimeBase);
    c.den *= ATicksPerFrame;
    if (Positive(c) && av_q2d(c) < 0.7 * av_q2d(r)) {
      AVRational ratio;
      av_reduce(&ratio.num, &ratio.den, static_cast<int64_t>(AAverageRate.num) * r.den,
                static_cast<int64_t>(AAverageRate.den) * r.num, 2147483647);
      if (std::fabs(1.0 - av_q2d(ratio)) > 0.1) r = c;
    }
  }
  return r;
}

AVRational GuessFrameRate(const AVStream* AStream, const AVCodecContext* ADecoder) {
  // A null stream gives 0/1.
  if (!AStream) return AVRational{0, 1};
  // Codec parameters carry no codec time base or ticks per frame: the codec step needs the
  // decoder context.
  AVRational timeBase{0, 1};
  int ticks = 0;
  // Without a decoder the ticks stay 0, so the codec step is skipped.
  if (ADecoder) {
    timeBase = ADecoder->time_base;
    ticks = ADecoder->ticks_per_frame;
  }
  return GuessFrameRate(AStream->r_frame_rate, AStream->avg_frame_rate, timeBase, ticks);
}

const char* const kCheckErrorLog =
    "Please check error log message(reported by ZIZavava) to find out more detail information.";

std::string LowerCase(std::string_view AText) {
  std::string result(AText);
  // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string Trim(std::string_view AText, std::string_view AChars) {
  const size_t first = AText.find_first_not_of(AChars);
  // Text made only of AChars, or empty text, gives an empty string.
  if (first == std::string_view::npos) return {};
  const size_t last = AText.find_last_not_of(AChars);
  return std::string(AText.substr(first, last - first + 1));
}

std::string TrimBlanks(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') b++;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') e--;
  return std::string(AText.substr(b, e - b));
}

const char* MediaTypeWord(AVMediaType AType) {
  const char* word = av_get_media_type_string(AType);
  // The library returns null for a type it has no name for.
  return word ? word : "unknown";
}

const char* MediaTypeName(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
      return "Video";
    case AVMEDIA_TYPE_AUDIO:
      return "Audio";
    case AVMEDIA_TYPE_DATA:
      return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "Attachment";
    default:
      return "Unknown";
  }
}

bool IsStillImageExtension(const std::string& AFileName) {
  // Only the part after the last dot counts, compared in lower case, so "photo.JPG" matches; a
  // name without a dot never does.
  const size_t dot = AFileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = LowerCase(AFileName.substr(dot + 1));
  for (const char* known : kStillImageExtensions)
    if (ext == known) return true;
  return false;
}

std::string ToLibraryFileName(const std::string& AFileName) {
  // File names are UTF-8 here and the libraries open them as they are; every name can be
  // represented, so the "unicode:utf8:" form is never needed.
  return AFileName;
}

std::string FromLibraryFileName(const std::string& ALibraryName) {
  // Still accept the prefixed form that other parts of the system may hand back.
  constexpr size_t prefixLength = sizeof kUnicodePrefix - 1;
  // The prefix is removed only when the name is longer than it, starts with it and ends in a
  // still-image extension.
  if (IsStillImageExtension(ALibraryName) && ALibraryName.size() > prefixLength &&
      ALibraryName.compare(0, prefixLength, kUnicodePrefix) == 0)
    return ALibraryName.substr(prefixLength);
  return ALibraryName;
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored. Then HOME is used, and then the password entry of the
  // current user.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && *home) {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid())) {
    base = pw->pw_dir;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/.config";
}

std::string StrFormatV(const char* AFormat, va_list AArgs) {
  char buf[512];
  va_list copy;
  // A va_list can be walked only once, so each pass formats from its own copy and AArgs stays
  // usable for the second pass.
  va_copy(copy, AArgs);
  const int n = std::vsnprintf(buf, sizeof buf, AFormat, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  // The second pass needs room for n characters plus vsnprintf's terminating null, which the
  // resize then drops.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, AArgs);
  std::vsnprintf(out.data(), out.size(), AFormat, copy);
  va_end(copy);
  out.resize(n);
  return out;
}

// Forwards the variable arguments to StrFormatV, which does the sizing.
std::string StrFormat(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string s = StrFormatV(AFormat, args);
  va_end(args);
  return s;
}
