/*
 * Loads the media libraries and their companions by name at run time, and checks that the
 * libraries linked into the program run with the major versions they were built against. A fixed
 * descriptor table, indexed by TLibrary, gives each member's base name, expected major and flags;
 * per-member status holds the dlopen handle and whether the member is bound. Loading opens a
 * member when it has no module, binds it, and closes it again when binding fails. Public methods
 * take the recursive lock; the private Member methods expect it held.
 */
#include "FFLoad.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Assert.h"
#include "FFLog.h"

namespace {

// Rows are read as kDescriptors[AMember], so they must follow the TLibrary order. A linked member
// counts as present with no handle, so only members that are not linked go through dlopen.
const TLibraryDescriptor kDescriptors[kLibraryCount] = {
    {"avcodec", false, LIBAVCODEC_VERSION_MAJOR, true},
    {"avdevice", false, LIBAVDEVICE_VERSION_MAJOR, true},
    {"avfilter", false, LIBAVFILTER_VERSION_MAJOR, true},
    {"avformat", false, LIBAVFORMAT_VERSION_MAJOR, true},
    {"avutil", false, LIBAVUTIL_VERSION_MAJOR, true},
    {"swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, true},
    {"swscale", false, LIBSWSCALE_VERSION_MAJOR, true},
    {"c", true, 6, true},  // the C library the engine's file and string functions come from
    {"SoundTouch", false, 1, false},
    {"mfx", false, 1, false},  // the Media SDK dispatcher
};

// Entry points the system takes from the run-time members.
const char* const kMFXEntryPoints[] = {"MFXInit", "MFXClose", "MFXQueryVersion"};

// The packed version the running library reports about itself; members with no version call here
// give 0.
unsigned RuntimeVersion(TLibrary AMember) {
  switch (AMember) {
    case avCodec:
      return avcodec_version();
    case avDevice:
      return avdevice_version();
    case avFilter:
      return avfilter_version();
    case avFormat:
      return avformat_version();
    case avUtil:
      return avutil_version();
    case swResample:
      return swresample_version();
    case swScale:
      return swscale_version();
    default:
      return 0;
  }
}

std::string Format(const char* AFormat, const std::string& A, const std::string& B) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, AFormat, A.c_str(), B.c_str());
  return buf;
}

}  // namespace

const TLibraryDescriptor& LibraryDescriptor(TLibrary AMember) {
  return kDescriptors[AMember];
}

TFFLoader::TFFLoader() = default;

TFFLoader::~TFFLoader() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FShuttingDown = true;
  Unload(AllLibraries);
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FLibraryPath;
}

void TFFLoader::SetLibraryPath(const std::string& AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FLibraryPath = AValue;
}

// A name set by SetLibraryNames wins; otherwise it is lib<base>.so with the major appended when it
// is not negative, so base avcodec with major 60 gives libavcodec.so.60.
std::string TFFLoader::LibraryNames(TLibrary AMember) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FStatus[AMember].CustomName.empty()) return FStatus[AMember].CustomName;
  const TLibraryDescriptor& d = kDescriptors[AMember];
  std::string name = std::string("lib") + d.BaseName + ".so";
  if (d.MajorVersion >= 0) name += "." + std::to_string(d.MajorVersion);
  return name;
}

// The member is unloaded first so that the next Load opens the new name instead of keeping the old
// handle.
void TFFLoader::SetLibraryNames(TLibrary AMember, const std::string& AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  UnloadMember(AMember);
  FStatus[AMember].CustomName = AValue;
}

std::string TFFLoader::LastErrMsg() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FLastErrMsg;
}

bool TFFLoader::InstallLogger() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FInstallLogger;
}

void TFFLoader::SetInstallLogger(bool AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FInstallLogger = AValue;
}

// A negative result means no version check: members that are not linked, and myUtil, skip the
// comparison in BindMember.
int TFFLoader::CompiledMajor(TLibrary AMember) {
  return kDescriptors[AMember].Linked && AMember != myUtil ? kDescriptors[AMember].MajorVersion
                                                           : -1;
}

// The major sits above bit 16 of the packed version: 61.3.100 packs to (61 << 16) | (3 << 8) |
// 100, and the shift leaves 61.
int TFFLoader::RuntimeMajor(TLibrary AMember) {
  if (CompiledMajor(AMember) < 0) return -1;
  return static_cast<int>(RuntimeVersion(AMember) >> 16);
}

std::string TFFLoader::RuntimeVersionText(TLibrary AMember) {
  if (CompiledMajor(AMember) < 0) return "";
  const unsigned v = RuntimeVersion(AMember);
  return std::string(kDescriptors[AMember].BaseName) + " " + std::to_string(AV_VERSION_MAJOR(v)) +
         "." + std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
}

// When set, BindMember compares the compiled major with this function's answer instead of
// RuntimeMajor.
void TFFLoader::SetRuntimeMajorQuery(std::function<int(TLibrary)> AQuery) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FRuntimeMajorQuery = std::move(AQuery);
}

bool TFFLoader::HasModule(TLibrary AMember) const {
  return kDescriptors[AMember].Linked || FStatus[AMember].Handle != nullptr;
}

void* TFFLoader::Handle(TLibrary AMember) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FStatus[AMember].Handle;
}

