/*
 * Exercises the process-wide loader returned by FFLoader(), which opens the FFmpeg libraries and
 * two run-time libraries by name. Members are TLibrary values grouped into TLibraries bit sets,
 * and Load, Loaded, Unload and CheckLibAV each take such a set. The tests cover set membership,
 * default file names, loading and unloading sets, version checks, error texts, folder lookup and
 * installing the logger. Every setting a test changes lives in the single loader, so the
 * LoaderTest fixture puts each one back in TearDown. LoaderFolderTest adds a temporary folder
 * holding a link to the C math library, so the folder rules can be checked against a real file.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "runtime/Assert.h"
#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"

namespace {

// The loader is process-wide: every test leaves it as it found it.
class LoaderTest : public ::testing::Test {
 protected:
  // The version hook and names are reset before Unload, so nothing is loaded afterwards and an
  // empty name brings back the default file name that FormsLinuxFileNames checks. The search
  // folder is cleared and logger installation is turned back on, because
  // LoadingAvUtilInstallsTheLogger switches it off.
  void TearDown() override {
    Loader.SetRuntimeMajorQuery(nullptr);
    // Casting each index to TLibrary expects members numbered from zero without gaps, which
    // matches the bit layout checked in HoldTheirMembersByBit: ten members on bits 0 to 9.
    for (int i = 0; i < kLibraryCount; ++i) Loader.SetLibraryNames(static_cast<TLibrary>(i), "");
    Loader.Unload(AllLibraries);
    Loader.SetLibraryPath("");
    Loader.SetInstallLogger(true);
  }
  // A reference to the one loader, so every fixture instance changes the same object.
  TFFLoader& Loader = FFLoader();
};

// Each member owns one bit. AllLibraries covers all ten, giving mask 0x3FF, and libMFX is the
// last, so its mask is 1u << 9 = 512. The decoder and encoder sets differ only by avDevice, and
// neither holds libSoundTouch or libMFX.
TEST(LibrarySets, HoldTheirMembersByBit) {
  const struct {
    TLibrary Member;
    bool InDecoder, InEncoder;
  } rows[] = {{avCodec, true, true},  {avDevice, false, true}, {avFilter, true, true},
              {avFormat, true, true}, {avUtil, true, true},    {swResample, true, true},
              {swScale, true, true},  {myUtil, true, true},    {libSoundTouch, false, false},
              {libMFX, false, false}};
  for (const auto& r : rows) {
    EXPECT_TRUE(AllLibraries.Contains(r.Member));
    EXPECT_EQ(DecoderLibraries.Contains(r.Member), r.InDecoder) << r.Member;
    EXPECT_EQ(EncoderLibraries.Contains(r.Member), r.InEncoder) << r.Member;
  }
  EXPECT_EQ(AllLibraries.Bits(), 0x3FF);
  EXPECT_EQ(TLibraries{libMFX}.Bits(), 1u << 9);
  EXPECT_EQ(EncoderLibraries - DecoderLibraries, TLibraries{avDevice});
}

// Default names carry the library's major version as the .so suffix, and myUtil maps to the C
// library. A name set by the caller, even a full path, is returned unchanged.
TEST_F(LoaderTest, FormsLinuxFileNames) {
  const struct {
    TLibrary Member;
    const char* Name;
  } rows[] = {{avCodec, "libavcodec.so.59"},         {avDevice, "libavdevice.so.59"},
              {avFilter, "libavfilter.so.8"},        {avFormat, "libavformat.so.59"},
              {avUtil, "libavutil.so.57"},           {swResample, "libswresample.so.4"},
              {swScale, "libswscale.so.6"},          {myUtil, "libc.so.6"},
              {libSoundTouch, "libSoundTouch.so.1"}, {libMFX, "libmfx.so.1"}};
  for (const auto& r : rows) EXPECT_EQ(Loader.LibraryNames(r.Member), r.Name);
  Loader.SetLibraryNames(libMFX, "/opt/x/libmfx.so");
  EXPECT_EQ(Loader.LibraryNames(libMFX), "/opt/x/libmfx.so");
}

// Loaded on a set is true only when every member is loaded, so after the decoder set avDevice, and
// with it the encoder set, still reports false. Unloading the encoder set also drops avCodec,
// which the decoder set shares, because unloading does not count which sets asked for a member.
TEST_F(LoaderTest, LoadsTheComponentSets) {
  EXPECT_FALSE(Loader.Loaded(DecoderLibraries));
  ASSERT_TRUE(Loader.Load(DecoderLibraries)) << Loader.LastErrMsg();
  EXPECT_TRUE(Loader.Loaded(DecoderLibraries));
  EXPECT_FALSE(Loader.Loaded(avDevice));
  EXPECT_FALSE(Loader.Loaded(EncoderLibraries));
  ASSERT_TRUE(Loader.Load(EncoderLibraries)) << Loader.LastErrMsg();
  EXPECT_TRUE(Loader.Loaded(EncoderLibraries));
  EXPECT_TRUE(Loader.Load(avCodec)) << "a second load of a loaded member succeeds";
  Loader.Unload(EncoderLibraries);
  EXPECT_FALSE(Loader.Loaded(avCodec));
}

// An empty set raises an assertion exception in all three calls rather than counting as loaded or
// as a no-op.
TEST_F(LoaderTest, EmptySetIsAProgrammingError) {
  EXPECT_THROW(Loader.Load(TLibraries{}), TAssertionFailed);
  EXPECT_THROW(Loader.Loaded(TLibraries{}), TAssertionFailed);
  EXPECT_THROW(Loader.Unload(TLibraries{}), TAssertionFailed);
}

// CheckLibAV throws TLibraryError naming the first member that is absent. With nothing loaded it
// names avcodec even though avFormat is written first, since a bit set keeps no insertion order.
TEST_F(LoaderTest, CheckLibAVNamesTheFirstMissingMember) {
  try {
    Loader.CheckLibAV(TLibraries{avFormat, avCodec});
    ADD_FAILURE() << "nothing is loaded";
  } catch (const TLibraryError& e) {
    EXPECT_STREQ(e.what(), "Library avcodec not loaded.");
  }
  ASSERT_TRUE(Loader.Load(avCodec));
  // The inner catch checks the text and then rethrows, so EXPECT_THROW still sees the exception.
  EXPECT_THROW(
      {
        try {
          Loader.CheckLibAV(TLibraries{avFormat, avCodec});
        } catch (const TLibraryError& e) {
          EXPECT_STREQ(e.what(), "Library avformat not loaded.");
          throw;
        }
      },
      TLibraryError);
  ASSERT_TRUE(Loader.Load(avFormat));
  EXPECT_NO_THROW(Loader.CheckLibAV(TLibraries{avFormat, avCodec}));
}

// The hook fakes a runtime major one higher than the compiled major, for avFilter only. Loading
// the encoder set must fail, and the message must name the file, the found major and the built
// one. For example, built 8 gives libavfilter.so.8, 9 and "against 8". No member may stay loaded,
// not even avCodec, which was loaded before the call.
TEST_F(LoaderTest, VersionMismatchFailsTheSetAndUnloadsEveryMember) {
  ASSERT_TRUE(Loader.Load(avCodec));  // loaded before this call: unloaded as well
  const int built = TFFLoader::CompiledMajor(avFilter);
  // Without the hook the real runtime and compiled majors match, so the only mismatch is the faked
  // one.
  EXPECT_EQ(TFFLoader::RuntimeMajor(avFilter), built);
  Loader.SetRuntimeMajorQuery(
      [built](TLibrary m) { return m == avFilter ? built + 1 : TFFLoader::RuntimeMajor(m); });
  EXPECT_FALSE(Loader.Load(EncoderLibraries));
  const std::string msg = Loader.LastErrMsg();
  EXPECT_NE(msg.find("libavfilter.so." + std::to_string(built)), std::string::npos) << msg;
  EXPECT_NE(msg.find(std::to_string(built + 1)), std::string::npos) << msg;
  EXPECT_NE(msg.find("against " + std::to_string(built)), std::string::npos) << msg;
  EXPECT_FALSE(Loader.Loaded(avCodec));
  EXPECT_FALSE(Loader.Loaded(avDevice));
  EXPECT_FALSE(Loader.Loaded(EncoderLibraries));
  // Once the hook is cleared the same set loads, which shows the failed attempt left nothing
  // half-loaded.
  Loader.SetRuntimeMajorQuery(nullptr);
  EXPECT_TRUE(Loader.Load(EncoderLibraries)) << Loader.LastErrMsg();
}

TEST_F(LoaderTest, RunTimeMembersReportLoadAndBindErrors) {
  Loader.SetLibraryNames(libMFX, "libplumeria-does-not-exist.so.1");
  EXPECT_FALSE(Loader.Load(libMFX));
  EXPECT_EQ(Loader.LastErrMsg().rfind("Load library libplumeria-does-not-exist.so.1 error: ", 0),
            0u)
      << Loader.LastErrMsg();

  // A real library without the dispatcher's entry points: bound never, unloaded again.
  Loader.SetLibraryNames(libMFX, "libm.so.6");
  EXPECT_FALSE(Loader.Load(libMFX));
  EXPECT_EQ(Loader.LastErrMsg().rfind("Load function MFXInit@libm.so.6 error: ", 0), 0u)
      << Loader.LastErrMsg();
  EXPECT_EQ(Loader.Handle(libMFX), nullptr);
  EXPECT_FALSE(Loader.Loaded(libMFX));

  // libSoundTouch needs no entry point here, so any real library loads, and giving a loaded member
  // a new name unloads it.
  Loader.SetLibraryNames(libSoundTouch, "libm.so.6");
  EXPECT_TRUE(Loader.Load(libSoundTouch)) << Loader.LastErrMsg();
  EXPECT_NE(Loader.Handle(libSoundTouch), nullptr);
  Loader.SetLibraryNames(libSoundTouch, "libz.so.1");  // writing the name unloads the member
  EXPECT_FALSE(Loader.Loaded(libSoundTouch));
}

TEST_F(LoaderTest, FolderRulesForRunTimeMembers) {
  // The folder of the name wins over LibraryPath; a missing file in the folder falls back to
  // the default search by file name.
  Loader.SetLibraryPath("/nonexistent-libav");
  // The folder in this name does not exist, so the load succeeds through the default search by the
  // bare file name.
  Loader.SetLibraryNames(libSoundTouch, "/nonexistent-other/libm.so.6");
  EXPECT_TRUE(Loader.Load(libSoundTouch)) << Loader.LastErrMsg();
  Loader.SetLibraryNames(libSoundTouch, "libplumeria-missing.so");
  EXPECT_FALSE(Loader.Load(libSoundTouch));
  // The error names the file joined to LibraryPath, so a bare name is tried in that folder before
  // the failure is reported.
  EXPECT_EQ(Loader.LastErrMsg().rfind("Load library /nonexistent-libav/libplumeria-missing.so", 0),
            0u)
      << Loader.LastErrMsg();
}

// A library reachable only through a folder: a link to the C math library under another name.
class LoaderFolderTest : public LoaderTest {
 protected:
  // dladdr on cos finds the file of the loaded C math library. A link to it under a new name in a
  // per-process temporary folder gives a library that the default search cannot find. The pid
  // keeps parallel test runs apart, and unlink removes a leftover link so symlink does not fail on
  // an existing file.
  void SetUp() override {
    Dl_info info{};
    // The static_cast picks the double overload of cos, so its address is unambiguous.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
    Folder = ::testing::TempDir() + "plumeria_libav_" + std::to_string(getpid());
    std::filesystem::create_directories(Folder);
    Link = Folder + "/libplumeria-folder-only.so";
    unlink(Link.c_str());
    ASSERT_EQ(symlink(info.dli_fname, Link.c_str()), 0);
  }
  // The base TearDown runs first, so the loader closes the library before its link and folder are
  // removed. rmdir succeeds only once the link is gone.
  void TearDown() override {
    LoaderTest::TearDown();
    unlink(Link.c_str());
    rmdir(Folder.c_str());
  }
  std::string Folder, Link;
};

TEST_F(LoaderFolderTest, NameWithAFolderIsLoadedFromIt) {
  Loader.SetLibraryPath("/nonexistent-libav");
  Loader.SetLibraryNames(libSoundTouch, Link);
  EXPECT_TRUE(Loader.Load(libSoundTouch)) << Loader.LastErrMsg();
}

// The same bare name fails while LibraryPath is empty and loads once LibraryPath is the link's
// folder.
TEST_F(LoaderFolderTest, BareNameIsLookedUpInLibraryPath) {
  Loader.SetLibraryNames(libSoundTouch, "libplumeria-folder-only.so");
  EXPECT_FALSE(Loader.Load(libSoundTouch)) << "not on the default search path";
  Loader.SetLibraryPath(Folder);
  EXPECT_TRUE(Loader.Load(libSoundTouch)) << Loader.LastErrMsg();
}

// The expected result comes from opening the default name with dlopen and looking up the three
// entry points the loader needs. The test therefore holds whether or not the library exists on the
// machine.
TEST_F(LoaderTest, DispatcherLibraryLoadsExactlyWhenInstalled) {
  // Under its own name: loaded when the system has a library of that name with the entry points.
  void* probe = dlopen(Loader.LibraryNames(libMFX).c_str(), RTLD_NOW | RTLD_LOCAL);
  // The && chain stops at the first missing piece, so dlsym is never called on a null handle.
  const bool installed = probe && dlsym(probe, "MFXInit") && dlsym(probe, "MFXClose") &&
                         dlsym(probe, "MFXQueryVersion");
  if (probe) dlclose(probe);
  EXPECT_EQ(Loader.Load(libMFX), installed) << Loader.LastErrMsg();
  EXPECT_EQ(Loader.Loaded(libMFX), installed);
  EXPECT_EQ(Loader.Handle(libMFX) != nullptr, installed);
  if (!installed) {
    EXPECT_EQ(Loader.LastErrMsg().rfind("Load library " + Loader.LibraryNames(libMFX), 0), 0u)
        << Loader.LastErrMsg();
  }

  // A stand-in with the three entry points is loaded, and it is the file that was named.
  Loader.SetLibraryNames(libMFX, PLUMERIA_FAKE_DISPATCHER);
  EXPECT_FALSE(Loader.Loaded(libMFX));
  ASSERT_TRUE(Loader.Load(libMFX)) << Loader.LastErrMsg();
  EXPECT_TRUE(Loader.Loaded(libMFX));
  ASSERT_NE(Loader.Handle(libMFX), nullptr);
  // A symbol that only the named file exports is looked up through the loader's own handle, which
  // shows that this file was opened and not a system library of the same role.
  auto mark =
      reinterpret_cast<int (*)()>(dlsym(Loader.Handle(libMFX), "PlumeriaFakeDispatcherMark"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark(), 0x4D4658);
  Loader.Unload(libMFX);
  EXPECT_FALSE(Loader.Loaded(libMFX));
  EXPECT_EQ(Loader.Handle(libMFX), nullptr);
}

// With installation off, loading avUtil leaves the library's default callback in place, so the
// first line never reaches the logger. Loading the already loaded member again with installation
// on still installs the callback. Only the second line arrives, with its trailing newline removed.
TEST_F(LoaderTest, LoadingAvUtilInstallsTheLogger) {
  TZIZavava logger;
  logger.SetTriggerEventInMainThread(false);
  std::vector<std::string> lines;
  logger.SetOnLog(
      [&](const void*, uint32_t, TLogLevel, const std::string& m) { lines.push_back(m); });
  // Starting from the default callback keeps the first check independent of earlier tests.
  av_log_set_callback(av_log_default_callback);
  Loader.SetInstallLogger(false);
  ASSERT_TRUE(Loader.Load(avUtil));
  av_log(nullptr, AV_LOG_ERROR, "plumeria test line one\n");
  EXPECT_TRUE(lines.empty());
  Loader.SetInstallLogger(true);
  ASSERT_TRUE(Loader.Load(avUtil));  // already loaded: the post-load step runs again
  av_log(nullptr, AV_LOG_ERROR, "plumeria test line two\n");
  EXPECT_EQ(lines, std::vector<std::string>{"plumeria test line two"});
  // Later tests start again from the library's own callback.
  av_log_set_callback(av_log_default_callback);
}

}  // namespace
