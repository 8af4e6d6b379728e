// Conversion between library pictures (any pixel format) and packed RGB bitmaps of 8, 15, 16, 24
// or 32 bits per pixel, at the same size, through libswscale.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "runtime/Bitmap.h"

struct SwsContext;

// Bitmap pixel formats; only pf8bit .. pf32bit are accepted by the converter.
enum TPixelFormat {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

// Descriptor of the converted RGB picture (rows top-down, WidthBytes apart).
struct TDIB {
  int Type = 0;
  int Width = 0;
  int Height = 0;
  int WidthBytes = 0;
  int Planes = 0;
  int BitsPixel = 0;
  uint8_t* Bits = nullptr;
};

class TFormatConverter {
 public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // Source picture to the RGB picture (and into Bitmap when AFillBitmap).
  bool PictureToRGB(const uint8_t* const ASrc[], const int ASrcStride[], bool AFillBitmap,
                    int AHeight, int AWidth, AVPixelFormat APixFmt);
  void RGBToBitmap();
  void BitmapToRGB();
  // The RGB picture into a destination picture of the same size.
  bool RGBToPicture(uint8_t* const ADst[], const int ADstStride[], int AHeight, int AWidth,
                    AVPixelFormat APixFmt);

  int BitsPixel() const { return FBitsPixel; }
  void SetBitsPixel(int AValue);  // 8, 15, 16, 24 or 32; throws std::invalid_argument
  TPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  void SetBMPPixFmt(TPixelFormat AValue);  // throws std::invalid_argument
  AVPixelFormat RGBPixFmt() const { return FRGBPixFmt; }

  TBitmap& Bitmap() { return FBitmap; }
  const TDIB& DIB() const { return FDIB; }
  // Plane pointers and line sizes of the last converted RGB picture; null before a conversion.
  uint8_t* const* RGBPictureRef() const { return FHasRGBPicture ? FRGBData : nullptr; }
  const int* RGBLinesize() const { return FRGBLinesize; }
  int RGBBufferSize() const { return FRGBBufferSize; }

  int sws_flags() const { return Fsws_flags; }
  void set_sws_flags(int AValue) { Fsws_flags = AValue; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  void Reset();
  bool PrepareRGB(int AWidth, int AHeight, bool AFillBitmap);

  TBitmap FBitmap;
  TPixelFormat FBMPPixFmt = pf32bit;
  int FBitsPixel = 32;
  AVPixelFormat FRGBPixFmt = AV_PIX_FMT_BGRA;
  uint8_t* FRGBBuffer = nullptr;
  int FRGBBufferSize = 0;
  uint8_t* FRGBData[8] = {};
  int FRGBLinesize[8] = {};
  bool FHasRGBPicture = false;
  int FRGBWidth = 0;
  int FRGBHeight = 0;
  TDIB FDIB;
  SwsContext* FToRGB = nullptr;
  SwsContext* FFromRGB = nullptr;
  int Fsws_flags = 4;  // SWS_BICUBIC
  std::string FLastErrMsg;
};
