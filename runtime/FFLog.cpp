/*
 * Routes the components' own log lines and the media libraries' av_log output through one process
 * logger to an optional OnLog handler and an optional append-mode log file. Own lines pass the
 * lock-free Gate, then the logger's Skip and level checks, then Deliver. Library lines enter
 * AVLogCallback: they are offered to any error capture on the thread, get a context prefix, fold
 * when repeated, are split at newlines per thread and are delivered one line at a time. Shared
 * state lives in a never-freed TLogGlobals behind separate instance, file and callback locks.
 * In-flight counts let a logger's destructor wait until no call is inside it.
 */
#include "FFLog.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Assert.h"
#include "LibraryErrorCapture.h"
#include "MainThread.h"
#include "RuntimeUtils.h"
#include "Threads.h"

namespace {

// Indexed by TLogLevel ordinal; these names appear in log file lines.
const char* const kLevelFileNames[] = {"Quiet", "Panic",   "Fatal", "Error", "Warning",
                                       "Info",  "Verbose", "Debug", "Trace"};
// Same order as TLogLevel; OptLogLevel matches these without regard to case.
const char* const kLevelOptionNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                         "info",  "verbose", "debug", "trace"};

// Process-wide state. Never destroyed: library threads may log while statics are torn down.
struct TLogGlobals {
  // Holds a library value, not a TLogLevel, so AVLogCallback can drop lines with one comparison.
  std::atomic<int> LibLevel{AV_LOG_INFO};  // library level in force
  std::atomic<int> LibFlags{AV_LOG_SKIP_REPEATED};

  std::mutex InstanceLock;  // guards Instance and Retired
  TZIZavava* Instance = nullptr;
  // The process logger's level, read without the lock: own lines above it end in one branch.
  // Written under InstanceLock; llTrace (let everything through) while there is no logger.
  std::atomic<int> Gate{llTrace};
  std::vector<TZIZavava*> Retired;  // replaced auto-created loggers, freed at program end

  std::mutex FileLock;  // guards the file settings and the stream
  std::string LogFile;
  bool LogToFile = false;
  // Atomic so that RecomputeSkip can read it without taking FileLock.
  std::atomic<bool> FileConfigured{false};  // LogToFile and LogFile not empty
  FILE* Stream = nullptr;

  std::mutex CallbackLock;  // guards the repeat state and the partial lines
  std::string PrevMsg;
  int RepeatCount = 0;
  // Keyed by thread ID: text of a library line not yet ended by a newline, so fragments from
  // different threads never mix.
  std::unordered_map<uint32_t, std::string> Partial;

  // Recursive so that a handler which itself logs on the same thread does not deadlock.
  std::recursive_mutex EventLock;  // serialises OnLog calls made on the logging thread
};

TLogGlobals& G() {
  // Allocated once and never freed, so it outlives any static destruction order.
  static TLogGlobals* globals = new TLogGlobals;
  return *globals;
}

void CloseStream(TLogGlobals& g) {
  if (g.Stream) {
    std::fclose(g.Stream);
    g.Stream = nullptr;
  }
}

// The stream opens lazily on the first line after a setting change, because the setters close it.
// Each line is flushed at once. Example: tv_usec 123456 gives 123 milliseconds.
void WriteToFile(const TLogInfo& AInfo) {
  TLogGlobals& g = G();
  std::lock_guard<std::mutex> lock(g.FileLock);
  if (!g.LogToFile || g.LogFile.empty()) return;
  if (!g.Stream) {
    g.Stream = std::fopen(g.LogFile.c_str(), "ab");
    if (!g.Stream) return;  // skipped silently; the next line tries again
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::string line = LogFileLine(AInfo, now.tv_sec, static_cast<int>(now.tv_usec / 1000));
  std::fwrite(line.data(), 1, line.size(), g.Stream);
  std::fflush(g.Stream);
}

void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list Args);

}  // namespace

