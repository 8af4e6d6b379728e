// The main window: the job list, the run buttons, the progress columns and the log. It owns the
// encoder that converts, the decoder that probes files before they are added, the logger whose
// lines fill the log, the settings store and, from the first Add on, the options dialog.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "DemoHooks.h"
#include "SettingsStore.h"
#include "UserFolders.h"
#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "localization/FormLocal.h"
#include "options/OptionDialog.h"
#include "runtime/FFLog.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;
class QVBoxLayout;
class TDesktopOpener;
class TJobListModel;
class TLogFollower;
class TRunStatusLine;

using TOptionDialogFactory = std::function<std::unique_ptr<IOptionDialog>(QWidget* AParent)>;

// What the window asks of the desktop; an unset member uses the real service (tests replace
// the modal ones).
struct TConverterServices {
  // Makes the options dialog on the first Add (required).
  TOptionDialogFactory DialogFactory;
  // The Add dialog: the chosen file, or an empty text when cancelled.
  std::function<QString(QWidget* AParent, const QString& AStartFolder, const QString& AFilter)>
      ChooseSourceFile;
  // The warning box of a failed job.
  std::function<void(QWidget* AParent, const QString& ACaption, const QString& AText)> ShowWarning;
  // Asks the desktop to "Open" a local file or folder, or a web address; unset: the desktop's
  // opener (OpenerProgram) as a process, whose failure the window logs and shows.
  std::function<bool(const QUrl& AUrl)> OpenUrl;
  // The desktop's opener; empty: "xdg-open".
  QString OpenerProgram;
  // Folder of the executable; empty: the running program's.
  QString ProgramDir;
  // The desktop notification at the end of a run (title, text); unset: the session bus's
  // notification service.
  std::function<void(const QString& ATitle, const QString& AText)> Notify;
};

// The Add dialog's filter, as the original file-dialog filter text.
extern const char* const kOpenDialogFilter;
// That filter as Qt name filters ("Video/Audio Files (*.3GP *.ASF ...)").
QStringList OpenDialogNameFilters(const QString& AFilter);
// The tasks count a run starts with: the number in the box, 1 when it is not a number, at most
// ten.
int TasksCountFromText(const QString& AText);
// The maker's web address shown on the web-site button.
extern const char* const kWebSiteCaption;

class TfrmConverter : public QMainWindow, public TFormlocal {
  Q_OBJECT

 public:
  explicit TfrmConverter(TConverterServices AServices, QWidget* AParent = nullptr);
  ~TfrmConverter() override;

  void DoLocalize() override;

  // --- controls ---
  QToolButton *btnAdd, *btnRemove, *btnClear, *btnStart, *btnStop, *btnPause, *btnResume, *btnExit;
  QTableView* lvFiles;
  QSplitter* Splitter1;
  QPlainTextEdit* mmoLog;
  QGroupBox* grpOption;
  QLabel* LabelTasksCount;
  QComboBox* edtTasksCount;
  QCheckBox* chkPreview;
  QGroupBox* grpLogLevel;
  QButtonGroup* grpLogLevelItems;
  QComboBox* ComboBox1;
  QPushButton* btnWebSite;
  QCheckBox* chkThreadMode;
  QGroupBox* grpPriority;
  QButtonGroup* grpPriorityItems;
  QMenu* PopupMenu1;
  QAction *mnuAdd, *mnuRemove, *mnuClear, *mnuPlay, *mnuOpenFolder;

  // --- components ---
  // Declared in this order so that the encoder (whose workers log) goes first.
  TZIZavava ZIZavava;
  TFFDecoder FFDecoder;
  TFFEncoder FFEncoder;

  // --- state ---
  TJobListModel* Jobs() const { return FJobs; }
  IOptionDialog* OptionDialog() const { return FOptionDialog.get(); }
  TSettingsStore& Settings() { return FSettings; }
  const TUserFolders& Folders() const { return FFolders; }
  const QString& DossierVideos() const { return FDossierVideos; }
  bool FirstShow() const { return FFirstShow; }

  // --- handlers ---
  void btnAdd_Click();
  void btnRemove_Click();
  void btnClear_Click();
  void btnStart_Click();
  void btnStop_Click();
  void btnPause_Click();
  void btnResume_Click();
  void btnExit_Click();
  void btnWebSite_Click();
  // Files and folders dropped from the desktop, in the order the drop lists them; a folder
  // stands for the media files inside it.
  // A drop that arrives while another one's dialog is open waits until that drop is done.
  void FilesDropped(const QStringList& AFiles);
  // Paths handed to the program (its command line, a second start): added as a drop, or, while
  // the encoder is working, left out with one log line that names them.
  void AddPathsAsDrop(const QStringList& APaths);
  void FFEncoderProgress(TProgressInfo* AInfo);
  void FFEncoderTerminate(const TTerminateInfo& AInfo);
  void ZIZavavaLog(uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg);
  void grpLogLevelClick(int AIndex);
  void chkPreviewClick();
  void chkThreadModeClick();
  void ComboBox1Change(int AIndex);
  void PopupMenu1Popup();
  void mnuPlayClick();
  void mnuOpenFolderClick();
  // The row Play Output acts on (the selected one, else the last), -1 when none.
  int PopupTarget() const;
  // Play is offered only for an output that exists with media in it.
  bool Playable(int ARow) const;

