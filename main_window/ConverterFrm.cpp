// The main window: its controls, start-up, translation, settings and closing.
#include "ConverterFrm.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "JobListModel.h"
#include "localization/Locale.h"

// Pairs of a caption and ';'-ended patterns, separated by '|'; OpenDialogNameFilters turns them
// into Qt filters. The constructor and DoLocalize both assign this text unchanged, so the captions
// stay in English in every language.
const char* const kOpenDialogFilter =
    "Video/Audio "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*."
    "RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;"
    "*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;|Video "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*."
    "RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;|Audio "
    "Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*."
    "TTA;*.WAV;*.WMA;|All Files|*.*";

// Shown as the web-site button's text, and opened in lower case by btnWebSite_Click.
const char* const kWebSiteCaption = "https://Plumeria.example.org/";

QStringList OpenDialogNameFilters(const QString& AFilter) {
  // "Name|pattern;pattern;|Name|pattern": pairs of a caption and ';'-separated patterns.
  const QStringList parts = AFilter.split('|');
  QStringList filters;
  // Parts are read two at a time, and an odd part left at the end is dropped. For example, "Video
  // Files|*.AVI;*.MKV;|All Files|*.*" gives "Video Files (*.AVI *.MKV)" and "All Files (*.*)"; the
  // empty part after the last ';' is skipped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    filters << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

// The editable tasks box can hold any text. For example, " 4 " gives 4, "abc" gives 1, "0" gives 1
// and "25" gives 10, so the result always stays within 1 to 10, the same range as the box's items.
int TasksCountFromText(const QString& AText) {
  bool ok = false;
  const int count = AText.trimmed().toInt(&ok);
  // 0 or less would convert every job on the window's own thread and freeze it.
  if (!ok || count < 1) return 1;
  return std::min(count, 10);
}

namespace {

QString Text(const std::string& AText) {
  return QString::fromStdString(AText);
}

// Builds one flat, text-only button of the run row. The caption is English until DoLocalize
// replaces it.
QToolButton* RunButton(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* button = new QToolButton(AParent);
  button->setObjectName(AName);
  button->setText(ACaption);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setMinimumWidth(72);
  return button;
}

// Returns the first chosen path, or an empty string when the dialog is cancelled or nothing is
// selected.
QString DefaultChooseSourceFile(QWidget* AParent, const QString& AStartFolder,
                                const QString& AFilter) {
  // Qt's own dialog: it matches the patterns without regard to case, so "*.MKV" finds
  // "clip.mkv" as on the original platform.
  QFileDialog dialog(AParent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setDirectory(AStartFolder);
  dialog.setNameFilters(OpenDialogNameFilters(AFilter));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

// Services the caller left unset get defaults, so later code calls them without checking. The
// order matters: controls exist before anything touches them, FFolders is resolved before
// OpenSettings reads AppdataAppDir, and the window is made the main form before SelectLocale runs.
TfrmConverter::TfrmConverter(TConverterServices AServices, QWidget* AParent)
    : QMainWindow(AParent), TFormlocal(this), FServices(std::move(AServices)) {
  if (!FServices.ChooseSourceFile) FServices.ChooseSourceFile = DefaultChooseSourceFile;
  if (!FServices.ShowWarning)
    FServices.ShowWarning = [](QWidget* AParent, const QString& ACaption, const QString& AText) {
      QMessageBox::warning(AParent, ACaption, AText);
    };
  if (!FServices.OpenUrl) FServices.OpenUrl = DesktopOpenUrl();
  if (FServices.ProgramDir.isEmpty()) FServices.ProgramDir = QCoreApplication::applicationDirPath();

  CreateControls();
  InstallExtras();

  // 1. Files dropped from the desktop.
  setAcceptDrops(true);
  // 2, 3.
  FFirstShow = true;
  FDossierVideos.clear();
  SetRowButtons(false);
  btnResume->setEnabled(false);
  btnStop->setEnabled(false);
  btnPause->setEnabled(false);
  // 4 to 6, 9.
  FFolders = ResolveUserFolders(FServices.ProgramDir);
  // 7, 8.
  OpenSettings();
  RestoreLayout();
  // 10. Marks the window untranslated; it translates itself when first shown.
  TFormlocal::SetMainForm(this);
  // The window is not shown yet, so the applied hook only clears localized; DoShow in showEvent
  // does the translation.
  SelectLocale(SavedLocaleIndex());
  // 11.
  TFormlocal::SetApplicationTitle(QStringLiteral("Plumeria "));
  setWindowTitle(QStringLiteral("Plumeria "));
  btnWebSite->setText(kWebSiteCaption);
  // 13.
  FOpenDialogFilter = kOpenDialogFilter;

  // The encoder starts with the checkbox's initial state, because the click handler only reacts to
  // later user clicks.
  FFEncoder.SetPreview(chkPreview->isChecked());
  // Attached last, so no encoder or log callback can arrive before the controls and settings
  // exist.
  AttachHandlers();
}

TfrmConverter::~TfrmConverter() {
  setAcceptDrops(false);
  // Nothing of the components may call into a window being torn down.
  FFEncoder.OnProgress = nullptr;
  FFEncoder.OnTerminate = nullptr;
  FFEncoder.OnVideoOutputHook = nullptr;
  FFEncoder.Stop(true);
  FFEncoder.OnAudioOutputHook = nullptr;
  ZIZavava.SetOnLog(nullptr);
  // The option dialog's decoder link is cleared before the dialog itself is destroyed.
  if (FOptionDialog) FOptionDialog->SetDecoder(nullptr);
  FOptionDialog.reset();
}

void TfrmConverter::CreateControls() {
  setObjectName(QStringLiteral("frmConverter"));
  // The original's client area and minimum window size; the minimum there counts the frame
  // (8-pixel borders and a 31-pixel caption), here it is the client's.
  resize(762, 483);
  setMinimumSize(762, 457);
  setWindowIcon(QIcon(QStringLiteral(":/plumeria/plumeria.svg")));
  // 32 x 32 pixels of the frame, whatever the screen's scale.
  FHookIcon = windowIcon().pixmap(QSize(32, 32), 1.0).toImage();

  auto* central = new QWidget(this);
  auto* mainLayout = new QVBoxLayout(central);
  mainLayout->setContentsMargins(4, 4, 4, 4);
  setCentralWidget(central);

  Splitter1 = new QSplitter(Qt::Vertical, central);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setChildrenCollapsible(false);
  mainLayout->addWidget(Splitter1);

  CreateJobArea();
  CreateBottomArea();
  // Only the job list grows with the window. The starting sizes, 186 and 297, add up to the window
  // height of 483.
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setSizes({186, 483 - 186});

  CreatePopupMenu();
  ConnectControls();
}

// Top panel: the run buttons and the job list.
void TfrmConverter::CreateJobArea() {
  auto* top = new QWidget(Splitter1);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(2);
  CreateRunButtons(top, topLayout);
  CreateJobList(top, topLayout);
}

void TfrmConverter::CreateRunButtons(QWidget* ATop, QVBoxLayout* ATopLayout) {
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(2);
  btnAdd = RunButton(ATop, "btnAdd", "Add");
  btnRemove = RunButton(ATop, "btnRemove", "Remove");
  btnClear = RunButton(ATop, "btnClear", "Clear");
  btnStart = RunButton(ATop, "btnStart", "Start");
  btnStop = RunButton(ATop, "btnStop", "Stop");
  btnPause = RunButton(ATop, "btnPause", "Pause");
  btnResume = RunButton(ATop, "btnResume", "Resume");
  btnExit = RunButton(ATop, "btnExit", "Exit");
  // The stretch pushes Exit to the far right, away from the run commands.
  for (QToolButton* b : {btnAdd, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume})
    buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(btnExit);
  ATopLayout->addLayout(buttons);
}

void TfrmConverter::CreateJobList(QWidget* ATop, QVBoxLayout* ATopLayout) {
  // The model is a child of the window, so Qt deletes it with the window.
  FJobs = new TJobListModel(this);
  lvFiles = new QTableView(ATop);
  lvFiles->setObjectName(QStringLiteral("lvFiles"));
  lvFiles->setAccessibleName(QStringLiteral("Files"));
  lvFiles->setModel(FJobs);
  lvFiles->setShowGrid(true);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setWordWrap(false);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lvFiles->verticalHeader()->hide();
  // Each row is one line of the font plus 6 pixels, so rows follow the desktop font size.
  lvFiles->verticalHeader()->setDefaultSectionSize(lvFiles->fontMetrics().height() + 6);
  lvFiles->horizontalHeader()->setHighlightSections(false);
  lvFiles->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The Output column takes the spare width; FitColumns gives it no fixed width (0).
  lvFiles->horizontalHeader()->setSectionResizeMode(jcOutput, QHeaderView::Stretch);
  FitColumns();
  // The selection stays visible while another control has the focus.
  QPalette palette = lvFiles->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight,
                   palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  lvFiles->setPalette(palette);
  ATopLayout->addWidget(lvFiles, 1);
}

// Bottom: the log with the run options beside it.
void TfrmConverter::CreateBottomArea() {
  auto* bottom = new QWidget(Splitter1);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  CreateLogView(bottom, bottomLayout);
  CreateRunOptions(bottom, bottomLayout);
}

void TfrmConverter::CreateLogView(QWidget* ABottom, QHBoxLayout* ABottomLayout) {
  mmoLog = new QPlainTextEdit(ABottom);
  mmoLog->setObjectName(QStringLiteral("mmoLog"));
  mmoLog->setAccessibleName(QStringLiteral("Log"));
  mmoLog->setReadOnly(true);
  mmoLog->setAcceptDrops(false);
  // The scroll bar is always shown, so the log's width does not jump when the text outgrows the
  // view.
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  ABottomLayout->addWidget(mmoLog, 1);
}

void TfrmConverter::CreateRunOptions(QWidget* ABottom, QHBoxLayout* ABottomLayout) {
  auto* side = new QVBoxLayout();
  CreateOptionGroup(ABottom, side);
  CreateLogLevelGroup(ABottom, side);
  CreatePriorityGroup(ABottom, side);
  CreateLanguageAndWebSite(ABottom, side);
  // The run options scroll when the log pane is made low, so they do not hold the splitter
  // down; the list takes the window's extra height.
  auto* sidePanel = new QWidget();
  sidePanel->setLayout(side);
  side->setContentsMargins(0, 0, 0, 0);
  auto* sideArea = new QScrollArea(ABottom);
  sideArea->setObjectName(QStringLiteral("sbxRunOptions"));
  sideArea->setFrameShape(QFrame::NoFrame);
  sideArea->setWidgetResizable(true);
  sideArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sideArea->setWidget(sidePanel);
  sideArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  sideArea->setMinimumHeight(0);
  ABottomLayout->addWidget(sideArea);
}

void TfrmConverter::CreateOptionGroup(QWidget* ABottom, QVBoxLayout* ASide) {
  grpOption = new QGroupBox(QStringLiteral("Option"), ABottom);
  grpOption->setObjectName(QStringLiteral("grpOption"));
  auto* optionLayout = new QGridLayout(grpOption);
  LabelTasksCount = new QLabel(QStringLiteral("Tasks Count"), grpOption);
  LabelTasksCount->setObjectName(QStringLiteral("LabelTasksCount"));
  edtTasksCount = new QComboBox(grpOption);
  edtTasksCount->setObjectName(QStringLiteral("edtTasksCount"));
  edtTasksCount->setEditable(true);
  // The items 1 to 10 match the clamp in TasksCountFromText; typed text is reduced to that range.
  for (int i = 1; i <= 10; ++i) edtTasksCount->addItem(QString::number(i));
  edtTasksCount->setCurrentIndex(0);
  LabelTasksCount->setBuddy(edtTasksCount);
  chkPreview = new QCheckBox(QStringLiteral("Preview"), grpOption);
  chkPreview->setObjectName(QStringLiteral("chkPreview"));
  chkPreview->setChecked(true);
  chkThreadMode = new QCheckBox(QStringLiteral("Thread Mode"), grpOption);
  chkThreadMode->setObjectName(QStringLiteral("chkThreadMode"));
  chkThreadMode->setChecked(true);
  // Kept checked but hidden and disabled. Its clicked signal is still connected, but the user
  // cannot reach it.
  chkThreadMode->setEnabled(false);
  chkThreadMode->setVisible(false);
  optionLayout->addWidget(LabelTasksCount, 0, 0);
  optionLayout->addWidget(edtTasksCount, 0, 1);
  optionLayout->addWidget(chkPreview, 1, 0, 1, 2);
  ASide->addWidget(grpOption);
}

void TfrmConverter::CreateLogLevelGroup(QWidget* ABottom, QVBoxLayout* ASide) {
  grpLogLevel = new QGroupBox(QStringLiteral("Log Level"), ABottom);
  grpLogLevel->setObjectName(QStringLiteral("grpLogLevel"));
  grpLogLevelItems = new QButtonGroup(grpLogLevel);
  auto* levelLayout = new QGridLayout(grpLogLevel);
  const char* levels[] = {"Quiet",   "Panic", "Fatal",   "Error",
                          "Warning", "Info",  "Verbose", "Debug"};
  for (int i = 0; i < 8; ++i) {
    auto* item = new QRadioButton(QString::fromLatin1(levels[i]), grpLogLevel);
    grpLogLevelItems->addButton(item, i);
    // Three columns, filled top to ABottom.
    levelLayout->addWidget(item, i % 3, i / 3);
  }
  // llInfo is used as a button id, so it must lie within the ids 0 to 7 given above.
  grpLogLevelItems->button(llInfo)->setChecked(true);
  ASide->addWidget(grpLogLevel);
}

void TfrmConverter::CreatePriorityGroup(QWidget* ABottom, QVBoxLayout* ASide) {
  grpPriority = new QGroupBox(QStringLiteral("Task Priority"), ABottom);
  grpPriority->setObjectName(QStringLiteral("grpPriority"));
  grpPriorityItems = new QButtonGroup(grpPriority);
  auto* priorityLayout = new QVBoxLayout(grpPriority);
  const char* priorities[] = {"Idle", "Lowest", "Lower", "Normal"};
  for (int i = 0; i < 4; ++i) {
    auto* item = new QRadioButton(QString::fromLatin1(priorities[i]), grpPriority);
    grpPriorityItems->addButton(item, i);
    priorityLayout->addWidget(item);
  }
  // Id 3 is "Normal". The whole group is hidden, so this default is never changed from the screen.
  grpPriorityItems->button(3)->setChecked(true);
  grpPriority->setVisible(false);
  ASide->addWidget(grpPriority);
}

void TfrmConverter::CreateLanguageAndWebSite(QWidget* ABottom, QVBoxLayout* ASide) {
  // Created empty. LocalizeLanguageList fills it at the first translation, with item 0 as the
  // automatic choice and item i+1 as Locales()[i].
  ComboBox1 = new QComboBox(ABottom);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setAccessibleName(QStringLiteral("Language"));
  ASide->addWidget(ComboBox1);
  ASide->addStretch(1);
  btnWebSite = new QPushButton(ABottom);
  btnWebSite->setObjectName(QStringLiteral("btnWebSite"));
  btnWebSite->setFlat(true);
  btnWebSite->setMinimumSize(185, 25);
  btnWebSite->setCursor(Qt::PointingHandCursor);
  ASide->addWidget(btnWebSite, 0, Qt::AlignRight);
}

void TfrmConverter::CreatePopupMenu() {
  // The menu's parent is the job list, so it is deleted together with the list.
  PopupMenu1 = new QMenu(lvFiles);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  mnuAdd = PopupMenu1->addAction(QStringLiteral("Add"));
  mnuRemove = PopupMenu1->addAction(QStringLiteral("Remove"));
  mnuClear = PopupMenu1->addAction(QStringLiteral("Clear"));
  PopupMenu1->addSeparator();
  mnuPlay = PopupMenu1->addAction(QStringLiteral("Play Output"));
  mnuOpenFolder = PopupMenu1->addAction(QStringLiteral("Open Folder"));
  mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
  mnuRemove->setObjectName(QStringLiteral("mnuRemove"));
  mnuClear->setObjectName(QStringLiteral("mnuClear"));
  mnuPlay->setObjectName(QStringLiteral("mnuPlay"));
  mnuOpenFolder->setObjectName(QStringLiteral("mnuOpenFolder"));
}

void TfrmConverter::ConnectControls() {
  connect(btnAdd, &QToolButton::clicked, this, &TfrmConverter::btnAdd_Click);
  connect(btnRemove, &QToolButton::clicked, this, &TfrmConverter::btnRemove_Click);
  connect(btnClear, &QToolButton::clicked, this, &TfrmConverter::btnClear_Click);
  connect(btnStart, &QToolButton::clicked, this, &TfrmConverter::btnStart_Click);
  connect(btnStop, &QToolButton::clicked, this, &TfrmConverter::btnStop_Click);
  connect(btnPause, &QToolButton::clicked, this, &TfrmConverter::btnPause_Click);
  connect(btnResume, &QToolButton::clicked, this, &TfrmConverter::btnResume_Click);
  connect(btnExit, &QToolButton::clicked, this, &TfrmConverter::btnExit_Click);
  connect(btnWebSite, &QPushButton::clicked, this, &TfrmConverter::btnWebSite_Click);
  connect(mnuAdd, &QAction::triggered, this, &TfrmConverter::btnAdd_Click);
  connect(mnuRemove, &QAction::triggered, this, &TfrmConverter::btnRemove_Click);
  connect(mnuClear, &QAction::triggered, this, &TfrmConverter::btnClear_Click);
  connect(mnuPlay, &QAction::triggered, this, &TfrmConverter::mnuPlayClick);
  connect(mnuOpenFolder, &QAction::triggered, this, &TfrmConverter::mnuOpenFolderClick);
  connect(grpLogLevelItems, &QButtonGroup::idClicked, this, &TfrmConverter::grpLogLevelClick);
  connect(chkPreview, &QCheckBox::clicked, this, &TfrmConverter::chkPreviewClick);
  connect(chkThreadMode, &QCheckBox::clicked, this, &TfrmConverter::chkThreadModeClick);
  // Only the user's choices: the list is filled and selected by the window itself too.
  connect(ComboBox1, &QComboBox::activated, this, &TfrmConverter::ComboBox1Change);
  // PopupMenu1Popup runs before the menu opens, so its items reflect the current row. The position
  // is in viewport coordinates and is mapped from the viewport.
  connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    PopupMenu1Popup();
    PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(APos));
  });
}

void TfrmConverter::FitColumns() {
  // The original's widths, widened where the desktop's font needs more for the caption.
  const int widths[jcColumnCount] = {100, 65, 70, 0, 60, 40, 80, 70};
  for (int c = 0; c < jcColumnCount; ++c)
    if (widths[c])
      lvFiles->setColumnWidth(c,
                              std::max(widths[c], lvFiles->horizontalHeader()->sectionSizeHint(c)));
}

void TfrmConverter::OpenSettings() {
  // The folder is joined without a separator, so AppdataAppDir must end with one.
  const QString file = FFolders.AppdataAppDir + "converter.srd";
  // The failure is only noted here; DoLocalize writes it to the log at the first translation,
  // after the help text.
  if (!FSettings.Open(file)) FSettingsNoticePending = true;
}

void TfrmConverter::AttachHandlers() {
  // These callbacks capture this. FormCloseStep and the destructor clear them before the window
  // goes away.
  FFEncoder.OnProgress = [this](TCustomEncoder*, TProgressInfo* AInfo) {
    FFEncoderProgress(AInfo);
  };
  FFEncoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
    FFEncoderTerminate(AInfo);
  };
  FFEncoder.OnVideoOutputHook = [this](TCustomEncoder*, THookInfo* AInfo) {
    THookTexts texts;
    {
      // The texts are copied under the lock and drawn outside it. DoLocalize replaces them under
      // the same lock, so a language change during a run never yields a half-updated set.
      std::lock_guard<std::mutex> guard(FHookTextsLock);
      texts = FHookTexts;
    }
    VideoDemoHook(*AInfo, texts, FHookIcon);
  };
  FFEncoder.OnAudioOutputHook = [this](TCustomEncoder*, int ATaskIndex, int64_t APTS,
                                       AVFrame* AFrame, int, int, int AChannels,
                                       AVSampleFormat ASampleFormat) {
    {
      std::lock_guard<std::mutex> guard(FAudioHookLock);
      // A task whose hook once failed is skipped for all its later frames. The set is read and
      // written only under FAudioHookLock.
      if (FAudioHookDetached.count(ATaskIndex)) return;
    }
    if (!AudioDemoHook(APTS, AFrame, AChannels, ASampleFormat)) {
      std::lock_guard<std::mutex> guard(FAudioHookLock);
      FAudioHookDetached.insert(ATaskIndex);
    }
  };
  ZIZavava.SetOnLog([this](const void*, uint32_t AThreadID, TLogLevel ALevel,
                           const std::string& AMsg) { ZIZavavaLog(AThreadID, ALevel, AMsg); });
}

