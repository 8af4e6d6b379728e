// The desktop program's set-up, shared by the program, its tests and its start-up benchmark:
// the application object, numbers read and written the C way, the Qt main-thread call, the
// language hook, and the services the main window gets.
#pragma once

#include <QApplication>
#include <memory>

#include "main_window/ConverterFrm.h"

class TQtMainThreadDispatcher;

class TDesktopApplication {
 public:
  TDesktopApplication(int& argc, char** argv);
  ~TDesktopApplication();
  TDesktopApplication(const TDesktopApplication&) = delete;
  TDesktopApplication& operator=(const TDesktopApplication&) = delete;

  QApplication& App() { return *FApp; }

  // What the program's main window is given: the options dialog and the desktop's services.
  static TConverterServices ProgramServices();

 private:
  std::unique_ptr<QApplication> FApp;
  std::unique_ptr<TQtMainThreadDispatcher> FDispatcher;
};

// The program: the main window until it closes. AOnShown runs once the window is on screen.
int RunDesktopProgram(int argc, char** argv,
                      const std::function<void(TfrmConverter&)>& AOnShown = {});
