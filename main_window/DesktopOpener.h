// Opens a file, a folder or a web address with the desktop's opener (xdg-open) as a process of
// its own, and says when that fails: QDesktopServices::openUrl reports success as soon as the
// opener starts, even when no application handles the item, and its message goes to standard
// error only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class TDesktopOpener : public QObject {
 public:
  // How an opening failed.
  enum TFailure { ofNotStarted, ofNoHandler, ofExitCode };

  explicit TDesktopOpener(QObject* AParent = nullptr) : QObject(AParent) {}

  // The opener program; "xdg-open" by default (tests put a script of their own here).
  QString Program = QStringLiteral("xdg-open");
  // Called on the user-interface thread when an opening fails: the item as given, the kind of
  // failure and the opener's exit code (ofExitCode).
  std::function<void(const QString& ATarget, TFailure AFailure, int AExitCode)> OnFailed;

  // Starts the opener on ATarget (a local path or an address) without waiting for it.
  void Open(const QString& ATarget);
};
