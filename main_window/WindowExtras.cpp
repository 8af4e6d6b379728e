// Additions around the described window: the progress bars and the status line under the job
// list, the end-of-run notification, the keyboard shortcuts and the job rows' tooltips.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "ConverterFrm.h"
#include "JobListModel.h"
#include "Notifier.h"
#include "ProgressDelegate.h"
#include "StatusLine.h"
#include "localization/Locale.h"

namespace {

QString Text(const std::string& AText) {
  return QString::fromStdString(AText);
}

// The keyboard's menu key (and Shift+F10) on the job list opens the pop-up menu at the current
// row; a menu asked for by the keyboard from the platform comes there too, not under the mouse.
class TMenuKeyFilter : public QObject {
 public:
  explicit TMenuKeyFilter(TfrmConverter* AWindow) : QObject(AWindow), FWindow(AWindow) {}

  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(AEvent);
      if (key->key() == Qt::Key_Menu ||
          (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        FWindow->PopupFromKeyboard();
        return true;
      }
    } else if (AEvent->type() == QEvent::ContextMenu &&
               static_cast<QContextMenuEvent*>(AEvent)->reason() == QContextMenuEvent::Keyboard) {
      FWindow->PopupFromKeyboard();
      return true;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  TfrmConverter* FWindow;
};

// A shortcut that acts as a click on its button, and not at all while the button is disabled.
void ShortcutFor(QToolButton* AButton, const QKeySequence& AKeys, QWidget* AScope,
                 Qt::ShortcutContext AContext) {
  auto* shortcut = new QShortcut(AKeys, AScope);
  shortcut->setContext(AContext);
  QObject::connect(shortcut, &QShortcut::activated, AButton, [AButton] {
    if (AButton->isEnabled() && AButton->isVisible()) AButton->click();
  });
  AButton->setToolTip(AKeys.toString(QKeySequence::NativeText));
}

}  // namespace

void TfrmConverter::InstallExtras() {
  lvFiles->setItemDelegateForColumn(jcProgress, new TProgressDelegate(lvFiles));

  lblRunStatus = new TRunStatusLine(FJobs, lvFiles->parentWidget());
  lblRunStatus->setContentsMargins(2, 1, 2, 1);
  if (auto* layout = qobject_cast<QVBoxLayout*>(lvFiles->parentWidget()->layout()))
    layout->insertWidget(layout->indexOf(lvFiles) + 1, lblRunStatus);

  ShortcutFor(btnAdd, QKeySequence(Qt::CTRL | Qt::Key_O), this, Qt::WindowShortcut);
  ShortcutFor(btnRemove, QKeySequence(Qt::Key_Delete), lvFiles, Qt::WidgetShortcut);
  ShortcutFor(btnExit, QKeySequence(Qt::CTRL | Qt::Key_Q), this, Qt::WindowShortcut);
  lvFiles->installEventFilter(new TMenuKeyFilter(this));
}

void TfrmConverter::LocalizeExtras() {
  const Tlocalestrings& s = LocaleStrings;
  lblRunStatus->SetFormat(Text(s.lRunStatus));
  FJobs->SetToolTipLabels({Text(s.lTipInputFile), Text(s.lTipOutputFile), Text(s.lTipInputOptions),
                           Text(s.lTipOutputOptions)});
}

void TfrmConverter::PopupFromKeyboard() {
  if (PopupMenu1->isVisible()) return;
  PopupMenu1Popup();
  QModelIndex current = lvFiles->currentIndex();
  if (!current.isValid() && FJobs->rowCount() > 0) current = FJobs->index(0, 0);
  QPoint at(0, 0);
  if (current.isValid()) {
    const QRect cell = lvFiles->visualRect(FJobs->index(current.row(), 0));
    at = cell.bottomLeft();
  }
  PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(at));
}

void TfrmConverter::NotifyRunEnded() {
  // Someone working in the window sees the end already. (The preview windows are shown without
  // taking the activation from it.)
  if (isActiveWindow()) return;
  const TRunFigures figures = lblRunStatus->Figures();
  const QString title = Text(LocaleStrings.lRunEndedTitle);
  const QString text = Text(LocaleStrings.lRunEndedText)
                           .arg(QString::number(figures.Done), QString::number(figures.Failed));
  if (FServices.Notify)
    FServices.Notify(title, text);
  else
    DesktopNotify(title, text);
}
