/*
 * Checks TBitmap's row layout, its memory reuse and its palette, along with the aligned allocator
 * it draws on. It then checks TPreviewerBase, whose PaintFrame, called on a worker, runs Paint on
 * the main thread through the installed dispatcher until the previewer is closed, and the optional
 * previewer factory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/Assert.h"
#include "runtime/Bitmap.h"
#include "runtime/MainThread.h"
#include "runtime/Previewer.h"
#include "runtime/RuntimeUtils.h"
#include "runtime/Threads.h"

namespace {

// Each row is padded up to a multiple of four bytes: 5 pixels at 8 bits need 5 bytes and take 8, 3
// pixels at 24 bits need 9 and take 12, and 320 at 24 bits is already 960; a zero width gives
// zero.
TEST(Bitmap, StridesAreFourByteAligned) {
  const struct {
    int Width, Bits, Stride;
  } cases[] = {{1, 8, 4},   {5, 8, 8},   {1, 15, 4}, {3, 16, 8},     {1, 24, 4},
               {3, 24, 12}, {5, 24, 16}, {1, 32, 4}, {320, 24, 960}, {0, 24, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TBitmap::StrideFor(c.Width, c.Bits), c.Stride) << c.Width << "x" << c.Bits;
}

// Row 1 lies one stride after row 0, so rows run top-down in one block.
TEST(Bitmap, RowsAreTopDownInOneBlock) {
  TBitmap bmp(3, 2, 24);
  EXPECT_EQ(bmp.Stride(), 12);
  EXPECT_EQ(bmp.ScanLine(0), bmp.Bits());
  EXPECT_EQ(bmp.ScanLine(1), bmp.Bits() + 12);
  bmp.ScanLine(1)[0] = 7;
  bmp.SetSize(3, 2, 24);  // unchanged size keeps the pixels
  EXPECT_EQ(bmp.ScanLine(1)[0], 7);
  // A changed size clears the pixels, unlike the same size on the line before.
  bmp.SetSize(4, 2, 24);
  EXPECT_EQ(bmp.ScanLine(1)[0], 0);
  EXPECT_FALSE(bmp.Empty());
  EXPECT_TRUE(TBitmap().Empty());
}

TEST(Bitmap, SizingForOverwriteKeepsTheMemoryAndClearsNothing) {
  TBitmap bmp(64, 32, 32);
  const uint8_t* const Block = bmp.Bits();
  bmp.ScanLine(31)[0] = 9;
  bmp.SetSizeForOverwrite(64, 32, 32);  // unchanged: the pixels stay
  EXPECT_EQ(bmp.ScanLine(31)[0], 9);
  // Smaller, then empty (the dialog's reset), then the first size again: one block throughout.
  bmp.SetSizeForOverwrite(16, 16, 24);
  EXPECT_EQ(bmp.Stride(), 48);
  EXPECT_EQ(bmp.Bits(), Block);
  // Emptying the bitmap keeps its block, so growing back to 64×32 reuses it.
  bmp.SetSize(0, 0, 32);
  EXPECT_TRUE(bmp.Empty());
  bmp.SetSizeForOverwrite(64, 32, 32);
  EXPECT_EQ(bmp.Bits(), Block);
  // SetSize still hands out cleared pixels when the size changes, also in a reused block.
  bmp.ScanLine(31)[0] = 9;
  // Shrinking and growing back through SetSize reuses the block but zeroes row 31.
  bmp.SetSize(64, 31, 32);
  bmp.SetSize(64, 32, 32);
  EXPECT_EQ(bmp.Bits(), Block);
  EXPECT_EQ(bmp.ScanLine(31)[0], 0);
  // A larger size takes a new block of the right length.
  bmp.SetSizeForOverwrite(128, 64, 32);
  // Writing the last byte of the last row, 63 × 512 + 127 × 4 + 3, shows the new block spans the
  // full 128×64 picture.
  bmp.ScanLine(63)[127 * 4 + 3] = 1;
  EXPECT_EQ(bmp.Stride(), 512);
}

TEST(Bitmap, PictureMemoryIsAlignedForVectorCodeAndHugePages) {
  for (const size_t Size : {size_t(1), size_t(1000), size_t(2) << 20, size_t(8294400)}) {
    uint8_t* Block = AllocatePictureMemory(Size);
    ASSERT_NE(Block, nullptr) << Size;
    // Blocks of 2 MiB or more must start on a 2 MiB boundary and smaller ones on a 64-byte
    // boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (Size >= (size_t(2) << 20) ? 2 << 20 : 64), 0u)
        << Size;
    Block[0] = 1;  // the whole block is usable
    Block[Size - 1] = 2;
    FreePictureMemory(Block);
  }
  // Freeing null is accepted.
  FreePictureMemory(nullptr);
}

TEST(Bitmap, EightBitsCarryTheThreeThreeTwoPalette) {
  TBitmap bmp(2, 2, 8);
  ASSERT_NE(bmp.Palette(), nullptr);
  // The palette colours are written as 0xRRGGBB. The index's low three bits give red, the next
  // three green and the top two blue, so 0x40 has blue step 1 of 3 and gives 0x55.
  const struct {
    uint8_t Index;
    uint32_t Colour;
  } cases[] = {{0x00, 0x000000}, {0x07, 0xFF0000}, {0x38, 0x00FF00},
               {0xC0, 0x0000FF}, {0xFF, 0xFFFFFF}, {0x40, 0x000055}};
  for (const auto& c : cases) EXPECT_EQ(bmp.Palette()[c.Index], c.Colour) << int(c.Index);
}

// Depths other than those the bitmap knows raise TAssertionFailed, here 12 bits.
TEST(Bitmap, RejectsUnknownDepths) {
  EXPECT_THROW(TBitmap(2, 2, 12), TAssertionFailed);
}

// A window stand-in: counts paints and where they ran.
class TFakePreviewer : public TPreviewerBase {
 public:
  // Atomic because Paint writes these on the thread the dispatcher runs it on.
  std::atomic<int> Paints{0};
  std::atomic<uint32_t> PaintedOn{0};
  std::string Caption;
  int Width = 0;

 protected:
  // Records the frame's width and its PTS as a caption, so the test can see what reached the
  // paint.
  void Paint() override {
    ++Paints;
    PaintedOn = CurrentThreadID();
    Caption = DurationToStr(PTS());
    Width = Bitmap()->Width();
  }
};

TEST(Previewer, PaintsOnTheMainThreadUntilClosed) {
  THeadlessDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  TFakePreviewer previewer;
  TBitmap frame(320, 240, 24);
  std::atomic<int> result{-1};
  std::thread worker([&] { result = previewer.PaintFrame(frame, 1, 3723000000LL) ? 1 : 0; });
  // The worker blocks in PaintFrame until the main thread pumps the dispatcher, so the pump must
  // run before the join.
  EXPECT_TRUE(dispatcher.PumpUntil([&] { return result.load() != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(previewer.Paints, 1);
  EXPECT_EQ(previewer.PaintedOn, CurrentThreadID());
  EXPECT_EQ(previewer.Caption, "01:02:03.005");
  EXPECT_EQ(previewer.Width, 320);

  previewer.Close();  // the user closed the window
  result = -1;
  // Once closed, PaintFrame returns false and never reaches the main thread, so joining without
  // pumping cannot hang.
  std::thread again([&] { result = previewer.PaintFrame(frame, 2, 0) ? 1 : 0; });
  again.join();  // returns without waiting for the main thread
  SetMainThreadDispatcher(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(previewer.Paints, 1);
}

TEST(Previewer, FactoryIsOptional) {
  // With no factory set, CreatePreviewer gives null, and clearing the factory brings that back.
  EXPECT_EQ(CreatePreviewer(), nullptr);
  SetPreviewerFactory([] { return std::make_unique<TFakePreviewer>(); });
  auto made = CreatePreviewer();
  SetPreviewerFactory(nullptr);
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(CreatePreviewer(), nullptr);
}

}  // namespace
