// The process-wide library loader. The FFmpeg libraries and the C library are linked when the
// program is built (RUNPATH $ORIGIN/LibAV searches a "LibAV" folder beside the program first);
// loading such a member checks its run-time major version and runs its post-load steps. The
// optional members (libSoundTouch, libMFX) are opened at run time with dlopen.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>

// Order matters: it is the load and unload order, and bit i of TLibraries stands for member i.
enum TLibrary {
  avCodec,
  avDevice,
  avFilter,
  avFormat,
  avUtil,
  swResample,
  swScale,
  myUtil,
  libSoundTouch,
  libMFX
};
inline constexpr int kLibraryCount = 10;

class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> AMembers) {
    for (TLibrary m : AMembers) FBits |= Bit(m);
  }
  constexpr bool Contains(TLibrary AMember) const { return (FBits & Bit(AMember)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint16_t Bits() const { return FBits; }
  constexpr TLibraries operator+(TLibraries AOther) const { return FromBits(FBits | AOther.FBits); }
  constexpr TLibraries operator-(TLibraries AOther) const {
    return FromBits(FBits & ~AOther.FBits);
  }
  constexpr bool operator==(const TLibraries&) const = default;

 private:
  static constexpr uint16_t Bit(TLibrary AMember) { return static_cast<uint16_t>(1u << AMember); }
  static constexpr TLibraries FromBits(uint16_t ABits) {
    TLibraries r;
    r.FBits = ABits;
    return r;
  }
  uint16_t FBits = 0;
};

inline constexpr TLibraries AllLibraries{avCodec,    avDevice, avFilter, avFormat,      avUtil,
                                         swResample, swScale,  myUtil,   libSoundTouch, libMFX};
inline constexpr TLibraries DecoderLibraries{avCodec,    avFilter, avFormat, avUtil,
                                             swResample, swScale,  myUtil};
inline constexpr TLibraries EncoderLibraries{avCodec, avDevice,   avFilter, avFormat,
                                             avUtil,  swResample, swScale,  myUtil};

struct TLibraryDescriptor {
  const char* BaseName;
  bool SystemLibrary;
  int MajorVersion;  // of the file name; -1: none
  bool Linked;       // linked at build time (else opened with dlopen)
};
const TLibraryDescriptor& LibraryDescriptor(TLibrary AMember);

// Raised by CheckLibAV: "Library %s not loaded.".
class TLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFFLoader {
 public:
  TFFLoader();
  ~TFFLoader();  // unloads every member
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  std::string LibraryPath() const;
  void SetLibraryPath(const std::string& AValue);
  // The file name, e.g. "libavcodec.so.59"; writing it unloads the member first.
  std::string LibraryNames(TLibrary AMember) const;
  void SetLibraryNames(TLibrary AMember, const std::string& AValue);
  std::string LastErrMsg() const;
  bool InstallLogger() const;
  void SetInstallLogger(bool AValue);

  // An empty set is a programming error (TAssertionFailed).
  bool Load(TLibrary AMember);
  bool Load(TLibraries ASet);
  bool Loaded(TLibrary AMember) const;
  bool Loaded(TLibraries ASet) const;
  void CheckLibAV(TLibraries ASet) const;  // throws TLibraryError for the first missing member
  void Unload(TLibrary AMember);
  void Unload(TLibraries ASet);

  // dlopen handle of a run-time member (nullptr for linked or unloaded members).
  void* Handle(TLibrary AMember) const;

  // Major versions: the one compiled against (-1 when none) and the one running.
  static int CompiledMajor(TLibrary AMember);
  static int RuntimeMajor(TLibrary AMember);
  // "avcodec 59.37.100" and the like for the linked FFmpeg members; empty for the others.
  static std::string RuntimeVersionText(TLibrary AMember);
  // Replaces the run-time version lookup (nullptr restores it); lets the version check be shown.
  void SetRuntimeMajorQuery(std::function<int(TLibrary)> AQuery);

 private:
  struct TLibraryStatus {
    std::string CustomName;
    void* Handle = nullptr;
    bool Bound = false;
  };
  bool LoadMember(TLibrary AMember);
  bool BindMember(TLibrary AMember);
  void UnloadMember(TLibrary AMember);
  bool HasModule(TLibrary AMember) const;

  mutable std::recursive_mutex FLock;
  TLibraryStatus FStatus[kLibraryCount];
  std::string FLibraryPath;
  std::string FLastErrMsg;
  bool FInstallLogger = true;
  bool FShuttingDown = false;
  std::function<int(TLibrary)> FRuntimeMajorQuery;
};

// The single loader of the process.
TFFLoader& FFLoader();
