// The task records and the task list: adding tasks, inputs and outputs, the guards and the
// queries, the settings that reach every task.
#include <gtest/gtest.h>

#include <sstream>

#include "EncoderTestUtil.h"
#include "runtime/Assert.h"

using namespace EncoderTest;
using namespace MediaFixtures;

// The default-constructed records checked here are also the records that queries hand back for a
// released task, which is how the released-task test recognises them by the 32 bit depth and the
// empty name.
TEST(TaskRecords, InitializedRecordsHoldTheInitialValues) {
  TOutputOptions out;
  EXPECT_EQ(out.VideoHookBitsPixel, 32);
  EXPECT_FALSE(out.AudioInputHook || out.AudioOutputHook || out.VideoInputHook ||
               out.VideoOutputHook || out.FrameInputHook || out.FrameOutputHook || out.Join);
  EXPECT_TRUE(out.FileName.empty() && out.Options.empty() && out.Presets.empty());
  EXPECT_EQ(out.Tag, 0);
  EXPECT_EQ(out.Data, nullptr);
  TInputOptions in;
  EXPECT_TRUE(in.FileName.empty() && in.Options.empty() && in.Presets.empty());
  EXPECT_EQ(in.Tag, 0);
  EXPECT_EQ(in.Data, nullptr);
}

using TaskList = EncoderFixture;

// AddTask keeps its own copy of the input record, so changing the caller's record afterwards must
// not reach InputOptions(0, 0). The record's FileName is stored as given, while the clip path
// argument is what actually gets opened.
TEST_F(TaskList, AddTaskStoresACopyOfTheRecordAndOpensTheArgument) {
  const std::string clip = ShortClip();
  TInputOptions record;
  record.FileName = "shown-name.mkv";
  record.Tag = 7;
  const int index = Encoder.AddTask(clip, record);
  ASSERT_EQ(index, 0) << Encoder.LastErrMsg();
  record.Tag = 8;  // the stored copy does not follow
  const TInputOptions stored = Encoder.InputOptions(0, 0);
  EXPECT_EQ(stored.FileName, "shown-name.mkv");
  EXPECT_EQ(stored.Tag, 7);
  ASSERT_EQ(Encoder.InputCount(0), 1);
  ASSERT_NE(Encoder.InputFiles(0, 0), nullptr);
  // The decoder describes the file that was opened, not the record's name.
  TFFDecoder* decoder = Encoder.Decoders(0, 0);
  ASSERT_NE(decoder, nullptr);
  // Comparing the decoder's handle with InputFiles(0, 0) shows that the decoder was built on the
  // context opened for input 0 of task 0.
  EXPECT_EQ(decoder->FileHandle(), Encoder.InputFiles(0, 0));
  EXPECT_EQ(decoder->VideoStreamCount(), 1);
  EXPECT_EQ(decoder->AudioStreamCount(), 1);
  // Each task points back to the encoder that created it through Parent.
  EXPECT_EQ(Encoder.FFmpegs(0)->Parent(), &Encoder);

  // Without a name in the record the argument's name is stored.
  const int second = Encoder.AddTask(clip, "", "");
  ASSERT_EQ(second, 1);
  EXPECT_EQ(Encoder.InputOptions(1, 0).FileName, clip);
}

// A failed AddTask must leave no slot behind: the count stays at 1, and the error text names the
// file that could not be opened.
TEST_F(TaskList, FailedAddTaskLeavesTheListUnchanged) {
  ASSERT_EQ(AddConversion(ShortClip()), 0);
  const std::string missing = TempPath("does-not-exist.mkv");
  EXPECT_LT(Encoder.AddTask(missing, "", ""), 0);
  EXPECT_EQ(Encoder.TasksCount(), 1);
  EXPECT_NE(Encoder.LastErrMsg().find("does-not-exist.mkv"), std::string::npos)
      << Encoder.LastErrMsg();

  // An invalid option is refused while HaltOnInvalidOption is on (the default); the setting is
  // copied into the task before the open step.
  EXPECT_LT(Encoder.AddTask(ShortClip(), "-no_such_option 1", ""), 0);
  EXPECT_EQ(Encoder.TasksCount(), 1);
  EXPECT_FALSE(Encoder.LastErrMsg().empty());
  // Once the encoder setting is off, the same bad option is accepted. The new task at index 1
  // reports false, which shows that the encoder's current value is copied into each task when it
  // is created.
  Encoder.SetHaltOnInvalidOption(false);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "-no_such_option 1", ""), 1) << Encoder.LastErrMsg();
  EXPECT_FALSE(Encoder.FFmpegs(1)->HaltOnInvalidOption());
}