struct TZIZavava::Impl {
  bool AutoCreated = false;
  std::atomic<bool> Skip{true};
  std::atomic<bool> Closing{false};
  std::atomic<bool> Active{true};
  std::atomic<bool> Trigger{true};
  std::atomic<int> Level{llInfo};
  std::atomic<int> Flags{AV_LOG_SKIP_REPEATED};
  std::atomic<int> InFlight{0};
  std::mutex OnLogLock;  // guards OnLog
  TLogEvent OnLog;
  std::atomic<bool> HasOnLog{false};

  // Skip is true when the logger is closing, inactive, or has nowhere to send lines (no handler
  // and no configured file). For example, an active logger without OnLog and with LogToFile false
  // skips every line.
  void RecomputeSkip() { Skip = Closing || !(Active && (HasOnLog || G().FileConfigured)); }

  void CallOnLog(const TLogInfo& AInfo) {
    TLogEvent handler;
    {
      std::lock_guard<std::mutex> lock(OnLogLock);
      // The handler is copied and called outside the lock, so a handler that calls SetOnLog does
      // not block on OnLogLock.
      handler = OnLog;
    }
    if (!handler) return;
    try {
      handler(AInfo.Sender, AInfo.ThreadID, AInfo.LogLevel, AInfo.LogMsg);
    } catch (...) {
      // A failing log view must not take the logging thread down.
    }
  }

  // No lock is held across the main-thread call: the main thread may itself be logging.
  void Deliver(const TLogInfo& AInfo) {
    // With Trigger set, a worker thread blocks until the main thread has run the handler.
    // Otherwise EventLock serialises handler calls. The file write happens in either case, on the
    // caller's thread.
    if (HasOnLog) {
      if (Trigger && !IsMainThread()) {
        try {
          Synchronize([&] { CallOnLog(AInfo); });
        } catch (...) {
        }
      } else {
        std::lock_guard<std::recursive_mutex> lock(G().EventLock);
        CallOnLog(AInfo);
      }
    }
    WriteToFile(AInfo);
  }
};

namespace {

// Counts a call in progress so that the logger is not freed under it.
class TInFlight {
 public:
  explicit TInFlight(TZIZavava::Impl* AImpl) : FImpl(AImpl) { ++FImpl->InFlight; }
  ~TInFlight() { --FImpl->InFlight; }
  TInFlight(const TInFlight&) = delete;
  TInFlight& operator=(const TInFlight&) = delete;

 private:
  TZIZavava::Impl* FImpl;
};

}  // namespace

// ---- levels ----

int LogLevelToAV(TLogLevel ALevel) {
  // Example: llInfo (5) gives 32, which is AV_LOG_INFO; llQuiet (0) gives -8, which is
  // AV_LOG_QUIET.
  return 8 * static_cast<int>(ALevel) - 8;
}

TLogLevel AVToLogLevel(int AAVLevel) {
  if (AAVLevel <= AV_LOG_QUIET) return llQuiet;
  if (AAVLevel < 0) return llPanic;
  if (AAVLevel >= AV_LOG_TRACE) return llTrace;
  // Values between two library levels round down to the lower one. For example, 44 gives 44/8 + 1
  // = 6, which is llVerbose. Negative values above AV_LOG_QUIET become llPanic.
  return static_cast<TLogLevel>(AAVLevel / 8 + 1);
}

const char* LogLevelFileName(TLogLevel ALevel) {
  if (ALevel < llQuiet || ALevel > llTrace) return "";
  return kLevelFileNames[ALevel];
}

