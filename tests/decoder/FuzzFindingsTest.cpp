// Damaged files the decoder's fuzz target found faults with, kept byte for byte under data/.
// They are opened and decoded the way the target does; the sanitizer build of the suite turns
// a memory error or undefined behaviour on them into a failure.
#include <ostream>
#include <vector>

#include "DecoderTestUtil.h"
#include "runtime/Bitmap.h"

namespace {

struct TFindingCase {
  const char* File;
  bool HasVideo;
  bool HasAudio;
};
void PrintTo(const TFindingCase& A, std::ostream* AOut) {
  *AOut << A.File;
}

class FuzzFindingTest : public DecoderTest, public ::testing::WithParamInterface<TFindingCase> {};

TEST_P(FuzzFindingTest, DecodesToTheEndWithoutEmptyBlocks) {
  const TFindingCase& C = GetParam();
  const std::string Path = std::string(PLUMERIA_DECODER_TEST_DATA) + "/" + C.File;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path)) << D.LastErrMsg();
  EXPECT_EQ(D.VideoStreamCount() > 0, C.HasVideo);
  ASSERT_EQ(D.AudioStreamCount() > 0, C.HasAudio);
  if (C.HasAudio) {
    // Every block handed out holds audio; frames without samples are skipped, not returned.
    int Blocks = 0;
    for (; Blocks < 10000 && D.DecodeAudio(); ++Blocks) {
      ASSERT_GT(D.WaveInfo().Size, 0);
      ASSERT_NE(D.WaveInfo().Buffer, nullptr);
    }
    EXPECT_LT(Blocks, 10000);
    EXPECT_TRUE(D.Eof());
  }
  if (C.HasVideo) {
    TFFDecoder V;
    ASSERT_TRUE(V.LoadFile(Path)) << V.LastErrMsg();
    TBitmap Bitmap;
    int Pictures = 0;
    for (; Pictures < 10000 && V.Decode(); ++Pictures) V.CopyToBitmap(Bitmap);
    EXPECT_LT(Pictures, 10000);
    EXPECT_TRUE(V.Eof());
  }
}

// empty-audio-frame.nut: a tiny NUT clip with bytes inserted; its audio decodes to frames
// without samples, whose data pointer is null.
INSTANTIATE_TEST_SUITE_P(Findings, FuzzFindingTest,
                         ::testing::Values(TFindingCase{"empty-audio-frame.nut", true, true}));

}  // namespace