void TfrmConverter::DoLocalize() {
  // The base call sets localized first, so the show step does not translate again.
  TFormlocal::DoLocalize();
  const Tlocalestrings& s = LocaleStrings;
  // 1.
  mnuAdd->setText(Text(s.mnuAdd_Caption));
  mnuRemove->setText(Text(s.mnuRemove_Caption));
  mnuClear->setText(Text(s.mnuClear_Caption));
  mnuPlay->setText(Text(s.mnuPlay_Caption));
  mnuOpenFolder->setText(Text(s.mnuOpenFolder_Caption));
  grpOption->setTitle(Text(s.GrpOption_Caption));
  LabelTasksCount->setText(Text(s.LabelTasksCount_Caption));
  chkPreview->setText(Text(s.chkPreview_Caption));
  btnAdd->setText(Text(s.btnAdd_Caption));
  btnRemove->setText(Text(s.btnRemove_Caption));
  btnClear->setText(Text(s.btnClear_Caption));
  btnStart->setText(Text(s.btnStart_Caption));
  btnStop->setText(Text(s.btnStop_Caption));
  btnPause->setText(Text(s.btnPause_Caption));
  btnResume->setText(Text(s.btnResume_Caption));
  btnExit->setText(Text(s.btnExit_Caption));
  // The eight captions are given in column order, from the input name to the output file size.
  FJobs->SetCaptions({Text(s.Column_0_Input), Text(s.Column_1_TotalTime), Text(s.Column_2_FileSize),
                      Text(s.Column_3_Output), Text(s.Column_4_Progress), Text(s.Column_5_FPS),
                      Text(s.Column_6_CurrentTime), Text(s.Column_7_FileSize)});
  FJobs->SetOutcomeTexts(Text(s.lJobFailed), Text(s.lJobStopped), Text(s.lJobCancelled));
  grpLogLevel->setTitle(Text(s.grpLogLevel_Caption));
  // Runs after the new captions are set, so the header hints measure the translated texts.
  FitColumns();
  // 2.
  FFileLoadError = Text(s.File_load_error);
  FFileOpenError = Text(s.File_open_error);
  FCannotDoConvertError = Text(s.Cannot_do_convert_error);
  FFileAdded = Text(s.File_has_been_added_to_convert_list);
  FAllTasksFinished = Text(s.lAllTasksFinished);
  FFileConverted = Text(s.lFileConverted);
  FSettingsNotSaved = Text(s.lSettingsNotSaved);
  {
    std::lock_guard<std::mutex> guard(FHookTextsLock);
    FHookTexts = {s.SHookFrameNumber, s.SHookTimeStamp, s.SHookTextImage, s.SHookReverseVertical,
                  s.SHookReverseHorizontal};
  }
  FOpenDialogFilter = kOpenDialogFilter;
  // 3. The help text ends with a line break that a text box shows as one more empty line.
  QString info = Text(s.MY_INFO);
  if (info.endsWith('\n')) info.chop(1);
  // setPlainText replaces everything in the log, so each translation clears the lines logged
  // before it.
  mmoLog->setPlainText(info);
  // 4.
  LocalizeLanguageList(ComboBox1);
  LocalizeExtras();
  // Written after the help text, which would otherwise replace it.
  if (FSettingsNoticePending) {
    FSettingsNoticePending = false;
    Log(QStringLiteral("The settings file %1 cannot be used (%2); the options start from their "
                       "defaults and will not be saved.")
            .arg(FSettings.FileName(), FSettings.ErrorText()));
  }
}

