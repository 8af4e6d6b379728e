// Opening and releasing many tasks: every record and library object is freed (the ASan build
// turns a leak into a failure of this executable).
#include <filesystem>

#include "OptLayerFixture.h"

namespace {

using TaskLoopTest = OptLayerTest;

// Twelve rounds run each of the four cases of round % 4 three times. Each round has its own engine
// and options context, so any record left behind by any path fails the ASan build.
TEST_F(TaskLoopTest, OpenConfigureAndReleaseManyTasks) {
  const std::string clip = Mp4Clip();
  const std::string small = Clip("mkv", 160, 120, 1);
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    TOptLayerEngine task;
    task.BuildOptionDef();
    TFileOptionsContext ctx;
    // Resets the options context before each open and releases it afterwards, so no option of one
    // file carries into the next. Returns the engine's result, which here is the new input's
    // index: 0, then 1.
    auto open_in = [&](const std::string& AFile, const std::string& AOptions) {
      task.ResetFileOptions(&ctx);
      const int r = task.OpenInputFile(&ctx, AOptions, AFile, "");
      task.ReleaseFileOptions(&ctx);
      return r;
    };
    // Maps an FFmpegException to -2, which keeps a fatal error apart from the -1 of an ordinary
    // failure. The context is released on both paths.
    auto open_out = [&](const std::string& AFile, const std::string& AOptions, bool AJoin) {
      task.ResetFileOptions(&ctx);
      int r = -1;
      try {
        r = task.OpenOutputFile(&ctx, AOptions, AJoin, AFile, "crf=20");
      } catch (const FFmpegException&) {
        r = -2;
      }
      task.ReleaseFileOptions(&ctx);
      return r;
    };

    ASSERT_EQ(open_in(clip, "-ss 0.2 -c:v mpeg4"), 0) << task.FLastErrMsg;
    ASSERT_EQ(open_in(small, ""), 1) << task.FLastErrMsg;
    switch (round % 4) {
      case 0:
        ASSERT_EQ(open_out(OutPath("loop0.mkv"),
                           "-filter_complex \"[0:v][1:v]overlay[v]\" -map [v] -map 0:a:1 -c:a mp2 "
                           "-bsf:v null -metadata title=Loop -attach " +
                               clip,
                           false),
                  0)
            << task.FLastErrMsg;
        break;
      case 1:
        ASSERT_EQ(open_out(OutPath("loop1.mkv"), "-c:v mpeg4 -vf hflip -map_channel 0.1.0 -c:a mp2",
                           true),
                  0)
            << task.FLastErrMsg;
        ASSERT_TRUE(task.FJoinMode);
        break;
      case 2:
        // A failure after the file was opened, a fatal one, then a good open.
        ASSERT_EQ(open_out(OutPath("loop2.mkv"), "-metadata:c:9 a=b", false), -1);
        // An unknown encoder name makes the open throw, which shows up as -2.
        ASSERT_EQ(open_out(OutPath("loop2.mkv"), "-c:v nosuch", false), -2);
        ASSERT_EQ(open_out(OutPath("loop2.ts"), "-target pal-dvd -program st=0", false), 0)
            << task.FLastErrMsg;
        // Removing the output and then the last input leaves the first input only, so the counts
        // are 0 and 1.
        task.RemoveLastOutputFile();
        ASSERT_EQ(task.Fnb_output_files, 0);
        task.RemoveLastInputFile();
        ASSERT_EQ(task.Fnb_input_files, 1);
        break;
      case 3:
        ASSERT_EQ(open_out(OutPath("loop3.mkv"), "-c copy -map 0", false), 0) << task.FLastErrMsg;
        // The second output of the round gets index 1 and is removed again at once.
        ASSERT_EQ(open_out(OutPath("loop3.mp4"), "-c:v mpeg4 -c:a aac -t 0.5", false), 1)
            << task.FLastErrMsg;
        task.RemoveLastOutputFile();
        break;
    }
    // The engine builds and configures the simple graphs of the encoded streams.
    for (int i = 0; i < task.Fnb_output_streams; i++) {
      TOutputStream* ost = task.Foutput_streams[i];
      const AVMediaType type = ost->st->codecpar->codec_type;
      // Skips copied streams, streams already fed by a complex graph (ost->filter set), and
      // streams with no source input (source_index below 0).
      if (!ost->encoding_needed || ost->filter || ost->source_index < 0) continue;
      if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
      TFilterGraph* fg = task.NewSimpleFilterGraph(task.Finput_streams[ost->source_index], ost);
      EXPECT_EQ(task.ConfigureFilterGraph(fg), 0);
      // A second configuration of the same graph must also succeed.
      EXPECT_EQ(task.ConfigureFilterGraph(fg), 0);  // reconfiguration frees the old graph
    }
  }
  // None of the six output paths may remain on disk after the loop, including those that were
  // opened and then failed or removed.
  for (const char* name :
       {"loop0.mkv", "loop1.mkv", "loop2.mkv", "loop2.ts", "loop3.mkv", "loop3.mp4"})
    EXPECT_FALSE(std::filesystem::exists(OutPath(name))) << name;
}

}  // namespace