std::string LogFileLine(const TLogInfo& AInfo, std::time_t AWhen, int AMilliseconds) {
  std::tm local{};
  localtime_r(&AWhen, &local);
  // The first call only measures the length. The buffer gets one extra byte for the terminator,
  // which the resize then drops. Milliseconds print as three digits, e.g. 7 becomes "007".
  const int needed =
      std::snprintf(nullptr, 0, "%.2d:%.2d:%.2d %.3d [%.8X] %s: %s\r\n", local.tm_hour,
                    local.tm_min, local.tm_sec, AMilliseconds, AInfo.ThreadID,
                    LogLevelFileName(AInfo.LogLevel), AInfo.LogMsg.c_str());
  std::string line(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(line.data(), line.size(), "%.2d:%.2d:%.2d %.3d [%.8X] %s: %s\r\n", local.tm_hour,
                local.tm_min, local.tm_sec, AMilliseconds, AInfo.ThreadID,
                LogLevelFileName(AInfo.LogLevel), AInfo.LogMsg.c_str());
  line.resize(needed);
  return line;
}

// ---- instance management ----

TZIZavava::TZIZavava(bool AAutoCreated) : FImpl(new Impl) {
  FImpl->AutoCreated = AAutoCreated;
  // A new logger starts with the library level and flags already in force.
  FImpl->Level = AVToLogLevel(G().LibLevel);
  FImpl->Flags = G().LibFlags.load();
  FImpl->RecomputeSkip();
}

TZIZavava::TZIZavava() : TZIZavava(false) {
  TLogGlobals& g = G();
  std::lock_guard<std::mutex> lock(g.InstanceLock);
  if (g.Instance && !g.Instance->FImpl->AutoCreated) {
    // The destructor runs when this delegating constructor throws. FImpl is freed and nulled here,
    // so the destructor returns at once.
    delete FImpl;
    FImpl = nullptr;
    throw TAssertionFailed("Allow creating only one instance of TZIZavava.");
  }
  if (g.Instance) {
    // Threads may still hold the auto-created one: silence it now, free it at program end.
    Impl* old = g.Instance->FImpl;
    // The replaced logger is silenced but not freed, because threads holding a TLoggerRef may
    // still be inside it.
    old->Closing = true;
    old->RecomputeSkip();
    g.Retired.push_back(g.Instance);
  }
  g.Instance = this;
  g.Gate = FImpl->Level.load();
}

TZIZavava::~TZIZavava() {
  if (!FImpl) return;
  TLogGlobals& g = G();
  bool wasProcessLogger = false;
  {
    std::lock_guard<std::mutex> lock(g.InstanceLock);
    // A retired auto-created logger is no longer Instance, so deleting it leaves the process
    // logger in place.
    if (g.Instance == this) {
      g.Instance = nullptr;
      // With no logger, FFLog lets every line through to TLoggerRef, which then creates an auto
      // logger.
      g.Gate = llTrace;
      wasProcessLogger = true;
    }
  }
  FImpl->Closing = true;
  FImpl->RecomputeSkip();
  SetOnLog(nullptr);
  // Calls still running may wait for the main thread: keep pumping when we are it.
  WaitWhilePumping([this] { return FImpl->InFlight.load() == 0; }, -1);
  // The file and its stream are shared, so only the process logger closes them.
  if (wasProcessLogger) {
    std::lock_guard<std::mutex> lock(g.FileLock);
    CloseStream(g);
  }
  delete FImpl;
}

TZIZavava& FFLogger() {
  TLogGlobals& g = G();
  std::lock_guard<std::mutex> lock(g.InstanceLock);
  if (!g.Instance) {
    g.Instance = new TZIZavava(true);
    g.Gate = g.Instance->LogLevel();
  }
  return *g.Instance;
}

// A friend of TZIZavava, giving the anonymous-namespace code access to the private Impl and
// constructor.
struct TLogAccess {
  static TZIZavava::Impl* Of(TZIZavava* ALogger) { return ALogger->FImpl; }
  static TZIZavava* CreateAuto() { return new TZIZavava(true); }
};

namespace {

// The process logger (created on demand) with a call counted in progress until destruction.
class TLoggerRef {
 public:
  // The count rises while InstanceLock is held. A destructor that clears Instance afterwards
  // therefore always sees this reference in InFlight.
  TLoggerRef() {
    TLogGlobals& g = G();
    std::lock_guard<std::mutex> lock(g.InstanceLock);
    if (!g.Instance) {
      g.Instance = TLogAccess::CreateAuto();
      g.Gate = g.Instance->LogLevel();
    }
    FLogger = g.Instance;
    FImpl = TLogAccess::Of(FLogger);
    ++FImpl->InFlight;
  }
  ~TLoggerRef() { --FImpl->InFlight; }
  TLoggerRef(const TLoggerRef&) = delete;
  TLoggerRef& operator=(const TLoggerRef&) = delete;
  TZIZavava* operator->() const { return FLogger; }
  TZIZavava* Get() const { return FLogger; }
  TZIZavava::Impl* Impl() const { return FImpl; }

 private:
  TZIZavava* FLogger;
  TZIZavava::Impl* FImpl;
};

}  // namespace

// ---- own lines ----

void TZIZavava::Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  // Counted before Skip is read, so a destructor waiting on InFlight cannot free Impl during the
  // call. A higher ordinal means more detail: llDebug (7) is dropped at level llInfo (5).
  TInFlight guard(FImpl);
  if (FImpl->Skip || ALogLevel > FImpl->Level) return;
  TLogInfo info{Sender, CurrentThreadID(), ALogLevel, ALogMsg};
  FImpl->Deliver(info);
}

