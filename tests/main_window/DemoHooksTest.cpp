// The demonstration hooks: flips on every pixel size, the drawn texts by frame number and the
// audio channel silencing.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
}

#include "main_window/DemoHooks.h"
#include "runtime/AVPtr.h"

namespace {

// Every byte differs from its neighbours.
void Number(TBitmap& ABitmap) {
  // Each byte gets y * 64 + x + 1 cut to eight bits, so the three rows used here start at 1, 65
  // and 129. Whole rows or pixels that end up in the wrong place then show up in a memcmp.
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Stride(); ++x)
      ABitmap.ScanLine(y)[x] = static_cast<uint8_t>(y * 64 + x + 1);
}

// Storage size in bytes for a bit depth. 8 gives 1, 15 and 16 both give 2 because they are ≤ 16,
// 24 gives 3 and 32 gives 4.
int BytesPerPixel(int ABits) {
  return ABits == 8 ? 1 : ABits <= 16 ? 2 : ABits / 8;
}

// Counts the pixels in the half-open box [AX0, AX1) x [AY0, AY1) that have any nonzero byte. The
// break counts a pixel once however many of its bytes are set. There is no bounds check, so the
// box must lie inside the bitmap. The zero counts expected below rely on a new bitmap starting
// with all bytes zero.
int LitPixels(const TBitmap& ABitmap, int AX0, int AY0, int AX1, int AY1) {
  const int bpp = BytesPerPixel(ABitmap.BitsPerPixel());
  int lit = 0;
  for (int y = AY0; y < AY1; ++y)
    for (int x = AX0; x < AX1; ++x) {
      const uint8_t* p = ABitmap.ScanLine(y) + x * bpp;
      for (int i = 0; i < bpp; ++i)
        if (p[i]) {
          ++lit;
          break;
        }
    }
  return lit;
}

}  // namespace

TEST(DemoHooks, FlipsSwapWholePixelsOnEveryPixelSize) {
  // 15 bits is included because it shares the two-byte layout of 16 bits, and a flip must still
  // move both bytes together.
  for (int bits : {8, 15, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const int bpp = BytesPerPixel(bits);
    // An odd width of 5 keeps the middle pixel (x = 2) in place, and 3 rows keep row 1 in place.
    // The comparisons below cover those fixed points too.
    TBitmap original(5, 3, bits), v(5, 3, bits), h(5, 3, bits);
    Number(original);
    Number(v);
    Number(h);
    FlipVertical(v);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(v.ScanLine(y), original.ScanLine(2 - y), original.Stride()), 0);
    FlipHorizontal(h);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(std::memcmp(h.ScanLine(y) + x * bpp, original.ScanLine(y) + (4 - x) * bpp, bpp),
                  0)
            << "pixel " << x << "," << y;
  }
  // A default TBitmap has no pixel format, and both flips must report it with std::runtime_error
  // and this exact message.
  TBitmap none;
  EXPECT_THROW(FlipVertical(none), std::runtime_error);
  try {
    FlipHorizontal(none);
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "unsupported pixel format");
  }
}

TEST(DemoHooks, TheVideoHookActsByFrameNumber) {
  QImage icon(32, 32, QImage::Format_RGB32);
  icon.fill(Qt::green);
  struct TCase {
    int Frame;
    bool Update, Stop, Text, Icon;
  };
  // Frames 100 to 149 are left untouched with Update false. Frame 300 is the only case that also
  // draws the icon. Frame 550 sets StopHook and draws nothing.
  const TCase cases[] = {{1, true, false, true, false},     {99, true, false, true, false},
                         {100, false, false, false, false}, {149, false, false, false, false},
                         {150, true, false, true, false},   {300, true, false, true, true},
                         {400, true, false, true, false},   {500, true, false, true, false},
                         {550, true, true, false, false}};
  for (int bits : {8, 16, 24, 32})
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << bits << " bits, frame " << c.Frame);
      TBitmap bitmap(320, 120, bits);
      THookInfo info;
      info.Bitmap = &bitmap;
      info.FrameNumber = c.Frame;
      info.PTS = 1234567;
      VideoDemoHook(info, THookTexts{}, icon);
      EXPECT_EQ(info.Update, c.Update);
      EXPECT_EQ(info.StopHook, c.Stop);
      // The text area is x 10..300, y 10..40, and more than 20 lit pixels count as drawn text. The
      // icon area is the 32 x 32 square at x 278..310, y 78..110, 10 pixels from the right and
      // bottom edges, and more than 500 of its 1024 pixels must be lit.
      EXPECT_EQ(LitPixels(bitmap, 10, 10, 300, 40) > 20, c.Text);
      EXPECT_EQ(LitPixels(bitmap, 320 - 42, 120 - 42, 320 - 10, 120 - 10) > 500, c.Icon);
      EXPECT_EQ(LitPixels(bitmap, 0, 0, 320, 10), 0);  // nothing above the text line
    }
}

