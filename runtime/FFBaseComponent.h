// Common base of the encoder, decoder and logger components: time-outs and the interrupt rule.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

inline constexpr int64_t NO_CLOCK = std::numeric_limits<int64_t>::max();

class TFFBaseComponent {
 public:
  virtual ~TFFBaseComponent() = default;
  virtual const char* ClassName() const { return "TFFBaseComponent"; }

  std::string Version() const { return "6.4"; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int AValue) { FReadTimeout = AValue; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int AValue) { FWriteTimeout = AValue; }

 protected:
  int FReadTimeout = 30000;   // ms
  int FWriteTimeout = 30000;  // ms
};

// The read interrupt rule: 0 continues, 1 aborts (and logs the reason with ASender).
// AClock is the time the blocking call started (av_gettime_relative), NO_CLOCK when none runs,
// 0 to cancel the call in progress.
int CheckInterrupt(const void* ASender, int64_t AClock, int ATimeoutMs, const char* ACanceledText,
                   const char* ATimeoutText);