void TZIZavava::LogV(const void* Sender, TLogLevel ALogLevel, const char* AFormat, va_list Args) {
  TInFlight guard(FImpl);
  if (FImpl->Skip || ALogLevel > FImpl->Level) return;
  TLogInfo info{Sender, CurrentThreadID(), ALogLevel, StrFormatV(AFormat, Args)};
  FImpl->Deliver(info);
}

void TZIZavava::LogFmt(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  LogV(Sender, ALogLevel, AFormat, args);
  va_end(args);
}

void FFLog(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  // A relaxed read is enough here: a stale value only sends the line on to the full check in Log.
  if (ALogLevel > G().Gate.load(std::memory_order_relaxed)) return;
  TLoggerRef logger;
  logger->Log(Sender, ALogLevel, ALogMsg);
}

void FFLogFmt(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
  if (ALogLevel > G().Gate.load(std::memory_order_relaxed)) return;
  TLoggerRef logger;
  va_list args;
  va_start(args, AFormat);
  logger->LogV(Sender, ALogLevel, AFormat, args);
  va_end(args);
}

// ---- library lines ----

namespace {

void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list Args) {
  // Offered before the level check, so an error capture works at any library level.
  TLibraryErrorCapture::Offer(AContext, ALevel, AFormat, Args);
  TLogGlobals& g = G();
  if (ALevel > g.LibLevel.load()) return;  // dropped before any formatting
  TLoggerRef logger;
  TZIZavava::Impl* impl = logger.Impl();
  const uint32_t threadID = CurrentThreadID();
  const TLogLevel level = AVToLogLevel(ALevel);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g.CallbackLock);
    // Checked under CallbackLock, so no line is buffered for a logger that is closing.
    if (impl->Skip) return;
    std::string& partial = g.Partial[threadID];
    std::string msg;
    // Only the start of a line gets the "[name @ address]" prefix. The first member of a library
    // log context is an AVClass pointer.
    if (AContext && partial.empty()) {
      const AVClass* cls = *static_cast<AVClass**>(AContext);
      if (cls) {
        if (cls->parent_log_context_offset) {
          AVClass** parent = *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(AContext) +
                                                           cls->parent_log_context_offset);
          if (parent && *parent) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "[%s @ %p] ",
                          (*parent)->item_name ? (*parent)->item_name(parent) : "", (void*)parent);
            msg += buf;
          }
        }
        char buf[512];
        std::snprintf(buf, sizeof buf, "[%s @ %p] ", cls->item_name ? cls->item_name(AContext) : "",
                      AContext);
        msg += buf;
      }
    }
    msg += StrFormatV(AFormat, Args);

    // Only whole lines fold: a fragment that ends another line of this thread is never a
    // repeat, even when its text equals the previous message.
    const bool fold = (g.LibFlags.load() & AV_LOG_SKIP_REPEATED) != 0;
    const bool wholeLine = partial.empty();
    // Example: "x\n" arrives three times in a row. The first is delivered and kept in PrevMsg; the
    // other two raise RepeatCount to 2. When a different line arrives, "x" is emitted once more. A
    // count of 3 or more appends " (repeated N times)", and a count of 1 emits nothing.
    if (fold && wholeLine && !msg.empty() && msg.back() == '\n' && msg == g.PrevMsg) {
      ++g.RepeatCount;
      // Removes the entry that the operator[] lookup above created.
      if (partial.empty()) g.Partial.erase(threadID);
      return;
    }
    if (g.RepeatCount > 2) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " (repeated %d times)", g.RepeatCount);
      lines.push_back(TrimBlanks(g.PrevMsg) + buf);
    } else if (g.RepeatCount == 2) {
      lines.push_back(TrimBlanks(g.PrevMsg));
    }
    g.RepeatCount = 0;
    // A fragment leaves PrevMsg empty, so a following fragment can never match it.
    if (fold) g.PrevMsg = wholeLine ? msg : std::string();

    partial += msg;
    size_t lf;
    // Example: partial "ab" plus msg "c\nd" delivers "abc" and keeps "d" for the next call.
    while ((lf = partial.find('\n')) != std::string::npos) {
      lines.push_back(partial.substr(0, lf));
      partial.erase(0, lf + 1);
    }
    if (partial.empty()) g.Partial.erase(threadID);
  }
  // Lines are delivered after CallbackLock is released, and Skip is rechecked for each one, so
  // closing stops the rest of the batch.
  for (std::string& line : lines) {
    if (impl->Skip) break;
    TLogInfo info{logger.Get(), threadID, level, std::move(line)};
    impl->Deliver(info);
  }
}

}  // namespace

