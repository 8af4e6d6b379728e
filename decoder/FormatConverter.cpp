#include "decoder/FormatConverter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

struct TFormatRow {
  TPixelFormat BMPPixFmt;
  int BitsPixel;
  AVPixelFormat PixFmt;
};

// The 15-bit row reports 16 bits per pixel, as the bitmap descriptor does. 16-bit bitmaps keep
// red in the high bits (5-5-5 and 5-6-5 words), which the library calls RGB555 and RGB565; its
// BGR555/BGR565 would swap red and blue.
constexpr TFormatRow FormatTable[] = {
    {pf8bit, 8, AV_PIX_FMT_BGR8},       {pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {pf16bit, 16, AV_PIX_FMT_RGB565LE}, {pf24bit, 24, AV_PIX_FMT_BGR24},
    {pf32bit, 32, AV_PIX_FMT_BGRA},
};

const TFormatRow* FindRow(TPixelFormat AFormat) {
  for (const auto& Row : FormatTable)
    if (Row.BMPPixFmt == AFormat) return &Row;
  return nullptr;
}

// TBitmap's own depth for a bitmap pixel format (15 stays 15 there).
int BitmapDepth(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf8bit:
      return 8;
    case pf15bit:
      return 15;
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    default:
      return 32;
  }
}

// Line sizes aligned for the scaler's vector code; the bitmap copy honours its own stride.
constexpr int RGBAlign = 32;
// The scaler's vector code writes whole blocks of pixels, past the last row's end for narrow
// pictures: room for that behind the picture.
constexpr int RGBTailPadding = 256;

}  // namespace

TFormatConverter::TFormatConverter() {
  Reset();
}

TFormatConverter::~TFormatConverter() {
  FreePictureMemory(FRGBBuffer);
  sws_freeContext(FToRGB);
  sws_freeContext(FFromRGB);
}

void TFormatConverter::Reset() {
  FDIB = TDIB{};
  std::fill(std::begin(FRGBData), std::end(FRGBData), nullptr);
  std::fill(std::begin(FRGBLinesize), std::end(FRGBLinesize), 0);
  FHasRGBPicture = false;
  const TFormatRow* Row = FindRow(FBMPPixFmt);
  FBitsPixel = Row->BitsPixel;
  FRGBPixFmt = Row->PixFmt;
  FBitmap.SetSize(FBitmap.Width(), FBitmap.Height(), BitmapDepth(FBMPPixFmt));
}

void TFormatConverter::SetBitsPixel(int AValue) {
  TPixelFormat Format;
  switch (AValue) {
    case 8:
      Format = pf8bit;
      break;
    case 15:
      Format = pf15bit;
      break;
    case 16:
      Format = pf16bit;
      break;
    case 24:
      Format = pf24bit;
      break;
    case 32:
      Format = pf32bit;
      break;
    default:
      throw std::invalid_argument("Invalid BitsPixel " + std::to_string(AValue));
  }
  // Compared with the reported value: after 15 (which reads 16), writing 16 changes nothing.
  if (AValue != FBitsPixel) {
    FBMPPixFmt = Format;
    Reset();
  }
}

void TFormatConverter::SetBMPPixFmt(TPixelFormat AValue) {
  if (!FindRow(AValue))
    throw std::invalid_argument("Invalid PixelFormat " + std::to_string(static_cast<int>(AValue)));
  if (AValue != FBMPPixFmt) {
    FBMPPixFmt = AValue;
    Reset();
  }
}

bool TFormatConverter::PrepareRGB(int AWidth, int AHeight, bool AFillBitmap) {
  // A bitmap about to be filled from the RGB picture needs no clearing first.
  if (AFillBitmap)
    FBitmap.SetSizeForOverwrite(AWidth, AHeight, BitmapDepth(FBMPPixFmt));
  else
    FBitmap.SetSize(AWidth, AHeight, BitmapDepth(FBMPPixFmt));
  int Needed = av_image_get_buffer_size(FRGBPixFmt, AWidth, AHeight, RGBAlign);
  if (Needed >= 0) Needed += RGBTailPadding;
  if (Needed < 0) {
    FLastErrMsg = "Invalid picture size " + std::to_string(AWidth) + "x" + std::to_string(AHeight);
    return false;
  }
  if (!FRGBBuffer || FRGBBufferSize < Needed) {
    FreePictureMemory(FRGBBuffer);
    FRGBBuffer = nullptr;
    FRGBBufferSize = 0;
    FRGBBuffer = AllocatePictureMemory(Needed);
    if (!FRGBBuffer) {
      FLastErrMsg = "Cannot allocate the RGB picture";
      return false;
    }
    FRGBBufferSize = Needed;
  }
  av_image_fill_arrays(FRGBData, FRGBLinesize, FRGBBuffer, FRGBPixFmt, AWidth, AHeight, RGBAlign);
  FRGBWidth = AWidth;
  FRGBHeight = AHeight;
  return true;
}