// The stream form names its source "memory:", then the stream's address as a decimal intptr_t,
// then ":" and the given name. For example, address 4096 with the name payload gives
// memory:4096:payload. The content is not media, so the open fails and no task is kept.
TEST_F(TaskList, MemoryStreamFormNamesTheStreamAndItsData) {
  std::istringstream stream("not media");
  EXPECT_LT(Encoder.AddTask(&stream, "payload", "", ""), 0);
  const std::string expected =
      "memory:" + std::to_string(reinterpret_cast<intptr_t>(&stream)) + ":payload";
  EXPECT_NE(Encoder.LastErrMsg().find(expected), std::string::npos) << Encoder.LastErrMsg();
  EXPECT_EQ(Encoder.TasksCount(), 0);
}

// With the libraries unloaded, AddTask throws instead of returning a negative index, and the
// exception text is matched exactly. Reloading with an empty path restores adding, and the next
// task gets index 0 because the failed call added nothing.
TEST_F(TaskList, AddTaskWithoutLibrariesRaises) {
  Encoder.UnloadAVLib();
  try {
    Encoder.AddTask(ShortClip(), "", "");
    ADD_FAILURE() << "AddTask did not raise";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), "FFmpeg libraries not loaded.");
  }
  EXPECT_FALSE(Encoder.AVLibLoaded());
  ASSERT_TRUE(Encoder.LoadAVLib(""));
  EXPECT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
}

// Deleting a task object leaves a null entry at its index, so TasksCount still counts it. A null
// entry (3) and an index past the end (9 with four tasks) fail the same way: -1 and the same "had
// been released" text. Queries on them give -1, null, false or a default record.
TEST_F(TaskList, OperationsOnAReleasedTaskReportIt) {
  ASSERT_EQ(AddConversion(ShortClip()), 0);
  ASSERT_EQ(AddConversion(ShortClip()), 1);
  ASSERT_EQ(AddConversion(ShortClip()), 2);
  ASSERT_EQ(AddConversion(ShortClip()), 3);
  delete Encoder.FFmpegs(3);  // the slot stays, empty
  EXPECT_EQ(Encoder.TasksCount(), 4);
  EXPECT_EQ(Encoder.FFmpegs(3), nullptr);

  EXPECT_EQ(Encoder.SetOutput(3, OutputPath("released.mkv"), kOutputOptions, ""), -1);
  EXPECT_EQ(Encoder.LastErrMsg(), "The task #3 had been released.");
  EXPECT_EQ(Encoder.AddInput(3, ShortClip(), "", ""), -1);
  EXPECT_EQ(Encoder.LastErrMsg(), "The task #3 had been released.");
  EXPECT_EQ(Encoder.SetOutput(9, OutputPath("none.mkv"), kOutputOptions, ""), -1);
  EXPECT_EQ(Encoder.LastErrMsg(), "The task #9 had been released.");

  EXPECT_EQ(Encoder.InputCount(3), -1);
  EXPECT_EQ(Encoder.InputFiles(3, 0), nullptr);
  EXPECT_EQ(Encoder.OutputFiles(3, 0), nullptr);
  EXPECT_EQ(Encoder.Decoders(3, 0), nullptr);
  EXPECT_FALSE(Encoder.InitTask(3));
  const TOutputOptions none = Encoder.OutputOptions(3, 0);
  EXPECT_EQ(none.VideoHookBitsPixel, 32);
  EXPECT_TRUE(none.FileName.empty());
}

// Each input record's Tag (0, 1, 2) marks which task is which. After RemoveTask(0), later tasks
// shift down, so Tag 1 sits at index 0. Exchange(0, 1) then swaps the two entries, putting Tag 2
// at index 0, and GetTaskIndex follows each move.
TEST_F(TaskList, RemoveTaskAndExchangeKeepIndexesAligned) {
  std::vector<TFFmpeg*> tasks;
  for (int i = 0; i < 3; i++) {
    TInputOptions r;
    r.Tag = i;
    ASSERT_EQ(Encoder.AddTask(ShortClip(), r), i) << Encoder.LastErrMsg();
    tasks.push_back(Encoder.FFmpegs(i));
  }
  Encoder.RemoveTask(0);
  ASSERT_EQ(Encoder.TasksCount(), 2);
  EXPECT_EQ(Encoder.FFmpegs(0), tasks[1]);
  EXPECT_EQ(Encoder.FFmpegs(1), tasks[2]);
  EXPECT_EQ(Encoder.GetTaskIndex(tasks[2]), 1);
  EXPECT_EQ(Encoder.InputOptions(0, 0).Tag, 1);

  Encoder.Exchange(0, 1);
  EXPECT_EQ(Encoder.FFmpegs(0), tasks[2]);
  EXPECT_EQ(Encoder.GetTaskIndex(tasks[1]), 1);
  EXPECT_EQ(Encoder.InputOptions(0, 0).Tag, 2);
  EXPECT_EQ(Encoder.GetTaskIndex(nullptr), -1);
}

