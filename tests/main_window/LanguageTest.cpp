// The interface languages on the program's windows: switching from the language list
// retranslates the open main window at once and the hidden options dialog when it is next
// shown, the "same as input" marker follows the language unless saved choices were restored,
// and unchecking "Preview" during a run closes the running tasks' preview windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "WindowTestUtil.h"
#include "localization/Locale.h"
#include "options/dialog/OptionFrm.h"
#include "runtime/qt/PreviewerForm.h"

using namespace WindowTest;

namespace {

// The real options dialog, answering OK by itself once it is on screen; AOnShown looks at it
// while it is shown.
class TAutoOptionDialog : public TfrmOption {
 public:
  explicit TAutoOptionDialog(QWidget* AParent) : TfrmOption(AParent) {}
  std::function<void(TAutoOptionDialog&)> OnShown;
  int Shown = 0;

  bool ShowModal() override {
    QTimer::singleShot(0, this, [this] {
      ++Shown;
      if (OnShown) OnShown(*this);
      done(QDialog::Accepted);
    });
    return TfrmOption::ShowModal();
  }
};

std::string S(const QString& AText) {
  return AText.toStdString();
}

class WindowLanguage : public WindowFixture {
 public:
  void SetUp() override {
    WindowFixture::SetUp();
    FSavedUser = UserLanguageID;
    UserLanguageID = [] { return 9; };  // an English-speaking user
  }
  void TearDown() override {
    SelectLocale(0);
    UserLanguageID = FSavedUser;
    WindowFixture::TearDown();
  }

  // A window whose Add dialog returns NextFile and whose options dialog is the real one.
  std::unique_ptr<TfrmConverter> MakeWindowWithDialog() {
    DialogFactory = [this](QWidget* AParent) -> std::unique_ptr<IOptionDialog> {
      auto dialog = std::make_unique<TAutoOptionDialog>(AParent);
      Dialog = dialog.get();
      dialog->OnShown = [this](TAutoOptionDialog& D) {
        if (OnDialogShown) OnDialogShown(D);
      };
      return dialog;
    };
    return MakeWindow();
  }

  // The user picks item AIndex of the language list.
  static void PickLanguage(TfrmConverter& AWindow, int AIndex) {
    AWindow.ComboBox1->setFocus();
    QTest::keyClick(AWindow.ComboBox1, Qt::Key_Home);
    for (int i = 0; i < AIndex; ++i) QTest::keyClick(AWindow.ComboBox1, Qt::Key_Down);
  }

  TAutoOptionDialog* Dialog = nullptr;
  std::function<void(TAutoOptionDialog&)> OnDialogShown;

 private:
  std::function<int32_t()> FSavedUser;
};

TEST_F(WindowLanguage, ListRetranslatesTheOpenWindowAtOnceAndTheHiddenDialogWhenNextShown) {
  auto window = MakeWindowWithDialog();
  window->show();
  ASSERT_EQ(CurrentLocale, 0);
  // The application title is the program's own: Qt appends a display name that was set to every
  // window's caption ("Output Options \u2014 Plumeria "), so none is set.
  EXPECT_EQ(TFormlocal::ApplicationTitle(), "Plumeria ");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
  ASSERT_EQ(window->ComboBox1->count(), 3);
  EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(S(window->btnAdd->text()), "Add");
  EXPECT_EQ(S(window->LabelTasksCount->text()), "Task count");

  std::string shownTitle, shownFolder;
  OnDialogShown = [&](TAutoOptionDialog& D) {
    shownTitle = S(D.windowTitle());
    shownFolder = S(D.edtOutPath->text());
  };
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "a.mkv")));
  ASSERT_NE(Dialog, nullptr);
  EXPECT_EQ(shownTitle, "Output Options");
  EXPECT_EQ(shownFolder, "<same as input>");
  EXPECT_FALSE(Dialog->isVisible());
  ASSERT_TRUE(LogLines(*window).join("\n").contains("File has been added to convert list"));

  PickLanguage(*window, 2);  // "Français"
  EXPECT_EQ(CurrentLocale, 1);
  // The open main window at once, its list keeping the user's choice.
  EXPECT_EQ(S(window->btnAdd->text()), "Ajouter");
  EXPECT_EQ(S(window->btnStart->text()), "D\xC3\xA9marrer");
  EXPECT_EQ(S(window->chkPreview->text()), "Pr\xC3\xA9visualisation");
  EXPECT_EQ(S(window->grpLogLevel->title()), "Niveau de journalisation");
  EXPECT_EQ(S(window->mnuClear->text()), "Tout Enlever");
  EXPECT_EQ(window->ComboBox1->currentIndex(), 2);
  EXPECT_EQ(S(window->ComboBox1->itemText(0)), "(Auto-s\xC3\xA9lection)");
  EXPECT_EQ(S(window->ComboBox1->itemText(2)),
            "Fran\xC3\xA7"
            "ais");
  // The log is replaced by the help lines.
  const QString log = window->mmoLog->toPlainText();
  EXPECT_TRUE(log.startsWith("  * Nombre de taches")) << S(log);
  EXPECT_FALSE(log.contains("File has been added")) << S(log);
  // The application title becomes the catalog's (empty) one; the caption stays.
  EXPECT_EQ(TFormlocal::ApplicationTitle(), "");
  EXPECT_EQ(S(window->windowTitle()), "Plumeria ");
  // Left as they are.
  EXPECT_EQ(S(window->grpPriority->title()), "Task Priority");
  EXPECT_EQ(S(window->chkThreadMode->text()), "Thread Mode");
  EXPECT_EQ(S(window->grpLogLevelItems->button(5)->text()), "Info");

  // The hidden dialog waits for its next show.
  EXPECT_EQ(S(Dialog->windowTitle()), "Output Options");
  EXPECT_FALSE(Dialog->localized);
  std::string formats, reset;
  OnDialogShown = [&](TAutoOptionDialog& D) {
    shownTitle = S(D.windowTitle());
    shownFolder = S(D.edtOutPath->text());
    formats = S(D.btnCancel->text());
  };
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "b.mkv")));
  EXPECT_EQ(Dialog->Shown, 2);
  EXPECT_EQ(shownTitle, "Options de sortie");
  EXPECT_EQ(formats, "Annuler");
  EXPECT_EQ(shownFolder, "<m\xC3\xAAme fichier>");
  EXPECT_TRUE(LogLines(*window).join("\n").contains(
      QString::fromUtf8("Le fichier a \xC3\xA9t\xC3\xA9 ajout\xC3\xA9 \xC3\xA0 la liste.")));

  PickLanguage(*window, 0);  // "(Auto-sélection)": the locale rule again, English here
  EXPECT_EQ(CurrentLocale, 0);
  EXPECT_EQ(S(window->btnAdd->text()), "Add");
  EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(S(window->ComboBox1->itemText(0)), "(Auto-select)");
}

