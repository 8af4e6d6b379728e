#include "options_parsing/OutputReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/FFLog.h"

namespace {

// Keeps a name below the file system's limit once the hidden prefix and the suffix are added,
// cutting at a character boundary.
std::string ShortenedName(const std::string& AName, size_t AMax) {
  if (AName.size() <= AMax) return AName;
  size_t cut = AMax;
  while (cut > 0 && (static_cast<unsigned char>(AName[cut]) & 0xC0) == 0x80) cut--;
  return AName.substr(0, cut);
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(strtol(line.c_str() + 6, nullptr, 8));
  return 022;
}

bool NeedsFile(const TOutputFile* AFile) {
  return AFile->ctx && AFile->ctx->oformat && !(AFile->ctx->oformat->flags & AVFMT_NOFILE);
}

// Only a regular file is ever deleted: /dev/null or a named pipe may be the output.
void DeleteWritten(const std::string& AUrl, bool AOnlyIfEmpty) {
  const std::string path = LocalOutputPath(AUrl);
  struct stat st;
  if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (!AOnlyIfEmpty || st.st_size == 0))
    unlink(path.c_str());
}

// The names a signal handler may unlink. A slot is written while marked busy and read only
// when marked ready, so the handler never reads a name being written; the table is static
// storage, the handler allocates nothing.
constexpr int kPendingSlots = 64;
constexpr size_t kPendingNameMax = 4096;
enum : int { kSlotFree = 0, kSlotBusy = 1, kSlotReady = 2 };
std::atomic<int> gPendingState[kPendingSlots];
char gPendingName[kPendingSlots][kPendingNameMax];

void RegisterPending(const std::string& ATemp) {
  if (ATemp.size() >= kPendingNameMax) return;
  for (int i = 0; i < kPendingSlots; i++) {
    int expected = kSlotFree;
    if (!gPendingState[i].compare_exchange_strong(expected, kSlotBusy)) continue;
    memcpy(gPendingName[i], ATemp.c_str(), ATemp.size() + 1);
    gPendingState[i].store(kSlotReady);
    return;
  }
  // More replacements at once than slots: those are only removed by the ordinary ends.
}

void UnregisterPending(const std::string& ATemp) {
  for (int i = 0; i < kPendingSlots; i++) {
    int expected = kSlotReady;
    if (!gPendingState[i].compare_exchange_strong(expected, kSlotBusy)) continue;
    if (ATemp == gPendingName[i]) {
      gPendingState[i].store(kSlotFree);
      return;
    }
    gPendingState[i].store(kSlotReady);
  }
}

}  // namespace

void UnlinkPendingReplacementsFromSignal() {
  for (int i = 0; i < kPendingSlots; i++)
    if (gPendingState[i].load() == kSlotReady) unlink(gPendingName[i]);
}

int PendingReplacementCount() {
  int n = 0;
  for (int i = 0; i < kPendingSlots; i++)
    if (gPendingState[i].load() == kSlotReady) n++;
  return n;
}

std::string LocalOutputPath(const std::string& AUrl) {
  if (AUrl.empty()) return {};
  const char* proto = avio_find_protocol_name(AUrl.c_str());
  if (!proto || strcmp(proto, "file") != 0) return {};
  if (AUrl.rfind("file:", 0) == 0) return AUrl.substr(5);
  return AUrl;
}

std::string BeginReplacement(const void* ASender, TOutputFile* AFile, const std::string& AUrl) {
  const std::string path = LocalOutputPath(AUrl);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AUrl;
  // Through a link, the file it names is replaced and the link stays a link.
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name =
      ShortenedName(slash == std::string::npos ? target : target.substr(slash + 1), 200);

  // Unique per task, in this process and among processes writing into the same folder.
  static std::atomic<unsigned> counter{0};
  int error = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string temp = folder + "." + name + "." + std::to_string(getpid()) + "-" +
                             std::to_string(++counter) + ".part";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      RegisterPending(temp);
      AFile->replaced_url = AUrl;
      AFile->target_path = target;
      AFile->temp_path = temp;
      // The prefix keeps a name with a colon from being read as a protocol.
      return "file:" + temp;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  FFLog(ASender, llWarning,
        ErrorText("Cannot create a temporary file beside " + path, AVERROR(error)) +
            "; the existing file is written in place.");
  return AUrl;
}

void DropReplacement(TOutputFile* AFile) {
  if (AFile->temp_path.empty()) return;
  unlink(AFile->temp_path.c_str());
  UnregisterPending(AFile->temp_path);
  AFile->temp_path.clear();
}

std::string CloseOutputOnDisk(TOutputFile* AFile, bool ACommit, bool ARemovePartial) {
  if (!NeedsFile(AFile)) return {};
  AVFormatContext* oc = AFile->ctx;
  const std::string url = oc->url ? oc->url : "";
  avio_closep(&oc->pb);
  if (AFile->temp_path.empty()) {
    DeleteWritten(url, ACommit || !ARemovePartial);
    return {};
  }

  const std::string temp = AFile->temp_path;
  const std::string& target = AFile->target_path;
  struct stat written;
  // An empty temporary file (nothing was muxed) never replaces a file.
  if (!ACommit || stat(temp.c_str(), &written) != 0 || written.st_size == 0) {
    DropReplacement(AFile);
    return {};
  }
  struct stat old;
  if (stat(target.c_str(), &old) == 0) {
    chmod(temp.c_str(), old.st_mode & 07777);
    // Only a privileged process can give the file back to another owner; otherwise it is ours.
    if (old.st_uid != written.st_uid || old.st_gid != written.st_gid)
      (void)!chown(temp.c_str(), old.st_uid, old.st_gid);
  } else {
    chmod(temp.c_str(), 0666 & ~CurrentUmask());
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    DropReplacement(AFile);
    return ErrorText("Cannot replace " + target, AVERROR(error));
  }
  UnregisterPending(temp);
  AFile->temp_path.clear();
  return {};
}

const char* OutputFileName(const TOutputFile* AFile) {
  if (!AFile->replaced_url.empty()) return AFile->replaced_url.c_str();
  return AFile->ctx && AFile->ctx->url ? AFile->ctx->url : "";
}
