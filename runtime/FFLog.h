// The process-wide logger: own lines of the components and the media libraries' log output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "FFBaseComponent.h"

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// Library level for a TLogLevel (8 * ordinal - 8) and back.
int LogLevelToAV(TLogLevel ALevel);
TLogLevel AVToLogLevel(int AAVLevel);
const char* LogLevelFileName(TLogLevel ALevel);  // "Quiet" .. "Trace"

// Sender is any object (or nullptr); the log view never dereferences it.
using TLogEvent =
    std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

struct TLogInfo {
  const void* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

class TZIZavava : public TFFBaseComponent {
 public:
  TZIZavava();  // made by the program: replaces an auto-created logger
  ~TZIZavava() override;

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
  std::string LogFile() const;
  void SetLogFile(const std::string& AValue);
  bool LogToFile() const;
  void SetLogToFile(bool AValue);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool AValue);
  void SetOnLog(TLogEvent AEvent);
  bool AutoCreated() const;

 private:
  friend TZIZavava& FFLogger();
  struct Impl;
  explicit TZIZavava(bool AAutoCreated);
  Impl* FImpl;
};

// The process logger, created on demand (marked auto-created).
TZIZavava& FFLogger();

// Shorthands used by every component.
void FFLog(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
void FFLogFmt(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));
