// The core's picture type: packed RGB rows, top-down, 4-byte aligned strides. The Qt layer wraps
// the same memory in a QImage without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Memory for whole pictures. Blocks of 2 MB and more are aligned to 2 MB and offered to the kernel
// for huge pages, so that writing a fresh 1080p picture faults four times instead of two thousand.
// Contents are not cleared. Free with FreePictureMemory; null when out of memory.
uint8_t* AllocatePictureMemory(size_t ASize);
void FreePictureMemory(void* ABlock);

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int AWidth, int AHeight, int ABitsPerPixel) { SetSize(AWidth, AHeight, ABitsPerPixel); }

  // ABitsPerPixel is 8, 15, 16, 24 or 32; contents are kept only when nothing changes, else
  // they are zero.
  void SetSize(int AWidth, int AHeight, int ABitsPerPixel);
  // The same for a writer that is about to overwrite every row: after a change the contents are
  // left undefined instead of being zeroed. Both keep the memory of a larger earlier size.
  void SetSizeForOverwrite(int AWidth, int AHeight, int ABitsPerPixel);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int Stride() const { return FStride; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

  uint8_t* Bits() { return FData.get(); }
  const uint8_t* Bits() const { return FData.get(); }
  uint8_t* ScanLine(int ARow) { return FData.get() + static_cast<size_t>(ARow) * FStride; }
  const uint8_t* ScanLine(int ARow) const {
    return FData.get() + static_cast<size_t>(ARow) * FStride;
  }
  // 256-entry 3-3-2 colour palette for 8 bits per pixel (0x00RRGGBB per entry).
  const uint32_t* Palette() const { return FPalette.data(); }

  // Held while drawing into or reading the pixels from another thread.
  std::mutex& CanvasLock() { return FCanvasLock; }

  static int StrideFor(int AWidth, int ABitsPerPixel);

 private:
  // Sets the geometry and makes room; true when anything changed.
  bool Resize(int AWidth, int AHeight, int ABitsPerPixel);

  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 0;
  int FStride = 0;
  // Not cleared on allocation: SetSize clears what it uses, SetSizeForOverwrite leaves that to the
  // writer (clearing a fresh 1080p bitmap first touches 8 MB for nothing).
  struct TFree {
    void operator()(uint8_t* ABlock) const { FreePictureMemory(ABlock); }
  };
  std::unique_ptr<uint8_t, TFree> FData;
  size_t FCapacity = 0;
  std::vector<uint32_t> FPalette;
  std::mutex FCanvasLock;
};
