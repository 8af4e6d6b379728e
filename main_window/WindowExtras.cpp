// Additions around the described window: the progress bars and the status line under the job
// list, the end-of-run notification, the keyboard shortcuts and the job rows' tooltips.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QUrl>
#include <QToolButton>
#include <QVBoxLayout>

#include "ConverterFrm.h"
#include "DesktopOpener.h"
#include "JobListModel.h"
#include "LogFollower.h"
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

  FLogFollower = new TLogFollower(mmoLog);

  // On Linux a screen reader names a combo box by its label (Qt gives the box's text as its
  // name); the language list shows no caption, so its label is there for the reader only.
  auto* languageLabel = new QLabel(ComboBox1->parentWidget());
  languageLabel->setObjectName(QStringLiteral("lblLanguage"));
  languageLabel->setBuddy(ComboBox1);
  languageLabel->hide();
}

void TfrmConverter::RestoreLayout() {
  // "list,log" heights in pixels; the splitter shares a different height in their proportion.
  const QStringList sizes = FSettings.Setting(kSplitterSetting, QString()).split(',');
  if (sizes.size() != 2) return;
  bool okList = false, okLog = false;
  const int list = sizes[0].toInt(&okList), log = sizes[1].toInt(&okLog);
  if (okList && okLog && list > 0 && log > 0) Splitter1->setSizes({list, log});
}

void TfrmConverter::SaveLayout() {
  const QList<int> sizes = Splitter1->sizes();
  if (sizes.size() != 2 || sizes[0] <= 0 || sizes[1] <= 0) return;
  FSettings.SetSetting(kSplitterSetting,
                       QString::number(sizes[0]) + ',' + QString::number(sizes[1]));
}

void TfrmConverter::LocalizeExtras() {
  const Tlocalestrings& s = LocaleStrings;
  lblRunStatus->SetFormat(Text(s.lRunStatus));
  // Controls without a caption of their own. The status line's name stays its text (the
  // figures a screen reader should read); what it is goes in its description.
  lvFiles->setAccessibleName(Text(s.lAccFiles));
  mmoLog->setAccessibleName(Text(s.lAccLog));
  ComboBox1->setAccessibleName(Text(s.lAccLanguage));
  if (auto* languageLabel = findChild<QLabel*>(QStringLiteral("lblLanguage")))
    languageLabel->setText(Text(s.lAccLanguage));
  lblRunStatus->setAccessibleDescription(Text(s.lAccRunStatus));
  PopupMenu1->setTitle(Text(s.lAccJobMenu));
  PopupMenu1->setAccessibleName(Text(s.lAccJobMenu));
  FJobs->SetToolTipLabels({Text(s.lTipInputFile), Text(s.lTipOutputFile), Text(s.lTipInputOptions),
                           Text(s.lTipOutputOptions)});
  // The run options' pane is as wide as their texts in this language, with room for its bar.
  if (auto* area = findChild<QScrollArea*>(QStringLiteral("sbxRunOptions")))
    area->setMinimumWidth(area->widget()->sizeHint().width() +
                          area->verticalScrollBar()->sizeHint().width());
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
  // Opened from the keyboard, the first entry it can take has the focus: the arrows start
  // there and a screen reader announces it (the menu, a window of its own, is not otherwise
  // in the window's accessible tree).
  for (QAction* entry : PopupMenu1->actions())
    if (entry->isEnabled() && !entry->isSeparator()) {
      PopupMenu1->setActiveAction(entry);
      break;
    }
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

int TfrmConverter::SavedLocaleIndex() const {
  const std::optional<QString> name = FSettings.Setting(kLanguageSetting);
  if (!name) return -1;
  const auto& locales = Locales();
  for (size_t i = 0; i < locales.size(); ++i)
    if (Text(locales[i].Name) == *name) return static_cast<int>(i);
  return -1;
}

void TfrmConverter::SaveLocaleChoice(int AIndex) {
  const auto& locales = Locales();
  if (AIndex >= 0 && AIndex < static_cast<int>(locales.size()))
    FSettings.SetSetting(kLanguageSetting, Text(locales[AIndex].Name));
  else
    FSettings.RemoveSetting(kLanguageSetting);
}

std::function<bool(const QUrl&)> TfrmConverter::DesktopOpenUrl() {
  FOpener = new TDesktopOpener(this);
  if (!FServices.OpenerProgram.isEmpty()) FOpener->Program = FServices.OpenerProgram;
  FOpener->OnFailed = [this](const QString& ATarget, TDesktopOpener::TFailure AFailure,
                             int AExitCode) {
    const Tlocalestrings& s = LocaleStrings;
    QString reason;
    switch (AFailure) {
      case TDesktopOpener::ofNotStarted:
        reason = Text(s.lOpenerMissing);
        break;
      case TDesktopOpener::ofNoHandler:
        reason = Text(s.lOpenNoHandler);
        break;
      case TDesktopOpener::ofExitCode:
        reason = Text(s.lOpenerFailedCode).arg(AExitCode);
        break;
    }
    const QString text = Text(s.lOpenFailed).arg(ATarget, reason);
    Log(text);
    FServices.ShowWarning(this, TFormlocal::ApplicationTitle(), text);
  };
  return [this](const QUrl& AUrl) {
    FOpener->Open(AUrl.isLocalFile() ? AUrl.toLocalFile() : AUrl.toString());
    return true;
  };
}
