// libFuzzer target: damaged media files through the decoder's LoadFile and a short decode.
//
// Each input is written to a file of this process and opened like a file the user picked:
// probe, information text, a few pictures (each copied to a bitmap), a few audio blocks read
// back, one seek and one more picture. A refused file is an expected outcome; crashes, hangs,
// leaks and sanitizer reports are findings. The seeds come from decoder_fuzz_seeds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/FFDecode.h"
#include "runtime/Bitmap.h"
#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"

namespace {

std::string InputPath() {
  // tmpfs when there is one: the file is rewritten for every input.
  const char* Dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(Dir) + "/plumeria-fuzz-" + std::to_string(getpid()) + ".media";
}

bool WriteInput(const std::string& APath, const uint8_t* AData, size_t ASize) {
  FILE* F = std::fopen(APath.c_str(), "wb");
  if (!F) return false;
  bool Ok = std::fwrite(AData, 1, ASize, F) == ASize;
  return std::fclose(F) == 0 && Ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FFLogger().SetLogLevel(llQuiet);
  if (!FFLoader().Load(DecoderLibraries)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::string Path = InputPath();
  if (!WriteInput(Path, AData, ASize)) return 0;

  TFFDecoder Decoder;
  Decoder.SetReadTimeout(5000);
  if (!Decoder.LoadFile(Path)) {
    std::remove(Path.c_str());
    return 0;
  }
  (void)Decoder.FileInfoText();

  TBitmap Bitmap;
  if (Decoder.VideoStreamCount() > 0) {
    for (int i = 0; i < 4 && Decoder.Decode(); i++) Decoder.CopyToBitmap(Bitmap);
  }
  if (Decoder.AudioStreamCount() > 0) {
    // Whole blocks, then reads in pieces that cross block boundaries.
    std::vector<uint8_t> Buffer(3000);
    for (int i = 0; i < 2 && Decoder.DecodeAudio(); i++) {
    }
    for (int i = 0; i < 6; i++)
      if (Decoder.ReadAudio(Buffer.data(), static_cast<int>(Buffer.size())) < 0) break;
  }
  if (Decoder.VideoStreamCount() > 0 && Decoder.Seek(0) && Decoder.Decode())
    Decoder.CopyToBitmap(Bitmap);
  Decoder.CloseFile();
  std::remove(Path.c_str());
  return 0;
}