void TfrmConverter::showEvent(QShowEvent* AEvent) {
  // DoShow has to run before the list is selected: until the first translation fills it, the list
  // has no items to select.
  DoShow();
  if (FFirstShow) {
    FFirstShow = false;
    // A saved index of -1 (automatic) selects item 0; index i selects the language in item i+1.
    ComboBox1->setCurrentIndex(SavedLocaleIndex() + 1);
  }
  QMainWindow::showEvent(AEvent);
}

void TfrmConverter::ComboBox1Change(int AIndex) {
  // The list is shifted by one against Locales(): item 0 applies and saves -1, the automatic
  // choice.
  SelectLocale(AIndex - 1);
  SaveLocaleChoice(AIndex - 1);
}

void TfrmConverter::RestoreSavedChoices() {
  // This uses FOptionDialog without checking it, so the dialog must already exist.
  TOptionModel& model = FOptionDialog->Model();
  model.MesImg = FFolders.MesImg.toStdString();
  // The choices _Options has no column for are kept in the program's own table.
  TSavedOptionChoices choices = FSettings.Row();
  if (const auto quality = FSettings.Setting("chkVideoQuality"))
    choices.chkVideoQuality = *quality == "1";
  if (const auto quality = FSettings.Setting("edtVideoQuality"))
    choices.edtVideoQuality = quality->toStdString();
  model.RestoreSaved(choices);
}