// ---- error capture ----

namespace {
// The innermost capture on each thread. Captures form a stack through FPrevious, so they must end
// in the reverse order of their creation.
thread_local TLibraryErrorCapture* tErrorCapture = nullptr;
}

TLibraryErrorCapture::TLibraryErrorCapture(const void* AContext)
    : FContext(AContext), FPrevious(tErrorCapture) {
  tErrorCapture = this;
}

TLibraryErrorCapture::~TLibraryErrorCapture() {
  tErrorCapture = FPrevious;
}

void TLibraryErrorCapture::Offer(const void* AContext, int AAVLevel, const char* AFormat,
                                 va_list Args) {
  TLibraryErrorCapture* capture = tErrorCapture;
  // Only AV_LOG_ERROR and more severe levels (lower numbers) count. The context must match, and
  // only the first such line is kept.
  if (!capture || AAVLevel > AV_LOG_ERROR || AContext != capture->FContext ||
      !capture->FText.empty())
    return;
  va_list copy;
  // A copy, because AVLogCallback formats Args again after this call.
  va_copy(copy, Args);
  capture->FText = TrimBlanks(StrFormatV(AFormat, copy));
  va_end(copy);
}

// ---- settings ----

void TZIZavava::InstallAVLogCallback() {
  av_log_set_callback(AVLogCallback);
  av_log_set_flags(FImpl->Flags);
  // Example: llWarning (4) sets the library level to 24.
  G().LibLevel = LogLevelToAV(static_cast<TLogLevel>(FImpl->Level.load()));
  av_log_set_level(G().LibLevel);
}

void TZIZavava::OptLogLevel(const std::string& AValue) {
  for (int i = llQuiet; i <= llTrace; ++i) {
    if (strcasecmp(AValue.c_str(), kLevelOptionNames[i]) == 0) {
      SetLogLevel(static_cast<TLogLevel>(i));
      return;
    }
  }
  int value = 0;
  const char* first = AValue.data();
  const char* last = first + AValue.size();
  // Example: "+32" and "32" both give llInfo. An empty string, "abc" or "32x" throws.
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc() || end != last)
    throw std::invalid_argument("'" + AValue + "' is not a valid integer value");
  SetLogLevel(AVToLogLevel(value));
}

void TZIZavava::ClearLogFile() {
  TLogGlobals& g = G();
  std::lock_guard<std::mutex> lock(g.FileLock);
  if (g.Stream) {
    std::fflush(g.Stream);
    // The open stream is truncated in place. If truncation fails, nothing more is done. A closed
    // file is deleted instead, and the next line creates it again.
    if (ftruncate(fileno(g.Stream), 0) != 0) return;
    std::rewind(g.Stream);
  } else if (!g.LogFile.empty()) {
    unlink(g.LogFile.c_str());
  }
}

