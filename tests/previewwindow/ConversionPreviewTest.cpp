// Preview windows opened by real conversions: one per running task, the frame's size and time,
// closing one stops that task's preview, switching the preview off closes them all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <vector>

#include "QtWait.h"
#include "encoder/FFEncode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/qt/PreviewerForm.h"

using namespace MediaFixtures;

namespace {

// Records what the engine's PaintFrame calls returned.
class TRecordingPreviewer : public TQtPreviewer {
 public:
  // Keeps references to the test's vector and mutex, so both must stay alive for as long as the
  // engine uses this previewer.
  explicit TRecordingPreviewer(std::vector<bool>& AResults, std::mutex& ALock)
      : FResults(AResults), FLock(ALock) {}
  // Lets the Qt previewer do the painting first, then records its result under the lock. The
  // engine calls this from its worker while the test reads the vector on the main thread.
  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override {
    const bool result = TQtPreviewer::PaintFrame(ABitmap, AFrameNumber, APTS);
    std::lock_guard<std::mutex> guard(FLock);
    FResults.push_back(result);
    return result;
  }

 private:
  std::vector<bool>& FResults;
  std::mutex& FLock;
};

// Collects the top-level widgets that are preview forms and are shown. Hidden or closed forms are
// left out.
std::vector<TPreviewerForm*> VisibleForms() {
  std::vector<TPreviewerForm*> forms;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TPreviewerForm*>(w); form && form->isVisible())
      forms.push_back(form);
  return forms;
}

class ConversionPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatcher gives worker calls to the main thread a target. TearDown removes it last,
    // after the tasks have stopped.
    SetMainThreadDispatcher(&FDispatcher);
    ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
    // A TaskIndex of -1 sets Finished. Any other task that ends with an exception adds its message
    // to Failures.
    Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex == -1)
        Finished = true;
      else if (AInfo.Exception)
        Failures.push_back(AInfo.ExceptionMsg);
    };
  }
  void TearDown() override {
    // Stops any task still running before the tasks are cleared and the previewer factory is
    // unset.
    Encoder.Stop(true);
    Encoder.ClearTasks();
    SetPreviewerFactory(nullptr);
    SetMainThreadDispatcher(nullptr);
  }

  // A task converting a rate-emulated clip, so that the run lasts about ASeconds.
  void AddTask(double ASeconds, int AWidth, int AHeight) {
    TClipSpec spec;
    spec.Width = AWidth;
    spec.Height = AHeight;
    spec.Seconds = ASeconds;
    spec.AudioCodec = "mp2";
    // "-re" reads the input at its native rate, so the run lasts about as long as the clip. An
    // index of 0 or more means the task was added.
    const int index = Encoder.AddTask(CachedClip(spec), "-re", "");
    ASSERT_GE(index, 0) << Encoder.LastErrMsg();
    // The counter gives each output a distinct name: preview1.mkv, preview2.mkv and so on.
    const std::string out = TempPath("preview" + std::to_string(++FCounter) + ".mkv");
    ASSERT_GE(Encoder.SetOutput(index, out, "-c:v mpeg4 -threads 1 -c:a mp2 -f matroska", ""), 0)
        << Encoder.LastErrMsg();
  }

  TFFEncoder Encoder;
  bool Finished = false;
  std::vector<std::string> Failures;

 private:
  TQtMainThreadDispatcher FDispatcher;
  int FCounter = 0;
};

TEST_F(ConversionPreview, WindowHasTheFrameSizeAndTimeAndClosingEndsThatPreview) {
  std::vector<bool> results;
  std::mutex lock;
  SetPreviewerFactory([&] { return std::make_unique<TRecordingPreviewer>(results, lock); });
  Encoder.SetPreview(true);
  AddTask(3.0, 176, 144);
  Encoder.Start(1);

  // Waits up to 20 s for the first frame to open a window.
  ASSERT_TRUE(QtWaitUntil([] { return !VisibleForms().empty(); }, 20000));
  QPointer<TPreviewerForm> form = VisibleForms().front();
  EXPECT_EQ(form->size(), QSize(176, 144));
  // A caption of two-digit hours, minutes and seconds followed by three-digit milliseconds.
  const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$");
  EXPECT_TRUE(time.match(form->windowTitle()).hasMatch()) << form->windowTitle().toStdString();
  EXPECT_FALSE(form->grab().toImage().isNull());

  size_t paintedBeforeClose;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Counts the paints under the lock just before the close, so the later check can prove that at
    // least one call came after it.
    paintedBeforeClose = results.size();
  }
  form->close();
  ASSERT_TRUE(QtWaitUntil([&] { return Finished; }, 30000));
  EXPECT_TRUE(Failures.empty()) << Failures.front();

  // The next frame after the close was refused, and the task asked no more.
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GT(results.size(), paintedBeforeClose);
  EXPECT_FALSE(results.back());
  // Exactly one false: the frame right after the close was refused, and the task made no further
  // call.
  EXPECT_EQ(std::count(results.begin(), results.end(), false), 1);
  // The engine freed the previewer, which had the window destroyed on this thread.
  EXPECT_TRUE(QtWaitUntil([&] { return form.isNull(); }, 5000));
}

// Start(2) runs both tasks at once. The windows are matched to the tasks by their sizes, sorted by
// width, so the check does not depend on the order of the widget list.
TEST_F(ConversionPreview, SwitchingPreviewOffClosesEveryRunningTasksWindow) {
  InstallQtPreviewer();
  Encoder.SetPreview(true);
  AddTask(4.0, 160, 120);
  AddTask(4.0, 128, 96);
  Encoder.Start(2);

  ASSERT_TRUE(QtWaitUntil([] { return VisibleForms().size() == 2; }, 20000));
  std::vector<QPointer<TPreviewerForm>> forms;
  for (TPreviewerForm* f : VisibleForms()) forms.emplace_back(f);
  std::vector<QSize> sizes{forms[0]->size(), forms[1]->size()};
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, (std::vector<QSize>{QSize(128, 96), QSize(160, 120)}));

  Encoder.SetPreview(false);  // what unchecking "Preview" does
  // SetPreview(false) destroys both windows before it returns, so the QPointers are null without
  // running the event loop.
  EXPECT_TRUE(forms[0].isNull());
  EXPECT_TRUE(forms[1].isNull());
  ASSERT_TRUE(QtWaitUntil([&] { return Finished; }, 30000));
  EXPECT_TRUE(VisibleForms().empty());
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

}  // namespace