// A name with a slash keeps its folder, and a bare name of a non-system member gets FLibraryPath.
// The full path is opened only when that file exists; otherwise the bare name goes to the dynamic
// loader's own search. For example, path /opt/ff and libavcodec.so.60 open
// /opt/ff/libavcodec.so.60 when it exists. The error text names the full path either way.
bool TFFLoader::LoadMember(TLibrary AMember) {
  const TLibraryDescriptor& d = kDescriptors[AMember];
  TLibraryStatus& status = FStatus[AMember];
  if (!HasModule(AMember)) {
    const std::string name = LibraryNames(AMember);
    const size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (folder.empty() && !FLibraryPath.empty() && !d.SystemLibrary) {
      folder = FLibraryPath;
      if (folder.back() != '/') folder += '/';
    }
    // The library's own dependencies are found through its RUNPATH, not through our folder.
    const std::string full = folder + file;
    const bool inFolder = !folder.empty() && access(full.c_str(), F_OK) == 0;
    dlerror();
    void* handle = dlopen(inFolder ? full.c_str() : file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      FLastErrMsg = Format("Load library %s error: %s", full, why ? why : "unknown error");
      return false;
    }
    status.Handle = handle;
  }
  if (!status.Bound) BindMember(AMember);
  // A member that cannot be bound is closed again, so Loaded stays false for it.
  if (!status.Bound) {
    UnloadMember(AMember);
    return false;
  }
  // Steps that run on every load, also of a member that was loaded already.
  if (AMember == avUtil && FInstallLogger) FFLogger().InstallAVLogCallback();
  return true;
}

// Linked members must match their compiled major before the device and network registration runs;
// the libMFX handle must export each name in kMFXEntryPoints; any other member is bound as soon as
// it is open.
bool TFFLoader::BindMember(TLibrary AMember) {
  TLibraryStatus& status = FStatus[AMember];
  if (kDescriptors[AMember].Linked) {
    const int compiled = CompiledMajor(AMember);
    if (compiled >= 0) {
      const int running = FRuntimeMajorQuery ? FRuntimeMajorQuery(AMember) : RuntimeMajor(AMember);
      if (running != compiled) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "Library %s has major version %d at run time, the program was built "
                      "against %d.",
                      LibraryNames(AMember).c_str(), running, compiled);
        FLastErrMsg = buf;
        return false;
      }
    }
    if (AMember == avDevice) avdevice_register_all();
    // This pairs with avformat_network_deinit in UnloadMember, which runs only for a bound
    // avFormat, so each init meets one deinit.
    if (AMember == avFormat) avformat_network_init();
    status.Bound = true;
    return true;
  }
  if (AMember == libMFX) {
    for (const char* entry : kMFXEntryPoints) {
      dlerror();
      if (!dlsym(status.Handle, entry)) {
        const char* why = dlerror();
        FLastErrMsg = std::string("Load function ") + entry + "@" + LibraryNames(AMember) +
                      " error: " + (why ? why : "not found");
        return false;
      }
    }
  }
  status.Bound = true;
  return true;
}

void TFFLoader::UnloadMember(TLibrary AMember) {
  TLibraryStatus& status = FStatus[AMember];
  if (status.Bound) {
    if (AMember == avFormat) avformat_network_deinit();
    status.Bound = false;
  }
  if (status.Handle) {
    dlclose(status.Handle);
    status.Handle = nullptr;
  }
}

bool TFFLoader::Load(TLibrary AMember) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return LoadMember(AMember);
}

// Members are loaded in index order. On the first failure every member of the set is unloaded,
// including members loaded before this call, and that failure's message is kept.
bool TFFLoader::Load(TLibraries ASet) {
  FFAssert(!ASet.Empty(), "TFFLoader.Load: empty library set");
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The SVT-AV1 encoder writes its banner and configuration straight to standard error, past
  // the logger; its own variable keeps it to errors. Set here, on the loading (main) thread
  // before any encoder runs; a value the user set is kept.
  setenv("SVT_LOG", "1", 0);
  for (int i = 0; i < kLibraryCount; ++i) {
    const TLibrary member = static_cast<TLibrary>(i);
    if (ASet.Contains(member) && !LoadMember(member)) {
      const std::string reason = FLastErrMsg;
      Unload(ASet);
      FLastErrMsg = reason;
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary AMember) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return HasModule(AMember) && FStatus[AMember].Bound;
}

// This takes no lock of its own: each member is checked under its own locking, so another thread
// may change a member between checks.
bool TFFLoader::Loaded(TLibraries ASet) const {
  FFAssert(!ASet.Empty(), "TFFLoader.Loaded: empty library set");
  for (int i = 0; i < kLibraryCount; ++i)
    if (ASet.Contains(static_cast<TLibrary>(i)) && !Loaded(static_cast<TLibrary>(i))) return false;
  return true;
}

// Throws TLibraryError naming the first member of the set, in index order, that is not loaded.
void TFFLoader::CheckLibAV(TLibraries ASet) const {
  for (int i = 0; i < kLibraryCount; ++i) {
    const TLibrary member = static_cast<TLibrary>(i);
    if (ASet.Contains(member) && !Loaded(member))
      throw TLibraryError(std::string("Library ") + kDescriptors[i].BaseName + " not loaded.");
  }
}

void TFFLoader::Unload(TLibrary AMember) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  UnloadMember(AMember);
}

void TFFLoader::Unload(TLibraries ASet) {
  FFAssert(!ASet.Empty(), "TFFLoader.Unload: empty library set");
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (int i = 0; i < kLibraryCount; ++i)
    if (ASet.Contains(static_cast<TLibrary>(i))) UnloadMember(static_cast<TLibrary>(i));
}

// A function-local static, built on first call and destroyed at exit, when its destructor unloads
// every library.
TFFLoader& FFLoader() {
  static TFFLoader loader;
  return loader;
}