bool TZIZavava::Active() const {
  return FImpl->Active;
}

void TZIZavava::SetActive(bool AValue) {
  FImpl->Active = AValue;
  FImpl->RecomputeSkip();
}

TLogLevel TZIZavava::LogLevel() const {
  return static_cast<TLogLevel>(FImpl->Level.load());
}

void TZIZavava::SetLogLevel(TLogLevel AValue) {
  if (AValue == FImpl->Level) return;
  FImpl->Level = AValue;
  // The library level is process-wide. The Gate follows it only when this logger is the process
  // logger.
  G().LibLevel = LogLevelToAV(AValue);
  av_log_set_level(G().LibLevel);
  std::lock_guard<std::mutex> lock(G().InstanceLock);
  if (G().Instance == this) G().Gate = AValue;
}

int TZIZavava::LogFlags() const {
  return FImpl->Flags;
}

void TZIZavava::SetLogFlags(int AValue) {
  if (AValue == FImpl->Flags) return;
  FImpl->Flags = AValue;
  G().LibFlags = AValue;
  av_log_set_flags(AValue);
}

std::string TZIZavava::LogFile() const {
  std::lock_guard<std::mutex> lock(G().FileLock);
  return G().LogFile;
}

void TZIZavava::SetLogFile(const std::string& AValue) {
  TLogGlobals& g = G();
  {
    std::lock_guard<std::mutex> lock(g.FileLock);
    if (AValue == g.LogFile) return;
    g.LogFile = AValue;
    // Closed so that the next line opens the new file; Skip is then recomputed for this logger.
    CloseStream(g);
    g.FileConfigured = g.LogToFile && !g.LogFile.empty();
  }
  FImpl->RecomputeSkip();
}

bool TZIZavava::LogToFile() const {
  std::lock_guard<std::mutex> lock(G().FileLock);
  return G().LogToFile;
}

void TZIZavava::SetLogToFile(bool AValue) {
  TLogGlobals& g = G();
  {
    std::lock_guard<std::mutex> lock(g.FileLock);
    if (AValue == g.LogToFile) return;
    g.LogToFile = AValue;
    CloseStream(g);
    g.FileConfigured = g.LogToFile && !g.LogFile.empty();
  }
  FImpl->RecomputeSkip();
}

bool TZIZavava::TriggerEventInMainThread() const {
  return FImpl->Trigger;
}

void TZIZavava::SetTriggerEventInMainThread(bool AValue) {
  FImpl->Trigger = AValue;
}

void TZIZavava::SetOnLog(TLogEvent AEvent) {
  {
    std::lock_guard<std::mutex> lock(FImpl->OnLogLock);
    FImpl->OnLog = std::move(AEvent);
    // Mirrored in an atomic so that Deliver can test it without OnLogLock.
    FImpl->HasOnLog = static_cast<bool>(FImpl->OnLog);
  }
  FImpl->RecomputeSkip();
}

bool TZIZavava::AutoCreated() const {
  return FImpl->AutoCreated;
}

namespace {

// Program end: detach the library first, then free the auto-created loggers nobody is inside.
struct TLoggerCleanup {
  ~TLoggerCleanup() {
    // Reset first, so that library lines cannot reach loggers that are about to be freed.
    av_log_set_callback(av_log_default_callback);
    TLogGlobals& g = G();
    std::vector<TZIZavava*> doomed;
    {
      std::lock_guard<std::mutex> lock(g.InstanceLock);
      doomed.swap(g.Retired);
      if (g.Instance && g.Instance->AutoCreated()) {
        doomed.push_back(g.Instance);
        g.Instance = nullptr;
        g.Gate = llTrace;
      }
    }
    // A thread still inside one (possibly waiting for a main thread that no longer pumps) would
    // make its destructor wait forever; such a logger is left to the process's end.
    for (TZIZavava* logger : doomed)
      if (TLogAccess::Of(logger)->InFlight.load() == 0) delete logger;
  }
} gCleanup;

}  // namespace