bool TFormatConverter::PictureToRGB(const uint8_t* const ASrc[], const int ASrcStride[],
                                    bool AFillBitmap, int AHeight, int AWidth,
                                    AVPixelFormat APixFmt) {
  // A bitmap sized for overwriting that will not be written is cleared, as sizing used to do.
  auto ClearBitmap = [this, AFillBitmap] {
    if (!AFillBitmap || FBitmap.Empty()) return;
    std::lock_guard<std::mutex> Lock(FBitmap.CanvasLock());
    std::memset(FBitmap.Bits(), 0, static_cast<size_t>(FBitmap.Stride()) * FBitmap.Height());
  };
  if (!PrepareRGB(AWidth, AHeight, AFillBitmap)) {
    ClearBitmap();
    FHasRGBPicture = false;
    return false;
  }
  // The scaler asserts on formats it does not know.
  if (sws_isSupportedInput(APixFmt) <= 0) {
    ClearBitmap();
    FHasRGBPicture = false;
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  FToRGB = sws_getCachedContext(FToRGB, AWidth, AHeight, APixFmt, AWidth, AHeight, FRGBPixFmt,
                                Fsws_flags, nullptr, nullptr, nullptr);
  if (!FToRGB) {
    ClearBitmap();
    FHasRGBPicture = false;
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  sws_scale(FToRGB, ASrc, ASrcStride, 0, AHeight, FRGBData, FRGBLinesize);
  FHasRGBPicture = true;
  FDIB.Type = 0;
  FDIB.Width = AWidth;
  FDIB.Height = AHeight;
  FDIB.WidthBytes = FRGBLinesize[0];
  FDIB.Planes = 1;
  FDIB.BitsPixel = FBitsPixel;
  FDIB.Bits = FRGBData[0];
  if (AFillBitmap) RGBToBitmap();
  return true;
}

void TFormatConverter::RGBToBitmap() {
  if (!FHasRGBPicture) throw std::logic_error("RGBToBitmap: no RGB picture");
  // The canvas lock stands for taking the row address on the user-interface thread.
  std::lock_guard<std::mutex> Lock(FBitmap.CanvasLock());
  int Bytes = std::min(FRGBLinesize[0], FBitmap.Stride());
  for (int Y = 0; Y < FBitmap.Height() && Y < FRGBHeight; ++Y)
    std::memcpy(FBitmap.ScanLine(Y), FRGBData[0] + static_cast<size_t>(Y) * FRGBLinesize[0], Bytes);
}

void TFormatConverter::BitmapToRGB() {
  if (!FHasRGBPicture) throw std::logic_error("BitmapToRGB: no RGB picture");
  std::lock_guard<std::mutex> Lock(FBitmap.CanvasLock());
  int Bytes = std::min(FRGBLinesize[0], FBitmap.Stride());
  for (int Y = 0; Y < FBitmap.Height() && Y < FRGBHeight; ++Y)
    std::memcpy(FRGBData[0] + static_cast<size_t>(Y) * FRGBLinesize[0], FBitmap.ScanLine(Y), Bytes);
}

bool TFormatConverter::RGBToPicture(uint8_t* const ADst[], const int ADstStride[], int AHeight,
                                    int AWidth, AVPixelFormat APixFmt) {
  if (!FHasRGBPicture) throw std::logic_error("RGBToPicture: no RGB picture");
  if (AWidth != FRGBWidth || AHeight != FRGBHeight) {
    // The scaler would read past the RGB picture.
    FLastErrMsg = "RGB picture is " + std::to_string(FRGBWidth) + "x" + std::to_string(FRGBHeight);
    return false;
  }
  if (sws_isSupportedOutput(APixFmt) <= 0) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  FFromRGB = sws_getCachedContext(FFromRGB, AWidth, AHeight, FRGBPixFmt, AWidth, AHeight, APixFmt,
                                  Fsws_flags, nullptr, nullptr, nullptr);
  if (!FFromRGB) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  const uint8_t* const* Src = FRGBData;
  sws_scale(FFromRGB, Src, FRGBLinesize, 0, AHeight, ADst, ADstStride);
  return true;
}
