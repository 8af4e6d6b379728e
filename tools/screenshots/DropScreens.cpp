// Drops three generated clips on the program's main window, waits until the options dialog is
// on screen, grabs the dialog's part of the screen with ImageMagick's "import" into the file
// named on the command line, then cancels every dialog and closes. The language follows the
// environment, as in the program.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "OptionFrm.h"
#include "app/DesktopApp.h"
#include "fixtures/MediaFixtures.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [FORMAT-INDEX [root]]\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  // A format to choose on the dialog before the picture, as a user clicks it.
  const QString format = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  // "root": the whole screen, to see how the dialog sits on a small one.
  const bool wholeScreen = argc > 3 && QString::fromLocal8Bit(argv[3]) == "root";
  QTemporaryDir folder;
  MediaFixtures::TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 640;
  spec.Height = 360;
  spec.Seconds = 4.0;
  spec.AudioCodec = "mp2";
  // A film's tracks, so that the track lists have something to offer.
  spec.AudioStreams = 2;
  spec.AudioLanguages = {"eng", "fra"};
  spec.Subtitles = {{"subrip", "eng", {{500, 1500, "Hello"}}}};
  QStringList files;
  for (const char* name : {"holiday.mkv", "interview.mkv", "concert.mkv"})
    files << QString::fromStdString(
        MediaFixtures::CachedClipCopy(spec, folder.path().toStdString(), name));

  bool grabbed = false;
  // The output picture is no file for the program to add.
  int result = RunDesktopProgram(1, argv, [&](TfrmConverter& AWindow) {
    // Once the first dialog has been painted: grab it, then cancel it and every later one.
    auto* driver = new QTimer(&AWindow);
    QObject::connect(driver, &QTimer::timeout, [&, driver] {
      auto* dialog = qobject_cast<TfrmOption*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (!grabbed && !format.isEmpty()) {
        if (auto* button = dialog->findChild<QAbstractButton*>("grpFormats_" + format);
            button && !button->isChecked()) {
          button->click();
          return;  // grabbed at the next tick, once painted
        }
      }
      if (!grabbed) {
        const QRect r = dialog->frameGeometry();
        QStringList arguments{"-window", "root"};
        if (!wholeScreen)
          arguments << "-crop"
                    << QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y())
                    << "+repage";
        grabbed = QProcess::execute("import", arguments << output) == 0;
      }
      dialog->reject();
      driver->setInterval(20);
    });
    driver->start(1500);
    AWindow.FilesDropped(files);
    driver->stop();
    AWindow.close();
  });
  if (!grabbed) std::fprintf(stderr, "the dialog was not grabbed\n");
  return grabbed ? result : 1;
}