void TfrmConverter::SaveChoices() {
  if (!FOptionDialog) return;
  const bool usable = FSettings.Usable();
  const TSavedOptionChoices choices = FOptionDialog->Model().SavedChoices();
  // Each further write runs only if every earlier one succeeded, so ErrorText describes the first
  // failure.
  bool saved = FSettings.Save(choices);
  // The choices _Options has no column for go to the program's own table.
  if (saved && choices.chkVideoQuality)
    saved = FSettings.SetSetting("chkVideoQuality", *choices.chkVideoQuality ? "1" : "0");
  if (saved && choices.edtVideoQuality)
    saved = FSettings.SetSetting("edtVideoQuality", QString::fromStdString(*choices.edtVideoQuality));
  if (saved) return;
  FFLog(this, llError, "Settings not saved: " + FSettings.ErrorText().toStdString());
  // A store that could not be opened was reported at start-up ("will not be saved"); any other
  // failure would lose the user's choices without a word, as the window is going.
  if (usable)
    FServices.ShowWarning(this, TFormlocal::ApplicationTitle(),
                          FSettingsNotSaved.arg(FSettings.FileName(), FSettings.ErrorText()));
}

// The buttons are disabled first, so no command can start while Stop(true) waits.
void TfrmConverter::FormCloseStep() {
  // The window stays on screen, painted, while the tasks stop: it takes no command meanwhile.
  for (QToolButton* b :
       {btnAdd, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume, btnExit})
    b->setEnabled(false);
  // 1. No further progress or completion reaches the window, then every task stops.
  FFEncoder.OnProgress = nullptr;
  FFEncoder.OnTerminate = nullptr;
  FFEncoder.OnVideoOutputHook = nullptr;
  try {
    // An exception from stopping is logged and closing goes on; ZIZavava's log handler is still
    // set at this point.
    FFEncoder.Stop(true);
  } catch (const std::exception& E) {
    FFLog(this, llError, E.what());
  }
  // Cleared only after Stop, so messages logged while the tasks stop still reach the log.
  ZIZavava.SetOnLog(nullptr);
  // 2.
  SaveChoices();
  SaveLayout();
}

void TfrmConverter::closeEvent(QCloseEvent* AEvent) {
  // Stopping keeps the window's events flowing; a second close meanwhile is the same close.
  if (FClosing) {
    AEvent->ignore();
    return;
  }
  FClosing = true;
  FormCloseStep();
  // 3. Closing is never refused.
  AEvent->accept();
  QMainWindow::closeEvent(AEvent);
}

void TfrmConverter::btnExit_Click() {
  // Goes through closeEvent, so Exit follows the same stop-and-save steps as closing the window.
  close();
}

void TfrmConverter::btnWebSite_Click() {
  // The caption is converted to lower case before it is opened.
  FServices.OpenUrl(QUrl(QString::fromLatin1(kWebSiteCaption).toLower()));
}
