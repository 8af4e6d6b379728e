// Pictures to RGB bitmaps at every depth and back, and the converter's own rules.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <ostream>
#include <string>
#include <vector>

#include "DecoderTestUtil.h"

using namespace MediaFixtures;

namespace {

// A red clip: every pixel of every depth has a known value.
std::string RedClip() {
  TClipSpec Spec;
  Spec.VideoSource = "color=c=red";
  Spec.AudioStreams = 0;
  Spec.Seconds = 0.2;
  Spec.Width = 66;  // rows of 66 pixels are not a multiple of 4 bytes at 8 and 24 bits
  Spec.Height = 50;
  return CachedClip(Spec);
}

uint32_t PixelAt(const TBitmap& ABitmap, int AX, int AY) {
  const uint8_t* Row = ABitmap.ScanLine(AY);
  switch (ABitmap.BitsPerPixel()) {
    case 8:
      return Row[AX];
    case 15:
    case 16:
      return Row[2 * AX] | (Row[2 * AX + 1] << 8);
    case 24:
      return Row[3 * AX] | (Row[3 * AX + 1] << 8) | (Row[3 * AX + 2] << 16);
    default:
      return Row[4 * AX] | (Row[4 * AX + 1] << 8) | (Row[4 * AX + 2] << 16) |
             (static_cast<uint32_t>(Row[4 * AX + 3]) << 24);
  }
}

struct TDepthCase {
  int BitsPixel;
  int BitmapDepth;  // TBitmap's depth (15 stays 15 there)
  int ReportedBits;
  uint32_t Red;  // pure red in the library's packed format
};
void PrintTo(const TDepthCase& A, std::ostream* AOut) {
  *AOut << A.BitsPixel;
}

class CopyToBitmapDepths : public DecoderTest, public ::testing::WithParamInterface<TDepthCase> {};

TEST_P(CopyToBitmapDepths, GivesTheRedPictureAtThatDepth) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(RedClip()));
  D.SetBitmapBitsPixel(GetParam().BitsPixel);
  EXPECT_EQ(D.BitmapBitsPixel(), GetParam().ReportedBits);
  ASSERT_TRUE(D.Decode());
  TBitmap Bmp;
  ASSERT_TRUE(D.CopyToBitmap(Bmp)) << D.LastErrMsg();
  EXPECT_EQ(Bmp.Width(), 66);
  EXPECT_EQ(Bmp.Height(), 50);
  EXPECT_EQ(Bmp.BitsPerPixel(), GetParam().BitmapDepth);
  // Every row, also the last pixel of each, holds red (the rows are copied with their padding).
  for (int Y : {0, 25, 49})
    for (int X : {0, 33, 65}) {
      uint32_t P = PixelAt(Bmp, X, Y);
      if (GetParam().BitsPixel == 32) {
        EXPECT_GE(P & 0xFF0000, 0xF00000u) << X << "," << Y;  // R
        EXPECT_LE(P & 0xFF, 0x10u);                           // B
        EXPECT_LE((P >> 8) & 0xFF, 0x10u);                    // G
      } else if (GetParam().BitsPixel == 24) {
        EXPECT_GE(P & 0xFF0000, 0xF00000u);
        EXPECT_LE(P & 0xFFFF, 0x1010u);
      } else {
        EXPECT_EQ(P, GetParam().Red) << X << "," << Y;
        if (GetParam().BitsPixel == 8) {
          EXPECT_EQ(Bmp.Palette()[P], 0xFF0000u);  // shows as red
        }
      }
    }

  const TDIB* Dib = D.GetBitmapPtr();
  ASSERT_NE(Dib, nullptr);
  EXPECT_EQ(Dib->Width, 66);
  EXPECT_EQ(Dib->Height, 50);
  EXPECT_EQ(Dib->BitsPixel, GetParam().ReportedBits);
  EXPECT_EQ(Dib->Planes, 1);
  EXPECT_GE(Dib->WidthBytes, 66 * ((GetParam().ReportedBits + 7) / 8));
  EXPECT_EQ(Dib->Bits, D.Converter().RGBPictureRef()[0]);
}

INSTANTIATE_TEST_SUITE_P(Decoder, CopyToBitmapDepths,
                         ::testing::Values(TDepthCase{8, 8, 8, 0x07},  // 2-3-3 bits, red low
                                           TDepthCase{15, 15, 16, 0x7C00},
                                           TDepthCase{16, 16, 16, 0xF800},
                                           TDepthCase{24, 24, 24, 0}, TDepthCase{32, 32, 32, 0}),
                         [](const auto& AInfo) { return std::to_string(AInfo.param.BitsPixel); });