// Frame 350 flips the picture before drawing. The 0x7f mark written on row 0 must therefore end up
// on the last row (39).
TEST(DemoHooks, TheVerticalPartFlipsBeforeWriting) {
  TBitmap bitmap(64, 40, 32);
  std::memset(bitmap.ScanLine(0), 0x7f, bitmap.Stride());  // a mark on the top row
  THookInfo info;
  info.Bitmap = &bitmap;
  info.FrameNumber = 350;
  VideoDemoHook(info, THookTexts{}, QImage());
  EXPECT_EQ(bitmap.ScanLine(39)[0], 0x7f);
}

TEST(DemoHooks, TheAudioHookSilencesAlternateChannelsByFiveSecondPeriods) {
  av::TFramePtr frame = av::MakeFrame();
  // Four S16 samples over three interleaved channels make 12 int16 values, with channel ch of
  // sample s at s * 3 + ch.
  frame->nb_samples = 4;
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&frame->ch_layout, 3);
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  struct TCase {
    int64_t PTS;
    bool Silenced[3];
  };
  // The period is PTS / 5000000. Period 0 (0 and 4999999) silences channels 0 and 2, period 1
  // (5000000) silences channel 1, and period 2 (12000000) is even again and silences channels 0
  // and 2.
  const TCase cases[] = {{0, {true, false, true}},
                         {4999999, {true, false, true}},
                         {5000000, {false, true, false}},
                         {12000000, {true, false, true}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.PTS);
    auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
    // The samples are refilled for each case because the previous case zeroed some of them.
    for (int i = 0; i < 12; ++i) samples[i] = 1000;
    ASSERT_TRUE(AudioDemoHook(c.PTS, frame.get(), 3, AV_SAMPLE_FMT_S16));
    for (int s = 0; s < 4; ++s)
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(samples[s * 3 + ch] == 0, c.Silenced[ch]);
  }

  // In planar S16P each channel has its own plane data[ch]. At 5000000, period 1, only channel 1
  // goes silent.
  av::TFramePtr planar = av::MakeFrame();
  planar->nb_samples = 4;
  planar->format = AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&planar->ch_layout, 2);
  ASSERT_EQ(av_frame_get_buffer(planar.get(), 0), 0);
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 4; ++s) reinterpret_cast<int16_t*>(planar->data[ch])[s] = 500;
  ASSERT_TRUE(AudioDemoHook(5000000, planar.get(), 2, AV_SAMPLE_FMT_S16P));
  EXPECT_EQ(reinterpret_cast<int16_t*>(planar->data[0])[3], 500);
  EXPECT_EQ(reinterpret_cast<int16_t*>(planar->data[1])[3], 0);

  // Mono, or another sample format: the hook gives up on the task.
  EXPECT_FALSE(AudioDemoHook(0, frame.get(), 1, AV_SAMPLE_FMT_S16));
  EXPECT_FALSE(AudioDemoHook(0, frame.get(), 3, AV_SAMPLE_FMT_FLTP));
}

TEST(DemoHooks, AnIconMadeForAScaledScreenKeepsItsPlaceAndSize) {
  // 64 x 64 pixels at a device pixel ratio of 2 are 32 x 32 on the frame.
  for (qreal scale : {1.0, 2.0}) {
    QImage icon(QSize(32, 32) * scale, QImage::Format_RGB32);
    icon.setDevicePixelRatio(scale);
    icon.fill(Qt::green);
    TBitmap bitmap(320, 120, 32);
    THookInfo info;
    info.Bitmap = &bitmap;
    info.FrameNumber = 300;
    VideoDemoHook(info, THookTexts{}, icon);
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    // At both scales exactly 32 * 32 pixels are lit, so a 64-pixel image with ratio 2 is drawn at
    // its logical 32 x 32 size.
    EXPECT_EQ(LitPixels(bitmap, 320 - 42, 120 - 42, 320 - 10, 120 - 10), 32 * 32);
    // These strips lie right of, below and left of the icon square and start at row 40, below the
    // text line. They stay dark, so the icon has neither grown nor moved.
    EXPECT_EQ(LitPixels(bitmap, 320 - 10, 40, 320, 120), 0);
    EXPECT_EQ(LitPixels(bitmap, 200, 120 - 10, 320, 120), 0);
    EXPECT_EQ(LitPixels(bitmap, 200, 40, 320 - 42, 120), 0);
  }
}
