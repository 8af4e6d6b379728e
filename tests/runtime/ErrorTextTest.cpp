/*
 * Checks ErrorText, which prefixes a code's text with "prefix: " when the prefix is not empty.
 * Library codes are looked up by their fixed numbers and C-runtime codes by their errno names, and
 * any code not in the table, 0 included, becomes "Error number N occurred".
 */
#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

#include "options_parsing/FFUtils.h"

namespace {

// One case: the prefix, the negative code and the full text ErrorText must return.
struct TErrorCase {
  const char* Prefix;
  int Code;
  const char* Expected;
};

TEST(ErrorText, LooksCodesUpInTheFixedTable) {
  // EINVAL's entry joins the errno text and the library's invalid-data text with " / ". The two
  // negative numbers in the ten-thousands stand in the table beside the errno codes and give the
  // texts shown.
  const TErrorCase cases[] = {
      {"", -999, "Error number -999 occurred"},
      {"open", -999, "open: Error number -999 occurred"},
      {"avformat_open_input", AVERROR(EINVAL),
       "avformat_open_input: Invalid argument / Invalid data found when processing input"},
      {"", AVERROR(ENOENT), "No such file or directory"},
      {"", -10060, "Connection timed out"},
      {"", -11001, "WSAHOST_NOT_FOUND"},
      {"", 0, "Error number 0 occurred"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.Prefix, c.Code), c.Expected) << c.Code;
}

// The library's own codes, by the decimal values they have in every build.
TEST(ErrorText, LibraryCodesHaveTheirFixedNumbers) {
  // The numbers are spelled out, not built from the library's macros, so a changed macro or a lost
  // table entry shows as a failed case.
  const TErrorCase cases[] = {
      {"", -1179861752, "Bitstream filter not found"},
      {"", -558323010, "Internal bug, should not have happened"},
      {"", -541545794, "Internal bug, should not have happened"},
      {"", -1397118274, "Buffer too small"},
      {"", -1128613112, "Decoder not found"},
      {"", -1296385272, "Demuxer not found"},
      {"", -1129203192, "Encoder not found"},
      {"", -541478725, "End of file"},
      {"", -1414092869, "Immediate exit requested"},
      {"", -542398533, "Generic error in an external library"},
      {"", -1279870712, "Filter not found"},
      {"", -1094995529, "Invalid data found when processing input"},
      {"", -1481985528, "Muxer not found"},
      {"", -1414549496, "Option not found"},
      {"", -1163346256, "Not yet implemented in FFmpeg, patches welcome"},
      {"", -1330794744, "Protocol not found"},
      {"", -1381258232, "Stream not found"},
      {"", -1313558101, "Unknown error occurred"},
      {"", -733130664,
       "Requested feature is flagged experimental. Set strict_std_compliance if you really want "
       "to use it."},
      {"", -1668179713,
       "Input changed between calls. Reconfiguration is required. (can be OR-ed with "
       "AVERROR_OUTPUT_CHANGED)"},
      {"", -1668179714,
       "Output changed between calls. Reconfiguration is required. (can be OR-ed with "
       "AVERROR_INPUT_CHANGED)"},
      {"", -808465656, "HTTP or RTSP error: bad request(400)"},
      {"", -825242872, "HTTP or RTSP error: unauthorized(401)"},
      {"", -858797304, "HTTP or RTSP error: forbidden(403)"},
      {"", -875574520, "HTTP or RTSP error: not found(404)"},
      {"", -1482175736, "HTTP or RTSP error: other error(4xx)"},
      {"", -1482175992, "HTTP or RTSP error: server error(5xx)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.Prefix, c.Code), c.Expected) << c.Code;
}

// C-runtime errors follow their names, whatever number this platform gives them.
TEST(ErrorText, SystemErrorsKeepTheirMeaning) {
  // AVERROR negates the errno, and the errno differs between platforms, so these cases name the
  // constant rather than the number.
  const TErrorCase cases[] = {
      {"", AVERROR(ETIMEDOUT), "Connection timed out"},
      {"", AVERROR(EHOSTUNREACH), "No route to host"},
      {"", AVERROR(ELOOP), "Too many symbolic links encountered"},
      {"", AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
      {"", AVERROR(ENETUNREACH), "Network is unreachable"},
      {"", AVERROR(ENOTRECOVERABLE), "State not recoverable"},
      {"", AVERROR(ECANCELED), "Operation Canceled"},
      {"", AVERROR(EPROTO), "Protocol error"},
      {"", AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
      {"", AVERROR(ENOMEM), "Not enough space / Out of memory"},
      {"", AVERROR(EPIPE), "Broken pipe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.Prefix, c.Code), c.Expected) << c.Code;
  // On this platform ETIMEDOUT is 110, so the table must not resolve 110 by another platform's
  // numbering.
  EXPECT_EQ(AVERROR(ETIMEDOUT), -110);  // the number the other platform gave "No route to host"
}

}  // namespace
