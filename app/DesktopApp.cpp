#include "DesktopApp.h"

#include <QTimer>
#include <clocale>

#include "QtMainThread.h"
#include "localization/FormLocal.h"
#include "localization/Locale.h"
#include "options/dialog/OptionFrm.h"
#include "runtime/qt/PreviewerForm.h"

TDesktopApplication::TDesktopApplication(int& argc, char** argv) {
  FApp = std::make_unique<QApplication>(argc, argv);
  // Qt has set the C library's locale from the environment; the media libraries and the
  // option layer read and write numbers with the C library and expect a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("Plumeria"));
  QGuiApplication::setDesktopFileName(QStringLiteral("plumeria"));
  FDispatcher = std::make_unique<TQtMainThreadDispatcher>();
  SetMainThreadDispatcher(FDispatcher.get());
  // The language from Qt's view of the locale, and the windows' translation.
  TFormlocal::InstallLocaleHook();
  InstallQtPreviewer();
}

TDesktopApplication::~TDesktopApplication() {
  OnLocaleApplied = nullptr;
  SetApplicationTitle = nullptr;
  UserLanguageID = nullptr;
  SetMainThreadDispatcher(nullptr);
  FDispatcher.reset();
  FApp.reset();
}

TConverterServices TDesktopApplication::ProgramServices() {
  TConverterServices services;
  services.DialogFactory = CreateOptionDialog;
  return services;
}

int RunDesktopProgram(int argc, char** argv, const std::function<void(TfrmConverter&)>& AOnShown) {
  TDesktopApplication application(argc, argv);
  int result;
  {
    TfrmConverter window(TDesktopApplication::ProgramServices());
    window.show();
    if (AOnShown) QTimer::singleShot(0, &window, [&window, &AOnShown] { AOnShown(window); });
    result = application.App().exec();
  }
  return result;
}
