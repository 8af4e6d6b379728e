// Holds the main window in the middle of a run for the README's screenshots (scripts/screenshots):
// three generated clips, two converted at once and paused part-way, then prints the window's
// place on the screen and stays open for a while.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cstdio>

#include "WindowTestUtil.h"
#include "app/DesktopApp.h"
#include "fixtures/MediaFixtures.h"
#include "main_window/JobListModel.h"
#include "options/OptionDialog.h"

using WindowTest::WaitFor;

namespace {

int Percent(TfrmConverter& AWindow, int ARow) {
  return static_cast<int>(AWindow.Jobs()->index(ARow, jcProgress).data(jrValue).toDouble() * 100);
}

}  // namespace

int main(int argc, char** argv) {
  TDesktopApplication application(argc, argv);
  const bool tooltip = argc > 1 && QString(argv[1]) == "--tooltip";
  const QString work = QString::fromStdString(MediaFixtures::TempDir()) + "/window-shots";
  QDir().mkpath(work + "/out");

  TConverterServices services = TDesktopApplication::ProgramServices();
  services.DialogFactory = [work](QWidget*) -> std::unique_ptr<IOptionDialog> {
    auto dialog = std::make_unique<TPlainOptionDialog>();
    dialog->OnShowModal = [work](TOptionModel& AModel) {
      AModel.edtOutPath = (work + "/out/").toStdString();
      AModel.chkOverwrite = true;
      return true;
    };
    return dialog;
  };
  TfrmConverter window(std::move(services));
  window.show();

  QStringList files;
  for (const char* name : {"holiday.mkv", "interview.mkv", "concert.mkv"}) {
    MediaFixtures::TClipSpec spec;
    spec.Width = 640;
    spec.Height = 360;
    spec.Seconds = 40;
    spec.AudioCodec = "mp2";
    const QString target = work + "/" + name;
    QFile::remove(target);
    QFile::copy(QString::fromStdString(MediaFixtures::CachedClip(spec)), target);
    files << target;
  }
  window.FilesDropped(files);
  window.edtTasksCount->setCurrentText("2");
  // The preview windows would cover the list.
  window.chkPreview->click();
  window.btnStart->click();
  WaitFor([&] { return Percent(window, 0) >= 40 && Percent(window, 1) >= 25; }, 120000);
  window.btnPause->click();
  window.lvFiles->selectRow(0);
  WaitFor([] { return false; }, 1200);  // the status line's next tick
  if (tooltip) {
    const QRect cell = window.lvFiles->visualRect(window.Jobs()->index(0, jcOutput));
    QToolTip::showText(window.lvFiles->viewport()->mapToGlobal(cell.center()),
                       window.Jobs()->ToolTip(0), window.lvFiles->viewport(), {}, 60000);
  }
  // In the screen's pixels, for cropping the screenshot.
  const qreal scale = window.devicePixelRatio();
  QRect frame = window.frameGeometry();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) frame |= widget->geometry();
  std::printf("READY %dx%d+%d+%d\n", qRound(frame.width() * scale), qRound(frame.height() * scale),
              qRound(frame.x() * scale), qRound(frame.y() * scale));
  std::fflush(stdout);
  QTimer::singleShot(20000, &window, [&] {
    window.btnStop->click();
    window.close();
  });
  return application.App().exec();
}