  // --- additions around the described window (WindowExtras.cpp) ---
  TRunStatusLine* lblRunStatus = nullptr;  // under the job list
  TLogFollower* FLogFollower = nullptr;     // keeps mmoLog at its end while it is there
  // The program's own setting that keeps the splitter ("list,log" heights).
  static constexpr const char* kSplitterSetting = "window.splitter";
  // The language picked from the list, by its own name; none for "(Auto-select)".
  static constexpr const char* kLanguageSetting = "window.language";
  // Opens the pop-up menu at the current row, as the keyboard's menu key does.
  void PopupFromKeyboard();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

 private:
  void CreateControls();
  // The builders of CreateControls, one per area and group, in the order they create.
  void CreateJobArea();
  void CreateRunButtons(QWidget* ATop, QVBoxLayout* ATopLayout);
  void CreateJobList(QWidget* ATop, QVBoxLayout* ATopLayout);
  void CreateBottomArea();
  void CreateLogView(QWidget* ABottom, QHBoxLayout* ABottomLayout);
  void CreateRunOptions(QWidget* ABottom, QHBoxLayout* ABottomLayout);
  void CreateOptionGroup(QWidget* ABottom, QVBoxLayout* ASide);
  void CreateLogLevelGroup(QWidget* ABottom, QVBoxLayout* ASide);
  void CreatePriorityGroup(QWidget* ABottom, QVBoxLayout* ASide);
  void CreateLanguageAndWebSite(QWidget* ABottom, QVBoxLayout* ASide);
  void CreatePopupMenu();
  void ConnectControls();
  void FitColumns();
  void OpenSettings();
  void RestoreSavedChoices();
  void SaveChoices();
  void FormCloseStep();
  // Steps shared by both ways of adding: dialog, clip reset, libraries.
  bool PrepareAdd();
  // How a file's options dialog ended (not shown: the probe failed, or AAsk was false).
  enum TDialogAnswer { daNotShown, daCancelled, daConfirmed };
  // Probe, show the dialog and add the job; without AAsk the dialog's current choices are used
  // for this file without showing it.
  TDialogAnswer ProbeAndAdd(const QString& AFileName, bool AAsk);
  void AddJob(const TInputOptions& AInput, const TOutputOptions& AOutput);
  void AddDrop(const QStringList& AFiles);
  void LogBlock(const QString& AText);
  void Log(const QString& ALine);
  int SelectedRow() const;
  void SetRowButtons(bool AEnabled);
  void RunGuarded(const char* AWhere, const std::function<void()>& AProc);
  void AttachHandlers();
  void InstallExtras();
  void LocalizeExtras();
  void RestoreLayout();
  void SaveLayout();
  // The default OpenUrl: the desktop's opener, whose failure is logged and shown.
  std::function<bool(const QUrl&)> DesktopOpenUrl();
  TDesktopOpener* FOpener = nullptr;
  // The language index kept from an earlier run, -1 (follow the desktop) when none is kept.
  int SavedLocaleIndex() const;
  void SaveLocaleChoice(int AIndex);
  // The end of a run, told to the desktop when the window is not the active one.
  void NotifyRunEnded();

  TConverterServices FServices;
  TUserFolders FFolders;
  TSettingsStore FSettings;
  TJobListModel* FJobs = nullptr;
  std::unique_ptr<IOptionDialog> FOptionDialog;
  QString FDossierVideos;
  QString FOpenDialogFilter;
  bool FFirstShow = true;
  bool FClosing = false;
  bool FSettingsNoticePending = false;
  bool FDropRunning = false;
  QList<QStringList> FWaitingDrops;
  // The failed jobs of the run in progress (output name, engine message), shown in one box at
  // its end.
  std::vector<std::pair<QString, QString>> FRunFailures;

  // Working copies of the catalog texts the log and the hooks use; English until the first
  // translation.
  QString FFileLoadError = "File load error";
  QString FFileOpenError = "File open error";
  QString FCannotDoConvertError = "Cannot do convert";
  QString FFileAdded = "File has been added to convert list";
  QString FAllTasksFinished = "All Tasks Finished ";
  QString FFileConverted = "File Converted";
  QString FSettingsNotSaved = "The settings could not be saved to %1: %2";
  std::mutex FHookTextsLock;  // the hooks read the texts on the workers
  THookTexts FHookTexts;
  QImage FHookIcon;  // made on the main thread; the video hook only reads it

  std::mutex FAudioHookLock;
  std::set<int> FAudioHookDetached;  // tasks whose audio hook has detached itself
};