TEST_F(TaskList, SecondInputAndOutputRecords) {
  const int index = Encoder.AddTask(ShortClip(), "", "");
  ASSERT_EQ(index, 0);
  TInputOptions second;
  second.Tag = 2;
  // AddInput returns the new input's index within the task: 1, since the task's first input is 0.
  EXPECT_EQ(Encoder.AddInput(0, ShortClip(), second), 1) << Encoder.LastErrMsg();
  EXPECT_EQ(Encoder.InputCount(0), 2);
  EXPECT_EQ(Encoder.InputOptions(0, 1).Tag, 2);
  EXPECT_EQ(Encoder.Decoders(0, 1)->FileHandle(), Encoder.InputFiles(0, 1));
  // The file index must be below the input count.
  EXPECT_THROW(Encoder.Decoders(0, 2), TAssertionFailed);

  // A failed input resets its slot and keeps the task.
  TInputOptions bad;
  bad.Tag = 3;
  EXPECT_LT(Encoder.AddInput(0, TempPath("missing-input.mkv"), bad), 0);
  EXPECT_EQ(Encoder.InputCount(0), 2);
  // The failed input's slot at index 2 reads back as a default record, with Tag 0 rather than 3,
  // while the count stays at 2.
  EXPECT_EQ(Encoder.InputOptions(0, 2).Tag, 0);

  // A failed output resets its slot; the task stays listed.
  TOutputOptions badOut;
  badOut.Tag = 5;
  badOut.Options = "-c:v no_such_encoder";
  // An unknown encoder name makes SetOutput fail. Output record 0 then reads back as a default
  // record, with Tag 0 rather than 5.
  EXPECT_LT(Encoder.SetOutput(0, OutputPath("bad.mkv"), badOut), 0);
  // A raised error comes after the task's own last error (here the option layer kept the same
  // text).
  EXPECT_EQ(Encoder.LastErrMsg(),
            "Unknown encoder \"no_such_encoder\"\r\nUnknown encoder \"no_such_encoder\"");
  EXPECT_EQ(Encoder.OutputOptions(0, 0).Tag, 0);
  EXPECT_EQ(Encoder.TasksCount(), 1);

  TOutputOptions good;
  good.Options = kOutputOptions;
  good.Tag = 6;
  // After the failure, a later SetOutput on the same task still lands on output index 0. It stores
  // the record with the target path as its FileName.
  EXPECT_EQ(Encoder.SetOutput(0, OutputPath("good.mkv"), good), 0) << Encoder.LastErrMsg();
  EXPECT_EQ(Encoder.OutputOptions(0, 0).Tag, 6);
  EXPECT_EQ(Encoder.OutputOptions(0, 0).FileName, OutputPath("good.mkv"));
  EXPECT_NE(Encoder.OutputFiles(0, 0), nullptr);
}

// The text form turns the markers into record switches in any case; the option text reaches the
// parser with the markers in the case of its table.
struct THookMarkerCase {
  // Marker text appended to the output options.
  const char* Options;
  // The bool member of TOutputOptions that this marker must turn on, read back through .* in the
  // test.
  bool TOutputOptions::*Switch;
};

class HookMarkers : public EncoderFixture, public ::testing::WithParamInterface<THookMarkerCase> {};

TEST_P(HookMarkers, TextFormSetsTheSwitchAndTheParserAcceptsIt) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  const std::string options = std::string(kOutputOptions) + " " + GetParam().Options;
  ASSERT_EQ(Encoder.SetOutput(0, OutputPath("marker.mkv"), options, ""), 0) << Encoder.LastErrMsg();
  const TOutputOptions stored = Encoder.OutputOptions(0, 0);
  EXPECT_TRUE(stored.*(GetParam().Switch));
  EXPECT_EQ(stored.Options, options);  // the record keeps the caller's text
}

// The seven markers use lower, upper and mixed case, so each switch is shown to match regardless
// of case.
INSTANTIATE_TEST_SUITE_P(
    Encoder, HookMarkers,
    ::testing::Values(THookMarkerCase{"-audioinputhook", &TOutputOptions::AudioInputHook},
                      THookMarkerCase{"-AUDIOOUTPUTHOOK", &TOutputOptions::AudioOutputHook},
                      THookMarkerCase{"-VideoInputhook", &TOutputOptions::VideoInputHook},
                      THookMarkerCase{"-videooutputhook", &TOutputOptions::VideoOutputHook},
                      THookMarkerCase{"-frameinputhook", &TOutputOptions::FrameInputHook},
                      THookMarkerCase{"-FrameOutputHook", &TOutputOptions::FrameOutputHook},
                      THookMarkerCase{"-JOIN", &TOutputOptions::Join}));