TEST_F(WindowLanguage, AChosenFolderStaysAcrossALanguageChangeWithOrWithoutSavedChoices) {
  const QString folder = OutDir + "/";
  {
    // No saved choices: a folder the user chose stays (it used to become the marker).
    auto window = MakeWindowWithDialog();
    window->show();
    std::string shownFolder;
    OnDialogShown = [&](TAutoOptionDialog& D) {
      shownFolder = S(D.edtOutPath->text());
      D.Model().edtOutPath = folder.toStdString();  // as the folder picker would
      D.ReadModel();
    };
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "a.mkv")));
    ASSERT_FALSE(Dialog->Model().Charge);
    PickLanguage(*window, 2);
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "b.mkv")));
    EXPECT_EQ(shownFolder, S(folder));
    PickLanguage(*window, 1);
    window->close();  // saves the dialog's choices: the chosen folder
  }
  {
    auto window = MakeWindowWithDialog();
    window->show();
    std::string shownFolder;
    OnDialogShown = [&](TAutoOptionDialog& D) { shownFolder = S(D.edtOutPath->text()); };
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "c.mkv")));
    ASSERT_TRUE(Dialog->Model().Charge);
    EXPECT_EQ(shownFolder, S(folder));
    PickLanguage(*window, 2);
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "d.mkv")));
    EXPECT_EQ(shownFolder, S(folder)) << "restored choices keep their folder";
  }
}

TEST_F(WindowLanguage, TheLanguagePickedIsKeptForTheNextStartAndAutoSelectFollowsTheDesktop) {
  {
    auto window = MakeWindow();
    window->show();
    PickLanguage(*window, 2);  // "Français"
    ASSERT_EQ(CurrentLocale, 1);
    window->close();
  }
  SelectLocale(0);
  {
    auto window = MakeWindow();
    EXPECT_EQ(CurrentLocale, 1);
    window->show();
    EXPECT_EQ(window->ComboBox1->currentIndex(), 2);
    EXPECT_EQ(S(window->btnAdd->text()), "Ajouter");
    EXPECT_TRUE(window->mmoLog->toPlainText().startsWith("  * Nombre de taches"));
    PickLanguage(*window, 0);  // "(Auto-sélection)": the desktop's language, English here
    EXPECT_EQ(CurrentLocale, 0);
    window->close();
  }
  {
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile()));
    EXPECT_EQ(store.Setting(TfrmConverter::kLanguageSetting), std::nullopt);
  }
  // Automatic again: a French desktop now gets French, with "(Auto-select)" shown.
  UserLanguageID = [] { return 12; };
  auto window = MakeWindow();
  window->show();
  EXPECT_EQ(CurrentLocale, 1);
  EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(S(window->btnAdd->text()), "Ajouter");
}

std::vector<TPreviewerForm*> VisiblePreviewWindows() {
  std::vector<TPreviewerForm*> forms;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TPreviewerForm*>(w); form && form->isVisible())
      forms.push_back(form);
  return forms;
}

TEST_F(WindowLanguage, UncheckingPreviewDuringARunClosesTheRunningTasksWindows) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(window->chkPreview->isChecked());
  for (const char* name : {"long1.mkv", "long2.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 30.0)));
  window->edtTasksCount->setCurrentIndex(1);  // two tasks at once
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([] { return VisiblePreviewWindows().size() == 2; }, 30000));
  for (TPreviewerForm* form : VisiblePreviewWindows()) EXPECT_EQ(form->size(), QSize(160, 120));

  window->chkPreview->click();  // as the user unchecks it
  ASSERT_FALSE(window->chkPreview->isChecked());
  EXPECT_TRUE(VisiblePreviewWindows().empty());
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }, 60000));
  EXPECT_TRUE(VisiblePreviewWindows().empty());
  EXPECT_TRUE(Warnings.isEmpty());
}

}  // namespace