TEST_F(DecoderTest, CopyToBitmapNeedsAPicture) {
  TLogRecorder Log;
  TFFDecoder D;
  TBitmap Bmp;
  EXPECT_FALSE(D.CopyToBitmap(Bmp));
  EXPECT_EQ(D.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_TRUE(Log.Has("picture not ready, please decode first", llError));
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  EXPECT_FALSE(D.CopyToBitmap(Bmp));
  EXPECT_EQ(D.GetBitmapPtr(), nullptr);
  ASSERT_TRUE(D.Decode());
  EXPECT_TRUE(D.CopyToBitmap(Bmp));
  // A seek lets the picture go.
  ASSERT_TRUE(D.Seek(0));
  EXPECT_FALSE(D.CopyToBitmap(Bmp));
}

// One decoder kept for several files (as the job list keeps its probing decoder) reuses its picture
// buffers between files of the same kind; every file must still give the same bitmap as a decoder
// of its own, also after a file of another size or codec.
TEST_F(DecoderTest, KeptDecoderGivesTheSamePicturesAsFreshOnes) {
  auto Spec = [](int AWidth, int AHeight, const char* ACodec) {
    MediaFixtures::TClipSpec S;
    S.Width = AWidth;
    S.Height = AHeight;
    S.VideoCodec = ACodec;
    S.VideoSource = "testsrc2";
    S.Seconds = 1.0;
    return CachedClip(S);
  };
  const std::vector<std::string> Files = {
      Spec(320, 240, "mpeg4"), Spec(320, 240, "mpeg4"), Spec(176, 144, "mpeg4"),
      Spec(320, 240, "mpeg2video"), Spec(320, 240, "mpeg4")};
  TFFDecoder Kept;
  TBitmap KeptBitmap;
  for (size_t I = 0; I < Files.size(); ++I) {
    SCOPED_TRACE("file " + std::to_string(I));
    TFFDecoder Fresh;
    TBitmap FreshBitmap;
    ASSERT_TRUE(Fresh.LoadFile(Files[I]));
    ASSERT_TRUE(Kept.LoadFile(Files[I]));
    // Past the first picture, so that the pool hands out a buffer used before.
    for (int Picture = 0; Picture < 5; ++Picture) {
      ASSERT_TRUE(Fresh.Decode());
      ASSERT_TRUE(Kept.Decode());
    }
    KeptBitmap.SetSize(0, 0, 32);
    ASSERT_TRUE(Fresh.CopyToBitmap(FreshBitmap));
    ASSERT_TRUE(Kept.CopyToBitmap(KeptBitmap));
    ASSERT_EQ(KeptBitmap.Width(), FreshBitmap.Width());
    ASSERT_EQ(KeptBitmap.Height(), FreshBitmap.Height());
    EXPECT_EQ(std::memcmp(KeptBitmap.Bits(), FreshBitmap.Bits(),
                          size_t(FreshBitmap.Stride()) * FreshBitmap.Height()),
              0);
    Kept.CloseFile();
  }
}

// ---------------------------------------------------------------------------------------------
// The converter alone

TEST(FormatConverter, RejectsOtherDepthsAndKeepsItsFormat) {
  TFormatConverter C;
  EXPECT_EQ(C.BitsPixel(), 32);
  EXPECT_EQ(C.sws_flags(), 4);
  try {
    C.SetBitsPixel(12);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& E) {
    EXPECT_STREQ(E.what(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(C.BitsPixel(), 32);
  try {
    C.SetBMPPixFmt(pf1bit);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& E) {
    EXPECT_STREQ(E.what(), "Invalid PixelFormat 1");
  }
  EXPECT_EQ(C.BMPPixFmt(), pf32bit);
}

TEST(FormatConverter, FifteenBitsReadAsSixteen) {
  TFormatConverter C;
  C.SetBitsPixel(15);
  EXPECT_EQ(C.BitsPixel(), 16);
  EXPECT_EQ(C.BMPPixFmt(), pf15bit);
  EXPECT_EQ(C.RGBPixFmt(), AV_PIX_FMT_RGB555LE);
  C.SetBitsPixel(16);  // equals the value read: nothing changes
  EXPECT_EQ(C.BMPPixFmt(), pf15bit);
  C.SetBMPPixFmt(pf16bit);
  EXPECT_EQ(C.RGBPixFmt(), AV_PIX_FMT_RGB565LE);
  C.SetBitsPixel(8);
  EXPECT_EQ(C.RGBPixFmt(), AV_PIX_FMT_BGR8);
  C.SetBitsPixel(24);
  EXPECT_EQ(C.RGBPixFmt(), AV_PIX_FMT_BGR24);
}

// A YUV picture of its own, filled with a horizontal gradient.
struct TPicture {
  uint8_t* Data[4] = {};
  int Linesize[4] = {};
  TPicture(int AWidth, int AHeight, AVPixelFormat AFormat) {
    if (av_image_alloc(Data, Linesize, AWidth, AHeight, AFormat, 32) < 0)
      throw std::runtime_error("av_image_alloc");
  }
  ~TPicture() { av_freep(&Data[0]); }
};

TEST(FormatConverter, ReusesTheLargerBuffer) {
  TFormatConverter C;
  TPicture Big(640, 480, AV_PIX_FMT_YUV420P);
  TPicture Small(320, 240, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(C.PictureToRGB(Big.Data, Big.Linesize, false, 480, 640, AV_PIX_FMT_YUV420P));
  const int Size = C.RGBBufferSize();
  uint8_t* Buffer = C.RGBPictureRef()[0];
  ASSERT_TRUE(C.PictureToRGB(Small.Data, Small.Linesize, true, 240, 320, AV_PIX_FMT_YUV420P));
  EXPECT_EQ(C.RGBBufferSize(), Size);
  EXPECT_EQ(C.RGBPictureRef()[0], Buffer);
  EXPECT_EQ(C.DIB().Width, 320);
  EXPECT_EQ(C.Bitmap().Width(), 320);
}

TEST(FormatConverter, RoundTripRGBToPictureAndBack) {
  const int W = 96, H = 64;
  for (int Bits : {32, 24, 16}) {
    SCOPED_TRACE(Bits);
    TFormatConverter C;
    C.SetBitsPixel(Bits);
    C.set_sws_flags(SWS_POINT);
    // An RGB picture: a gradient laid over a YUV 4:4:4 source.
    TPicture Source(W, H, AV_PIX_FMT_YUV444P);
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        Source.Data[0][Y * Source.Linesize[0] + X] = static_cast<uint8_t>(40 + 2 * X);
        Source.Data[1][Y * Source.Linesize[1] + X] = static_cast<uint8_t>(100 + Y);
        Source.Data[2][Y * Source.Linesize[2] + X] = static_cast<uint8_t>(150 - Y);
      }
    ASSERT_TRUE(C.PictureToRGB(Source.Data, Source.Linesize, true, H, W, AV_PIX_FMT_YUV444P));
    TBitmap First;
    First.SetSize(W, H, C.Bitmap().BitsPerPixel());
    std::memcpy(First.Bits(), C.Bitmap().Bits(), static_cast<size_t>(First.Stride()) * H);

    // RGB -> picture (planar RGB keeps every value) -> RGB gives the same bitmap.
    TPicture Planar(W, H, AV_PIX_FMT_GBRP);
    ASSERT_TRUE(C.RGBToPicture(Planar.Data, Planar.Linesize, H, W, AV_PIX_FMT_GBRP));
    ASSERT_TRUE(C.PictureToRGB(Planar.Data, Planar.Linesize, true, H, W, AV_PIX_FMT_GBRP));
    int Differences = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        const uint32_t A = PixelAt(First, X, Y), B = PixelAt(C.Bitmap(), X, Y);
        if (Bits != 16) {
          Differences += A != B;
        } else {
          // 5-6-5 words are dithered on the way in: each component may move by one step.
          const int Shifts[] = {0, 5, 11}, Masks[] = {31, 63, 31};
          for (int I = 0; I < 3; ++I)
            Differences += std::abs(static_cast<int>((A >> Shifts[I]) & Masks[I]) -
                                    static_cast<int>((B >> Shifts[I]) & Masks[I])) > 1;
        }
      }
    EXPECT_EQ(Differences, 0);
  }
}

TEST(FormatConverter, BitmapEditsReachTheRGBPicture) {
  TFormatConverter C;
  TPicture Source(8, 4, AV_PIX_FMT_YUV420P);
  std::memset(Source.Data[0], 16, Source.Linesize[0] * 4);
  std::memset(Source.Data[1], 128, Source.Linesize[1] * 2);
  std::memset(Source.Data[2], 128, Source.Linesize[2] * 2);
  ASSERT_TRUE(C.PictureToRGB(Source.Data, Source.Linesize, true, 4, 8, AV_PIX_FMT_YUV420P));
  EXPECT_EQ(C.Bitmap().ScanLine(3)[0], 0);  // black
  // Draw white into the bitmap's last row and take it back into the RGB picture.
  std::memset(C.Bitmap().ScanLine(3), 0xFF, 8 * 4);
  C.BitmapToRGB();
  EXPECT_EQ(C.RGBPictureRef()[0][3 * C.RGBLinesize()[0]], 0xFF);
  EXPECT_EQ(C.RGBPictureRef()[0][0], 0);
}

TEST(FormatConverter, RGBToPictureNeedsTheSameSize) {
  TFormatConverter C;
  TPicture Source(16, 16, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(C.PictureToRGB(Source.Data, Source.Linesize, false, 16, 16, AV_PIX_FMT_YUV420P));
  TPicture Bigger(32, 32, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(C.RGBToPicture(Bigger.Data, Bigger.Linesize, 32, 32, AV_PIX_FMT_YUV420P));
}

TEST(FormatConverter, FormatsTheScalerCannotTakeFail) {
  TFormatConverter C;
  TPicture Source(16, 16, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(C.PictureToRGB(Source.Data, Source.Linesize, false, 16, 16,
                              static_cast<AVPixelFormat>(9999)));
  EXPECT_EQ(C.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_EQ(C.RGBPictureRef(), nullptr);
  ASSERT_TRUE(C.PictureToRGB(Source.Data, Source.Linesize, false, 16, 16, AV_PIX_FMT_YUV420P));
  EXPECT_FALSE(C.RGBToPicture(Source.Data, Source.Linesize, 16, 16, AV_PIX_FMT_NONE));
  EXPECT_EQ(C.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
}

}  // namespace
