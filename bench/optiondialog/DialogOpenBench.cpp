// Measures what the user waits for when a file is added: from the click that confirms the file
// to the options dialog on screen (reset of the view, probe, first picture, information text,
// window shown and its picture painted), the time one slider step takes, and on a source with
// key frames 10 s apart the slider's jumps: a drag (the key frame's picture), its release (the
// exact picture, decoded on from that key frame) and a jump without a drag (exact at once).
//
//   optiondialog_bench [runs] [file] [long-gop-file]
//
// Without files it generates a 10 s 1080p clip (H.264 when libx264 is there, else MPEG-4, with
// AAC audio) and a 20 s one with key frames at 0 and 10 s in the fixture cache. Runs on the
// platform QT_QPA_PLATFORM names (offscreen when unset). Prints medians and extremes in
// milliseconds, and the seeks the slider steps needed.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DialogWidgets.h"
#include "OptionFrm.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "localization/Locale.h"

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point ABegin) {
  return std::chrono::duration<double, std::milli>(TClock::now() - ABegin).count();
}

// Counts the paints of the picture area, so a run ends when the picture is on screen.
struct TPaintCounter : QObject {
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

class TCountingDecoder : public TFFDecoder {
 public:
  int Seeks = 0;
  bool Seek(int64_t APTS, TSeekFlags AFlags = {}) override {
    ++Seeks;
    return TFFDecoder::Seek(APTS, AFlags);
  }
};

void WaitForPaint(TPaintCounter& ACounter, int ABefore) {
  while (ACounter.Paints == ABefore) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TStats {
  std::vector<double> Values;
  void Print(const char* AName) {
    std::sort(Values.begin(), Values.end());
    std::printf("%s: median %.1f ms, fastest %.1f ms, slowest %.1f ms over %zu runs\n", AName,
                Values[Values.size() / 2], Values.front(), Values.back(), Values.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  SelectLocale(0);
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string Path;
  std::string What;
  if (argc > 2) {
    Path = What = argv[2];
  } else {
    MediaFixtures::TClipSpec Spec;
    Spec.Container = "mp4";
    Spec.VideoCodec = MediaFixtures::HasEncoder("libx264") ? "libx264" : "mpeg4";
    Spec.Width = 1920;
    Spec.Height = 1080;
    Spec.Seconds = 10;
    Spec.GopSize = 50;
    Spec.VideoSource = "testsrc2";
    Path = MediaFixtures::CachedClip(Spec);
    What = "generated 10 s 1080p " + Spec.VideoCodec + " MP4 with AAC";
  }
  std::printf("%s, platform %s\n", What.c_str(), qPrintable(QApplication::platformName()));

  TCountingDecoder Decoder;
  if (!Decoder.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", Decoder.LastErrMsg().c_str());
    return 1;
  }
  // The program's main window is on screen before the first file is added: the toolkit's fonts
  // and style are loaded by then.
  QMainWindow Main;
  Main.setCentralWidget(new QLabel("Plumeria"));
  Main.resize(800, 600);
  Main.show();
  {
    TPaintCounter MainPaints;
    Main.centralWidget()->installEventFilter(&MainPaints);
    WaitForPaint(MainPaints, 0);
    Main.centralWidget()->removeEventFilter(&MainPaints);
  }

  TPaintCounter Counter;
  std::unique_ptr<TfrmOption> Dialog;
  double Creation = 0;
  std::array<double, 3> FirstParts{};
  TStats First, Open, Step, Probe, Picture, Shown;
  int StepSeeks = 0;
  for (int I = 0; I < Runs; ++I) {
    const auto Begin = TClock::now();
    // The first file of a run also creates the dialog.
    if (!Dialog) {
      Dialog = std::make_unique<TfrmOption>(&Main);
      Creation = Ms(Begin);
      Dialog->Image1->installEventFilter(&Counter);
    }
    Dialog->ClearFrameView(true);
    const auto ProbeBegin = TClock::now();
    if (!Decoder.LoadFile(Path)) {
      std::fprintf(stderr, "failed: %s\n", Decoder.LastErrMsg().c_str());
      return 1;
    }
    Probe.Values.push_back(Ms(ProbeBegin));
    const int Before = Counter.Paints;
    const auto SetBegin = TClock::now();
    Dialog->SetDecoder(&Decoder);
    Picture.Values.push_back(Ms(SetBegin));
    const auto ShowBegin = TClock::now();
    Dialog->show();
    WaitForPaint(Counter, Before);
    Shown.Values.push_back(Ms(ShowBegin));
    (I == 0 ? First : Open).Values.push_back(Ms(Begin));
    if (I == 0) FirstParts = {Probe.Values.back(), Picture.Values.back(), Shown.Values.back()};

    // Ten single steps forward, as a drag by one position or the arrow key gives them.
    Decoder.Seeks = 0;
    for (int K = 0; K < 10; ++K) {
      const int Painted = Counter.Paints;
      const auto StepBegin = TClock::now();
      Dialog->TrackBar1->setValue(Dialog->TrackBar1->value() + 1);
      WaitForPaint(Counter, Painted);
      Step.Values.push_back(Ms(StepBegin));
    }
    StepSeeks += Decoder.Seeks;
    Dialog->hide();
    Decoder.CloseFile();
  }
  First.Print("first open (creates the dialog)");
  std::printf(
      "  of which creating the dialog %.1f ms, probe %.1f ms, Decoder setter %.1f ms, "
      "showing %.1f ms\n",
      Creation, FirstParts[0], FirstParts[1], FirstParts[2]);
  if (!Open.Values.empty()) Open.Print("later opens");
  Probe.Print("  probe (LoadFile)");
  Picture.Print("  first picture, information text, slider (Decoder setter)");
  Shown.Print("  window shown and painted");
  Step.Print("one slider step");
  std::printf("seeks during %zu single steps: %d\n", Step.Values.size(), StepSeeks);

  // Jumps on a source whose key frames lie 10 s apart.
  std::string LongGop;
  if (argc > 3) {
    LongGop = argv[3];
  } else {
    MediaFixtures::TClipSpec Spec;
    Spec.Container = "mp4";
    Spec.VideoCodec = MediaFixtures::HasEncoder("libx264") ? "libx264" : "mpeg4";
    Spec.Width = 1920;
    Spec.Height = 1080;
    Spec.Seconds = 20;
    Spec.GopSize = 250;
    Spec.VideoSource = "testsrc2";
    LongGop = MediaFixtures::CachedClip(Spec);
    std::printf("generated 20 s 1080p %s MP4 with key frames at 0 and 10 s\n",
                Spec.VideoCodec.c_str());
  }
  if (!Decoder.LoadFile(LongGop)) {
    std::fprintf(stderr, "failed: %s\n", Decoder.LastErrMsg().c_str());
    return 1;
  }
  Dialog->ClearFrameView(true);
  Dialog->SetDecoder(&Decoder);
  Dialog->show();
  TClipTrackBar* Slider = Dialog->TrackBar1;
  // Positions spread over both groups of pictures, each far from the one before.
  const int Max = Slider->maximum();
  TStats Drag, Release, Jump;
  for (int I = 0; I < Runs; ++I) {
    const int A = Max * (9 + (I * 7) % 80) / 100;
    const int B = (A + Max / 2) % Max;
    int Painted = Counter.Paints;
    auto T0 = TClock::now();
    Slider->setSliderDown(true);
    Slider->setValue(A);
    WaitForPaint(Counter, Painted);
    Drag.Values.push_back(Ms(T0));
    Painted = Counter.Paints;
    T0 = TClock::now();
    Slider->setSliderDown(false);  // emits the release
    WaitForPaint(Counter, Painted);
    Release.Values.push_back(Ms(T0));
    Painted = Counter.Paints;
    T0 = TClock::now();
    Slider->setValue(B);
    WaitForPaint(Counter, Painted);
    Jump.Values.push_back(Ms(T0));
  }
  Drag.Print("long key-frame interval: picture while dragging (key frame)");
  Release.Print("long key-frame interval: exact picture on release");
  Jump.Print("long key-frame interval: jump without dragging (exact)");
  Dialog->hide();
  return 0;
}
