#include "DesktopApp.h"

#include <QDBusConnection>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "AppIdentity.h"
#include "LaunchArgs.h"
#include "SessionInstance.h"
#include "localization/FormLocal.h"
#include "localization/Locale.h"
#include "options/OptionDialog.h"
#include "options/dialog/OptionFrm.h"
#include "runtime/qt/PreviewerForm.h"
#include "runtime/qt/QtMainThread.h"

TDesktopApplication::TDesktopApplication(int& argc, char** argv) {
  FApp = std::make_unique<QApplication>(argc, argv);
  // Qt has set the C library's locale from the environment; the media libraries and the
  // option layer read and write numbers with the C library and expect a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("Plumeria"));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
  FDispatcher = std::make_unique<TQtMainThreadDispatcher>();
  SetMainThreadDispatcher(FDispatcher.get());
  // The user's language as Qt reports the locale, the application title, the windows.
  TFormlocal::InstallLocaleHook();
  // Every task with preview on gets its own window.
  InstallQtPreviewer();
}

TDesktopApplication::~TDesktopApplication() {
  OnLocaleApplied = nullptr;
  SetApplicationTitle = nullptr;
  UserLanguageID = nullptr;
  SetPreviewerFactory(nullptr);
  SetMainThreadDispatcher(nullptr);
  FDispatcher.reset();
  FApp.reset();
}

TConverterServices TDesktopApplication::ProgramServices() {
  TConverterServices services;
  services.DialogFactory = CreateOptionDialog;
  return services;
}

namespace {

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string("/") : folder.string();
}

// Prints what --help, --version or a wrong argument ask for; -1 when the program is to run.
int AnswerWithoutWindow(const TLaunchRequest& ARequest) {
  switch (ARequest.Kind) {
    case TLaunchRequest::lkVersion:
      std::fputs(LaunchVersionText().c_str(), stdout);
      return 0;
    case TLaunchRequest::lkHelp:
      std::fputs(LaunchUsageText().c_str(), stdout);
      return 0;
    case TLaunchRequest::lkError:
      std::fprintf(stderr, "plumeria: %s\n", ARequest.Error.c_str());
      return 2;
    case TLaunchRequest::lkRun:
      break;
  }
  return -1;
}

void BringToFront(QWidget& AWindow) {
  AWindow.setWindowState(AWindow.windowState() & ~Qt::WindowMinimized);
  AWindow.show();
  AWindow.raise();
  AWindow.activateWindow();
}

}  // namespace

int RunDesktopProgram(int argc, char** argv, const std::function<void(TfrmConverter&)>& AOnShown) {
  // --version and --help need no display: answer them before Qt looks for one. Anything else
  // is read again once Qt has taken its own options (-platform, -style, ...).
  const std::string here = CurrentFolder();
  {
    const TLaunchRequest early =
        ParseLaunchArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), here);
    if (early.Kind == TLaunchRequest::lkVersion || early.Kind == TLaunchRequest::lkHelp)
      return AnswerWithoutWindow(early);
  }
  TDesktopApplication application(argc, argv);
  std::vector<std::string> args;
  const QStringList qtArgs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());
  const TLaunchRequest request = ParseLaunchArguments(args, here);
  if (const int answer = AnswerWithoutWindow(request); answer >= 0) return answer;
  QStringList paths;
  for (const std::string& path : request.Paths) paths << QString::fromStdString(path);

  // One window per session: a program that already runs takes the files.
  TSessionInstance instance(QDBusConnection::sessionBus());
  if (!instance.Claim()) {
    QString why;
    if (TSessionInstance::HandOver(QDBusConnection::sessionBus(), paths, &why)) return 0;
    if (QDBusConnection::sessionBus().isConnected())
      std::fprintf(stderr,
                   "plumeria: the running program did not take the files (%s); "
                   "opening a window of its own\n",
                   why.toLocal8Bit().constData());
  }
  int result;
  {
    TfrmConverter window(TDesktopApplication::ProgramServices());
    instance.OnActivate = [&window] { BringToFront(window); };
    instance.OnOpen = [&window](const QStringList& APaths) { window.AddPathsAsDrop(APaths); };
    window.show();
    // After the first show, which translates the window and its dialog texts.
    if (!paths.isEmpty())
      QTimer::singleShot(0, &window, [&window, paths] { window.AddPathsAsDrop(paths); });
    if (AOnShown) QTimer::singleShot(0, &window, [&window, &AOnShown] { AOnShown(window); });
    result = application.App().exec();
    instance.OnActivate = nullptr;
    instance.OnOpen = nullptr;
  }
  return result;
}
