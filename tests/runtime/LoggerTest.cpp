/*
 * Tests TZIZavava, the program logger, which takes the program's own lines through Log, LogFmt,
 * FFLog and FFLogFmt, and libavutil's av_log lines once its callback is installed. The LoggerTest
 * fixture builds a logger that delivers on the calling thread and folds repeats. It collects each
 * delivered line under a mutex, because several tests log from many threads. The tests cover level
 * mapping and filtering, joining of partial library lines, repeat folding, log files and level
 * parsing. They also cover delivery through the main-thread dispatcher and the rule that at most
 * one program logger exists beside the auto-created one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "runtime/Assert.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"
#include "runtime/Threads.h"

namespace {

// One delivery as passed to the OnLog handler: sender, thread id, level and text.
struct TLine {
  const void* Sender;
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
};

// A program logger whose lines are collected; the library callback goes through it.
class LoggerTest : public ::testing::Test {
 protected:
  // Delivery on the calling thread spares most tests a main-thread pump. The flags and the llInfo
  // level are set here because a new logger takes over the library's level and flags, as
  // NewLoggerTakesTheLibraryLevelInForce shows.
  void SetUp() override {
    Logger = std::make_unique<TZIZavava>();
    Logger->SetTriggerEventInMainThread(false);
    Logger->SetLogFlags(AV_LOG_SKIP_REPEATED);
    Logger->SetLogLevel(llInfo);
    Logger->SetOnLog([this](const void* S, uint32_t T, TLogLevel L, const std::string& M) {
      std::lock_guard<std::mutex> lock(Lock);
      Lines.push_back({S, T, L, M});
    });
    // From here on, av_log lines go through this logger.
    Logger->InstallAVLogCallback();
  }
  // File output is switched off and the name cleared before the logger is destroyed. av_log is
  // then put back on its default callback, so later library lines do not go through this fixture's
  // logger.
  void TearDown() override {
    Logger->SetLogToFile(false);
    Logger->SetLogFile("");
    Logger.reset();
    av_log_set_callback(av_log_default_callback);
  }
  // Copies the texts under the lock, giving a snapshot even while other threads may still append.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(Lock);
    std::vector<std::string> out;
    for (auto& l : Lines) out.push_back(l.Msg);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Lock);
    Lines.clear();
  }

  std::unique_ptr<TZIZavava> Logger;
  // Guards Lines, which handlers on worker threads append to.
  std::mutex Lock;
  std::vector<TLine> Lines;
};

// A library context whose name lookups are counted.
struct TFakeContext {
  // The AVClass pointer must be the first member, because av_log reads a context's class from its
  // first field. Parent is reached through parent_log_context_offset to print a parent prefix.
  const AVClass* Class;
  void* Parent;
};
// Counts item_name calls, so a test can tell whether av_log formatted a message.
std::atomic<int> gItemNameCalls{0};
const char* FakeItemName(void*) {
  ++gItemNameCalls;
  return "fake";
}
// The class is built once in a function-local static. Its version is set to the current libavutil
// version, and item_name and the parent offset point into TFakeContext.
const AVClass* FakeClass() {
  static AVClass cls = [] {
    AVClass c{};
    c.class_name = "fake";
    c.item_name = FakeItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    c.parent_log_context_offset = offsetof(TFakeContext, Parent);
    return c;
  }();
  return &cls;
}

// The levels run eight apart, from -8 for quiet to 56 for trace, and also map to the names used in
// files. Between levels the lower-severity level wins: 20 gives Error and 31 gives Warning. Values
// above 56 give Trace, values at or below -9 give Quiet, and -1 gives Panic.
TEST(LogLevels, MapBothWays) {
  const struct {
    TLogLevel Level;
    int AV;
    const char* FileName;
  } rows[] = {{llQuiet, -8, "Quiet"},     {llPanic, 0, "Panic"},      {llFatal, 8, "Fatal"},
              {llError, 16, "Error"},     {llWarning, 24, "Warning"}, {llInfo, 32, "Info"},
              {llVerbose, 40, "Verbose"}, {llDebug, 48, "Debug"},     {llTrace, 56, "Trace"}};
  for (const auto& r : rows) {
    EXPECT_EQ(LogLevelToAV(r.Level), r.AV);
    EXPECT_EQ(AVToLogLevel(r.AV), r.Level);
    EXPECT_STREQ(LogLevelFileName(r.Level), r.FileName);
  }
  const struct {
    int AV;
    TLogLevel Level;
  } between[] = {{-100, llQuiet}, {-9, llQuiet}, {-1, llPanic},  {20, llError},
                 {31, llWarning}, {60, llTrace}, {1000, llTrace}};
  for (const auto& b : between) EXPECT_EQ(AVToLogLevel(b.AV), b.Level) << b.AV;
}

// SetLogLevel also sets av_log's level, so the library drops the warning before the callback runs
// and FakeItemName is never called. Own lines keep the given sender and the current thread id,
// while library lines carry the logger itself as sender.
TEST_F(LoggerTest, LevelFilterAppliesToOwnAndLibraryLines) {
  Logger->SetLogLevel(llError);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
  TFakeContext ctx{FakeClass(), nullptr};
  gItemNameCalls = 0;
  Logger->Log(nullptr, llWarning, "own warning");
  av_log(&ctx, AV_LOG_WARNING, "library warning\n");
  EXPECT_EQ(gItemNameCalls, 0) << "a dropped library message is never formatted";
  Logger->Log(this, llError, "own error");
  av_log(&ctx, AV_LOG_ERROR, "library error\n");
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0].Msg, "own error");
  EXPECT_EQ(Lines[0].Sender, this);
  EXPECT_EQ(Lines[0].Level, llError);
  EXPECT_EQ(Lines[0].ThreadID, CurrentThreadID());
  EXPECT_NE(Lines[1].Msg.find("library error"), std::string::npos);
  EXPECT_EQ(Lines[1].Sender, Logger.get()) << "library lines come from the logger itself";
  EXPECT_EQ(Lines[1].Level, llError);
  EXPECT_GT(gItemNameCalls, 0);
}

TEST_F(LoggerTest, OwnLinesPassTheLevelInForce) {
  // Lines above the level end before the logger is reached; changing the level must move that
  // cut both ways.
  const struct {
    TLogLevel Set;
    TLogLevel Line;
    bool Delivered;
  } rows[] = {{llInfo, llVerbose, false},  {llInfo, llInfo, true},   {llDebug, llDebug, true},
              {llError, llWarning, false}, {llError, llError, true}, {llTrace, llTrace, true},
              {llQuiet, llPanic, false}};
  // Clearing per row compares only that row's two lines. The llQuiet row shows that quiet drops
  // even a panic line.
  for (const auto& r : rows) {
    Logger->SetLogLevel(r.Set);
    Clear();
    FFLog(nullptr, r.Line, "plain");
    FFLogFmt(nullptr, r.Line, "%s", "formatted");
    const std::vector<std::string> expected =
        r.Delivered ? std::vector<std::string>{"plain", "formatted"} : std::vector<std::string>{};
    EXPECT_EQ(Messages(), expected) << LogLevelFileName(r.Set) << " / " << LogLevelFileName(r.Line);
  }
}

// Own lines are formatted printf-style before delivery and keep no trailing newline.
TEST_F(LoggerTest, LogFmtFormatsOwnLines) {
  Logger->LogFmt(nullptr, llInfo, "%s=%d", "answer", 42);
  FFLogFmt(nullptr, llInfo, "via %s", "shorthand");
  FFLog(nullptr, llInfo, "plain");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"answer=42", "via shorthand", "plain"}));
}

// A fragment without a newline is held until its line ends. The prefix comes from the first
// fragment, with the parent's "[name @ address]" before the child's, and the continuation adds
// none.
TEST_F(LoggerTest, PartialLibraryLinesJoinAndCarryThePrefixOnce) {
  TFakeContext parent{FakeClass(), nullptr};
  TFakeContext child{FakeClass(), &parent};
  av_log(&child, AV_LOG_INFO, "abc");
  EXPECT_TRUE(Lines.empty());
  av_log(&child, AV_LOG_INFO, "def\n");
  ASSERT_EQ(Lines.size(), 1u);
  char expected[256];
  std::snprintf(expected, sizeof expected, "[fake @ %p] [fake @ %p] abcdef", (void*)&parent,
                (void*)&child);
  EXPECT_EQ(Lines[0].Msg, expected);
}

// Text after the last newline waits for the next call, so "thr" and "ee" join into "three".
TEST_F(LoggerTest, OneCallWithSeveralLinesGivesSeveralLines) {
  av_log(nullptr, AV_LOG_INFO, "one\ntwo\nthr");
  av_log(nullptr, AV_LOG_INFO, "ee\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two", "three"}));
}

// Four threads each write 50 lines in three fragments, with a yield in between, so fragments from
// different threads interleave. Every delivered line still has the full "tN-part-i" shape, so
// pending text is kept per thread. Each thread's i must rise from 0 to 49, and each thread's lines
// must carry one thread id.
TEST_F(LoggerTest, PartialLinesStayPerThread) {
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        av_log(nullptr, AV_LOG_INFO, "t%d-", t);
        std::this_thread::yield();
        av_log(nullptr, AV_LOG_INFO, "part-");
        av_log(nullptr, AV_LOG_INFO, "%d\n", i);
      }
    });
  for (auto& th : threads) th.join();
  std::lock_guard<std::mutex> lock(Lock);
  ASSERT_EQ(Lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex shape("t([0-9])-part-([0-9]+)");
  std::vector<int> next(kThreads, 0);
  std::vector<uint32_t> threadOf(kThreads, 0);
  for (const auto& l : Lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l.Msg, m, shape)) << l.Msg;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "lines of one thread keep their order";
    // Zero marks a thread not yet seen, and its first line's id becomes the one the rest must
    // match.
    if (threadOf[t] == 0) threadOf[t] = l.ThreadID;
    EXPECT_EQ(l.ThreadID, threadOf[t]);
  }
}

struct TRepeatCase {
  int Arrivals;
  std::vector<std::string> Expected;
};

// Expected output for N identical lines followed by "other": 1 or 2 give one "same", 3 give two,
// and from 4 on the first copy is followed by one folded line. That line counts the copies after
// the first, so 6 gives "repeated 5 times".
TEST_F(LoggerTest, RepeatedLibraryLinesAreFolded) {
  const TRepeatCase cases[] = {
      {1, {"same", "other"}},
      {2, {"same", "other"}},
      {3, {"same", "same", "other"}},
      {4, {"same", "same (repeated 3 times)", "other"}},
      {6, {"same", "same (repeated 5 times)", "other"}},
  };
  for (const auto& c : cases) {
    // A distinct line ends any run left from the previous case and Clear discards it, so each case
    // starts with no held repeat.
    av_log(nullptr, AV_LOG_INFO, "start of case %d\n", c.Arrivals);
    Clear();
    for (int i = 0; i < c.Arrivals; ++i) av_log(nullptr, AV_LOG_INFO, "same\n");
    av_log(nullptr, AV_LOG_INFO, "other\n");
    EXPECT_EQ(Messages(), c.Expected) << c.Arrivals << " arrivals";
  }
}

// Repeats are compared as whole lines. The "5\n" that finishes "frame=" belongs to a new line, and
// the next "5\n" follows "frame=5", so it is delivered rather than folded into the first "5".
TEST_F(LoggerTest, FragmentEndingALineIsNeverTakenForARepeat) {
  av_log(nullptr, AV_LOG_INFO, "5\n");
  av_log(nullptr, AV_LOG_INFO, "frame=");
  av_log(nullptr, AV_LOG_INFO, "5\n");  // same text as the line before, but it ends a line
  av_log(nullptr, AV_LOG_INFO, "5\n");  // a whole line again, not a repeat of a fragment
  EXPECT_EQ(Messages(), (std::vector<std::string>{"5", "frame=5", "5"}));
}

// SetLogFlags also sets av_log's flags. Without AV_LOG_SKIP_REPEATED each copy arrives, and the
// flag is restored for TearDown.
TEST_F(LoggerTest, WithoutTheFoldFlagEveryRepeatIsDelivered) {
  Logger->SetLogFlags(0);
  EXPECT_EQ(av_log_get_flags(), 0);
  for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_INFO, "same\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"same", "same", "same"}));
  Logger->SetLogFlags(AV_LOG_SKIP_REPEATED);
  EXPECT_EQ(av_log_get_flags(), AV_LOG_SKIP_REPEATED);
}

// The "|end" after 10000 characters shows that a library line keeps the text beyond the long
// argument. LogFmt must also deliver the whole string.
TEST_F(LoggerTest, LongLibraryMessagesAreNeverCut) {
  const std::string longText(10000, 'x');
  TFakeContext ctx{FakeClass(), nullptr};
  av_log(&ctx, AV_LOG_INFO, "%s|end\n", longText.c_str());
  ASSERT_EQ(Lines.size(), 1u);
  const std::string& msg = Lines[0].Msg;
  EXPECT_EQ(msg.rfind("[fake @ ", 0), 0u);
  EXPECT_NE(msg.find(longText + "|end"), std::string::npos);
  Logger->LogFmt(nullptr, llInfo, "%s", longText.c_str());
  EXPECT_EQ(Lines.back().Msg, longText);
}

// Nothing is delivered while the logger is inactive or has no handler. Those lines are not kept
// for a handler set later, so only "heard" arrives.
TEST_F(LoggerTest, SkipRuleFollowsActiveAndReceivers) {
  Logger->SetActive(false);
  Logger->Log(nullptr, llInfo, "inactive");
  av_log(nullptr, AV_LOG_INFO, "inactive library\n");
  Logger->SetActive(true);
  Logger->SetOnLog(nullptr);
  Logger->Log(nullptr, llInfo, "nobody listens");
  Logger->SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& M) {
    std::lock_guard<std::mutex> lock(Lock);
    Lines.push_back({nullptr, 0, llInfo, M});
  });
  Logger->Log(nullptr, llInfo, "heard");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"heard"}));
}

// A fresh logger with no handler drops lines, and a handler set afterwards sees only later lines.
TEST(LoggerSkip, StartsSkippingUntilAReceiverIsSet) {
  TZIZavava logger;
  int calls = 0;
  logger.Log(nullptr, llInfo, "lost");
  logger.SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { ++calls; });
  logger.Log(nullptr, llInfo, "kept");
  EXPECT_EQ(calls, 1);
}

// A file line holds the local time and the milliseconds padded to three digits, so 42 gives 042.
// Then come the thread id as eight uppercase hex digits, so 1234 gives 000004D2, the level's file
// name, the text and CRLF. tm_isdst -1 lets mktime choose daylight saving, so the hour reads back
// as 07.
TEST(LogFileLine, HasTimeThreadLevelAndCRLF) {
  TLogInfo info{nullptr, 1234, llWarning, "disk almost full"};
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  EXPECT_EQ(LogFileLine(info, when, 42), "07:05:09 042 [000004D2] Warning: disk almost full\r\n");
}

// Reads the file as bytes, so CR characters stay in the text.
std::string ReadFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With no handler the file is the only receiver, and that is enough for lines to be written.
TEST_F(LoggerTest, FileReceivesLinesAndCanBeCleared) {
  const std::string name =
      ::testing::TempDir() + "plumeria_log_" + std::to_string(getpid()) + ".txt";
  unlink(name.c_str());
  Logger->SetOnLog(nullptr);
  Logger->SetLogFile(name);
  Logger->Log(nullptr, llInfo, "not yet");  // LogToFile is still off
  Logger->SetLogToFile(true);
  Logger->Log(nullptr, llWarning, "first");
  av_log(nullptr, AV_LOG_ERROR, "from the library\n");
  std::string text = ReadFile(name);
  // Groups: thread id in hex, level name, text without the line end.
  std::regex line(R"(\d\d:\d\d:\d\d \d{3} \[([0-9A-F]{8})\] (\w+): ([^\r\n]*)\r\n)");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    // Every line here is logged on this thread, so each id matches.
    EXPECT_EQ(std::stoul((*it)[1], nullptr, 16), CurrentThreadID());
    seen.push_back((*it)[2].str() + ":" + (*it)[3].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Warning:first", "Error:from the library"}));

  // While file output is on, clearing empties the file and later lines go on into it. The earlier
  // text is gone.
  Logger->ClearLogFile();
  EXPECT_EQ(ReadFile(name), "");
  Logger->Log(nullptr, llInfo, "after clear");
  EXPECT_NE(ReadFile(name).find("Info: after clear\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(name).find("first"), std::string::npos);

  Logger->SetLogToFile(false);  // closes the stream: clearing now deletes the file
  Logger->ClearLogFile();
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

// A file that cannot be created neither throws nor stops delivery to the handler.
TEST_F(LoggerTest, UnwritableLogFileIsSkippedSilently) {
  Logger->SetLogFile("/nonexistent-folder/x/log.txt");
  Logger->SetLogToFile(true);
  Logger->Log(nullptr, llInfo, "still delivered");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"still delivered"}));
}

struct TOptCase {
  const char* Text;
  TLogLevel Level;
};

// Names match regardless of case. Numbers map as in AVToLogLevel, so 20 gives Error and 99 gives
// Trace, and the result also becomes av_log's level. Unknown names, empty text, trailing
// characters and fractions throw std::invalid_argument.
TEST_F(LoggerTest, OptLogLevelTakesNamesAndNumbers) {
  const TOptCase cases[] = {{"quiet", llQuiet},     {"PANIC", llPanic},     {"Fatal", llFatal},
                            {"error", llError},     {"warning", llWarning}, {"info", llInfo},
                            {"verbose", llVerbose}, {"debug", llDebug},     {"trace", llTrace},
                            {"16", llError},        {"20", llError},        {"-8", llQuiet},
                            {"56", llTrace},        {"99", llTrace}};
  for (const auto& c : cases) {
    Logger->OptLogLevel(c.Text);
    EXPECT_EQ(Logger->LogLevel(), c.Level) << c.Text;
    EXPECT_EQ(av_log_get_level(), LogLevelToAV(c.Level)) << c.Text;
  }
  for (const char* bad : {"loud", "", "12abc", "1.5"})
    EXPECT_THROW(Logger->OptLogLevel(bad), std::invalid_argument) << bad;
}

// With the headless dispatcher installed and main-thread delivery on, a worker's own or library
// line waits until the main thread pumps, and the handler runs on the main thread. A line logged
// on the main thread is delivered at once. The 30 ms sleep gives the worker time to block, so done
// being false means it is waiting.
TEST_F(LoggerTest, MainThreadDeliveryWaitsForThePump) {
  THeadlessDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  Logger->SetTriggerEventInMainThread(true);
  const uint32_t mainID = CurrentThreadID();
  std::vector<uint32_t> deliveredOn;
  Logger->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) {
    deliveredOn.push_back(CurrentThreadID());
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    FFLog(nullptr, llInfo, "own line from a worker");
    av_log(nullptr, AV_LOG_INFO, "library line from a worker\n");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done) << "the worker waits until the main thread has delivered";
  EXPECT_TRUE(WaitWhilePumping([&] { return done.load(); }, 5000));
  worker.join();
  FFLog(nullptr, llInfo, "from the main thread, directly");
  SetMainThreadDispatcher(nullptr);
  ASSERT_EQ(deliveredOn.size(), 3u);
  for (uint32_t id : deliveredOn) EXPECT_EQ(id, mainID);
}

TEST_F(LoggerTest, MainThreadMayLogWhileWorkersWaitForIt) {
  // Workers block in delivery while the main thread itself logs: nothing may deadlock.
  THeadlessDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  Logger->SetTriggerEventInMainThread(true);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) av_log(nullptr, AV_LOG_INFO, "worker line %d\n", i);
      ++finished;
    });
  // The predicate itself logs on the main thread while workers wait in delivery, and it must
  // return without deadlock.
  const bool done = WaitWhilePumping(
      [&] {
        av_log(nullptr, AV_LOG_INFO, "main line\n");
        return finished.load() == 3;
      },
      20000);
  for (auto& t : workers) t.join();
  SetMainThreadDispatcher(nullptr);
  EXPECT_TRUE(done);
}

// Destroying the logger while a worker waits for main-thread delivery must release the worker
// without running the handler.
TEST_F(LoggerTest, DestroyingTheLoggerReleasesWaitingWorkersWithoutCallingTheHandler) {
  THeadlessDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  Logger->SetTriggerEventInMainThread(true);
  std::atomic<int> handled{0};
  Logger->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { ++handled; });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    FFLog(nullptr, llInfo, "queued while the window closes");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  Logger.reset();  // the handler is detached first, then queued deliveries are drained
  worker.join();
  SetMainThreadDispatcher(nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(handled, 0);
  Logger = std::make_unique<TZIZavava>();  // for TearDown
}

// Constructing a TZIZavava makes it the logger that FFLogger returns. A second one at the same
// time throws TAssertionFailed and leaves the first in force. Once the program logger is
// destroyed, FFLogger creates an auto logger again.
TEST(LoggerInstance, ProgramLoggerReplacesTheAutoCreatedOne) {
  TZIZavava& autoLogger = FFLogger();
  EXPECT_TRUE(autoLogger.AutoCreated());
  {
    TZIZavava program;
    EXPECT_EQ(&FFLogger(), &program);
    EXPECT_FALSE(program.AutoCreated());
    try {
      TZIZavava second;
      ADD_FAILURE() << "a second program logger must be refused";
    } catch (const TAssertionFailed& e) {
      EXPECT_STREQ(e.what(), "Allow creating only one instance of TZIZavava.");
    }
    EXPECT_EQ(&FFLogger(), &program);
  }
  TZIZavava& again = FFLogger();
  EXPECT_TRUE(again.AutoCreated());
}

// FFLog and FFLogFmt filter by the level of the logger in force, so the raised level on the
// replaced auto logger has no effect.
TEST(LoggerInstance, OwnLinesFollowTheLoggerInForce) {
  std::vector<std::string> got;
  TZIZavava& autoLogger = FFLogger();
  ASSERT_TRUE(autoLogger.AutoCreated());
  autoLogger.SetLogLevel(llError);
  {
    TZIZavava program;
    program.SetTriggerEventInMainThread(false);
    program.SetOnLog(
        [&got](const void*, uint32_t, TLogLevel, const std::string& AMsg) { got.push_back(AMsg); });
    program.SetLogLevel(llVerbose);
    // The replaced logger's level no longer decides which lines pass.
    autoLogger.SetLogLevel(llPanic);
    FFLog(nullptr, llVerbose, "verbose line");
    FFLogFmt(nullptr, llInfo, "%s", "info line");
    FFLog(nullptr, llDebug, "debug line");
    EXPECT_EQ(got, (std::vector<std::string>{"verbose line", "info line"}));
  }
  // The next logger is made on demand and takes over the cut.
  TZIZavava& next = FFLogger();
  EXPECT_TRUE(next.AutoCreated());
  next.SetLogLevel(llInfo);
  got.clear();
  next.SetTriggerEventInMainThread(false);
  next.SetOnLog(
      [&got](const void*, uint32_t, TLogLevel, const std::string& AMsg) { got.push_back(AMsg); });
  FFLog(nullptr, llInfo, "after");
  FFLog(nullptr, llVerbose, "dropped");
  // The auto logger outlives the test and its handler captures got by reference, so the handler is
  // removed before got goes out of scope.
  next.SetOnLog(nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"after"}));
}

// A new logger reads its level and flags from av_log's current settings, so values left by the
// first carry over. The second puts back the level and flags the other tests expect.
TEST(LoggerInstance, NewLoggerTakesTheLibraryLevelInForce) {
  {
    TZIZavava first;
    first.SetLogLevel(llDebug);
    first.SetLogFlags(0);
  }
  TZIZavava second;
  EXPECT_EQ(second.LogLevel(), llDebug);
  EXPECT_EQ(second.LogFlags(), 0);
  second.SetLogLevel(llInfo);
  second.SetLogFlags(AV_LOG_SKIP_REPEATED);
}

// The version is compared as text, and both timeouts default to 30000.
TEST(LoggerInstance, DefaultsOfAComponent) {
  TZIZavava logger;
  EXPECT_TRUE(logger.Active());
  EXPECT_TRUE(logger.TriggerEventInMainThread());
  EXPECT_EQ(logger.Version(), "6.4");
  EXPECT_EQ(logger.ReadTimeout(), 30000);
  EXPECT_EQ(logger.WriteTimeout(), 30000);
}

}  // namespace
