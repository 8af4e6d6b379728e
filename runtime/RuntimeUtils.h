// Shared text functions and file-name forms.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct AVStream;
struct AVCodecContext;

// printf into a string of any length.
std::string StrFormat(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* AFormat, va_list AArgs);

// ASCII letters only, so the bytes of other characters pass unchanged.
std::string LowerCase(std::string_view AText);
bool SameText(std::string_view A, std::string_view B);
// Without the leading and trailing characters of AChars; TrimBlanks also drops control characters.
std::string Trim(std::string_view AText, std::string_view AChars = " ");
std::string TrimBlanks(std::string_view AText);

// "video", "audio", "subtitle", "data", "attachment", else "unknown"; MediaTypeName capitalised.
const char* MediaTypeWord(AVMediaType AType);
const char* MediaTypeName(AVMediaType AType);

// Ends a failure text whose details went to the log.
extern const char* const kCheckErrorLog;

std::string SizeToStr(int64_t ASize);       // "1.00 KB", "1024 Byte"
std::string DurationToStr(int64_t AValue);  // microseconds; "N/A" for AV_NOPTS_VALUE
std::string DurationToStr(int64_t AValue, AVRational ATimeBase);
std::string StartTimeToStr(int64_t AValue, AVRational ATimeBase);  // "%d.%.6d"; "" for no value
// The clock text of a time in microseconds: "hh:mm:ss", or "hh:mm:ss.mmm" with AMilliseconds.
// Every field is truncated (a clock never shows a second that has not passed), hours go past 99,
// a negative time gets one "-" before the text of its magnitude, and the library's no-value time
// (AV_NOPTS_VALUE) gives "N/A". The windows and plumeria-cli
// show elapsed times, times left, clip times and progress times with it.
std::string ClockText(int64_t AMicroseconds, bool AMilliseconds = false);

// Guessed frame rate of a video stream; ADecoder may be null (codec parameters are used then).
AVRational GuessFrameRate(const AVStream* AStream, const AVCodecContext* ADecoder);
// The same rule on its terms: the stream's real base and average frame rates, and the decoder's
// time base and ticks per frame (ticks 0 or 1 skip the codec step).
AVRational GuessFrameRate(AVRational ARealBaseRate, AVRational AAverageRate,
                          AVRational ACodecTimeBase, int ATicksPerFrame);

bool IsStillImageExtension(const std::string& AFileName);
// Library file-name form (UTF-8 on this platform) and the way back.
std::string ToLibraryFileName(const std::string& AFileName);
std::string FromLibraryFileName(const std::string& ALibraryName);

// Per-user configuration folder: $XDG_CONFIG_HOME, else ~/.config (no trailing "/").
std::string UserConfigFolder();
