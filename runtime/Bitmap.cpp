#include "Bitmap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "Assert.h"

namespace {
constexpr size_t HugePage = size_t(2) << 20;
}  // namespace

uint8_t* AllocatePictureMemory(size_t ASize) {
  // 64 bytes as the media libraries align their own buffers, for their vector code.
  if (ASize < HugePage)
    return static_cast<uint8_t*>(std::aligned_alloc(64, (ASize + 64) / 64 * 64));
  const size_t Rounded = (ASize + HugePage - 1) / HugePage * HugePage;
  void* Block = std::aligned_alloc(HugePage, Rounded);
  if (Block) madvise(Block, Rounded, MADV_HUGEPAGE);  // only advice: failure changes nothing
  return static_cast<uint8_t*>(Block);
}

void FreePictureMemory(void* ABlock) {
  std::free(ABlock);
}

int TBitmap::StrideFor(int AWidth, int ABitsPerPixel) {
  const int storedBits = ABitsPerPixel == 15 ? 16 : ABitsPerPixel;
  return ((AWidth * storedBits + 31) / 32) * 4;
}

bool TBitmap::Resize(int AWidth, int AHeight, int ABitsPerPixel) {
  FFAssert(ABitsPerPixel == 8 || ABitsPerPixel == 15 || ABitsPerPixel == 16 ||
               ABitsPerPixel == 24 || ABitsPerPixel == 32,
           "TBitmap: bits per pixel must be 8, 15, 16, 24 or 32");
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (AWidth == FWidth && AHeight == FHeight && ABitsPerPixel == FBitsPerPixel) return false;
  FWidth = AWidth;
  FHeight = AHeight;
  FBitsPerPixel = ABitsPerPixel;
  FStride = StrideFor(AWidth, ABitsPerPixel);
  const size_t Needed = static_cast<size_t>(FStride) * static_cast<size_t>(FHeight);
  if (Needed > FCapacity) {
    FData.reset();  // the old block goes before the new one is taken
    FData.reset(AllocatePictureMemory(Needed));
    if (!FData) throw std::bad_alloc();
    FCapacity = Needed;
  }
  if (ABitsPerPixel == 8) {
    FPalette.resize(256);
    // 8-bit pixels are 3-3-2 colour values (blue in the top two bits, red in the low three), as
    // the picture converter writes them.
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t r = (i & 7) * 255 / 7, g = ((i >> 3) & 7) * 255 / 7, b = (i >> 6) * 255 / 3;
      FPalette[i] = (r << 16) | (g << 8) | b;
    }
  } else {
    FPalette.clear();
  }
  return true;
}

void TBitmap::SetSize(int AWidth, int AHeight, int ABitsPerPixel) {
  if (Resize(AWidth, AHeight, ABitsPerPixel) && FData)
    std::memset(FData.get(), 0, static_cast<size_t>(FStride) * static_cast<size_t>(FHeight));
}

void TBitmap::SetSizeForOverwrite(int AWidth, int AHeight, int ABitsPerPixel) {
  Resize(AWidth, AHeight, ABitsPerPixel);
}
