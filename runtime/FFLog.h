// The process-wide logger: own lines of the components and the media libraries' log output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "FFBaseComponent.h"

enum TLogLevel {
  llQuiet,
  llPanic,
  llFatal,
  llError,
  llWarning,
  llInfo,
  llVerbose,
  llDebug,
  llTrace
};

// Library level for a TLogLevel (8 * ordinal - 8) and back.
int LogLevelToAV(TLogLevel ALevel);
TLogLevel AVToLogLevel(int AAVLevel);
const char* LogLevelFileName(TLogLevel ALevel);  // "Quiet" .. "Trace"

// Sender is any object (or nullptr); the log view never dereferences it.
using TLogEvent = std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

struct TLogInfo {
  const void* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

// One line of the log file, "hh:nn:ss zzz [thread id in 8 hex digits] Level: message" + CR LF,
// with the local time AWhen (seconds since the epoch) and AMilliseconds.
std::string LogFileLine(const TLogInfo& AInfo, std::time_t AWhen, int AMilliseconds);

class TZIZavava : public TFFBaseComponent {
 public:
  // Made by the program: replaces an auto-created logger; a second one raises TAssertionFailed
  // "Allow creating only one instance of TZIZavava.".
  TZIZavava();
  ~TZIZavava() override;
  TZIZavava(const TZIZavava&) = delete;
  TZIZavava& operator=(const TZIZavava&) = delete;
  const char* ClassName() const override { return "TZIZavava"; }

  void Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
  void LogFmt(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
      __attribute__((format(printf, 4, 5)));
  void LogV(const void* Sender, TLogLevel ALogLevel, const char* AFormat, va_list Args);

  void InstallAVLogCallback();
  void OptLogLevel(const std::string& AValue);  // throws std::invalid_argument on a bad number
  void ClearLogFile();

  bool Active() const;
  void SetActive(bool AValue);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel AValue);
  int LogFlags() const;
  void SetLogFlags(int AValue);
  // The log file and its switch are process-wide: they outlive a replaced logger.
  std::string LogFile() const;
  void SetLogFile(const std::string& AValue);
  bool LogToFile() const;
  void SetLogToFile(bool AValue);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool AValue);
  void SetOnLog(TLogEvent AEvent);
  bool AutoCreated() const;

  struct Impl;

 private:
  friend TZIZavava& FFLogger();
  friend struct TLogAccess;
  explicit TZIZavava(bool AAutoCreated);
  Impl* FImpl;
};

// The process logger, created on demand (marked auto-created).
TZIZavava& FFLogger();

// Shorthands used by every component; safe against the logger being replaced meanwhile.
void FFLog(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
void FFLogFmt(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));