// Here the marker is only part of a metadata value, not a standalone option word, so no switch is
// set and the text stays part of the title.
TEST_F(TaskList, MarkerInsideAnotherWordIsNotASwitch) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  const std::string options = std::string(kOutputOptions) + " -metadata title=-videoinputhook";
  ASSERT_EQ(Encoder.SetOutput(0, OutputPath("title.mkv"), options, ""), 0) << Encoder.LastErrMsg();
  EXPECT_FALSE(Encoder.OutputOptions(0, 0).VideoInputHook);
}

// A progress interval of 5 is stored as 10. Each task's ReportInterval is 1000 times the encoder's
// value (10 becomes 10000), and a preview interval of 250 becomes 250000. Timeouts are copied
// unchanged.
TEST_F(TaskList, IntervalsAndTimeoutsReachEveryTask) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  Encoder.SetProgressInterval(5);
  EXPECT_EQ(Encoder.ProgressInterval(), 10);
  EXPECT_EQ(Encoder.FFmpegs(0)->ReportInterval(), 10000);
  Encoder.SetPreviewInterval(250);
  EXPECT_EQ(Encoder.PreviewInterval(), 250);
  EXPECT_EQ(Encoder.FFmpegs(0)->PreviewInterval(), 250000);
  Encoder.SetReadTimeout(1234);
  Encoder.SetWriteTimeout(4321);
  EXPECT_EQ(Encoder.FFmpegs(0)->FReadTimeout, 1234);
  EXPECT_EQ(Encoder.FFmpegs(0)->FWriteTimeout, 4321);
  // A new task takes the stored values.
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);
  EXPECT_EQ(Encoder.FFmpegs(1)->ReportInterval(), 10000);
  EXPECT_EQ(Encoder.FFmpegs(1)->PreviewInterval(), 250000);
  EXPECT_EQ(Encoder.FFmpegs(1)->FReadTimeout, 1234);

  // SetPreviewBitmap sets or clears the phBitmap bit in an existing task's PostHooks mask.
  // SetPreview is switched on before task 2 is added, showing that a new task also picks up the
  // phPreview bit.
  Encoder.SetPreviewBitmap(true);
  EXPECT_TRUE(Encoder.FFmpegs(0)->PostHooks() & PostHookBit(phBitmap));
  Encoder.SetPreviewBitmap(false);
  EXPECT_FALSE(Encoder.FFmpegs(0)->PostHooks() & PostHookBit(phBitmap));
  Encoder.SetPreview(true);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 2);
  EXPECT_TRUE(Encoder.FFmpegs(2)->PostHooks() & PostHookBit(phPreview));
}

// OnBeforeFindStreamInfo fires inside AddTask on the calling thread. Its sender is already the
// task stored at index 0, and its context is the format context later returned by InputFiles(0,
// 0).
TEST_F(TaskList, ProbeEventHasTheTaskAsSender) {
  TFFmpeg* sender = nullptr;
  AVFormatContext* context = nullptr;
  uint32_t thread = 0;
  Encoder.OnBeforeFindStreamInfo = [&](TFFmpeg* ASender, AVFormatContext* AContext) {
    sender = ASender;
    context = AContext;
    thread = CurrentThreadID();
  };
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  EXPECT_EQ(sender, Encoder.FFmpegs(0));
  EXPECT_EQ(context, Encoder.InputFiles(0, 0));
  EXPECT_EQ(thread, CurrentThreadID());
}

// SendFilterCommand on a missing task (5) returns false. Task 0 is set up with InitTask before
// commands are sent to it, and QueueFilterCommand's last argument gives when the queued command
// applies.
TEST_F(TaskList, FilterCommandsNeedATaskAndSetItUp) {
  // Video only: a command reaches every graph, and the audio graph has no hue filter.
  ASSERT_EQ(AddConversion(ShortClip(), "", "-c:v mpeg4 -an -vf hue=s=1 -f matroska"), 0);
  EXPECT_FALSE(Encoder.SendFilterCommand(5, "hue", "s", "0", 0));
  EXPECT_TRUE(Encoder.InitTask(0)) << Encoder.LastErrMsg();
  EXPECT_TRUE(Encoder.SendFilterCommand(0, "hue", "s", "0", 0)) << Encoder.LastErrMsg();
  EXPECT_TRUE(Encoder.QueueFilterCommand(0, "hue", "s", "1", 0, 0.2)) << Encoder.LastErrMsg();
}
