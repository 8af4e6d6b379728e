// The translatable window base with real widgets, the combo-box helper and the language the
// program picks from the user's locale as Qt reports it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

#include "localization/FormLocal.h"
#include "localization/Locale.h"

namespace {

// A window that records its translations.
class TTestForm : public QWidget, public TFormlocal {
 public:
  // Hands the widget to the base, which adds it to Forms() while it lives and removes it when it
  // is destroyed, as DestroyedWindowsLeaveTheList checks.
  TTestForm() : TFormlocal(this) {}
  int Translations = 0;
  bool VisibleWhenTranslated = false;

  // Counts the translations and notes whether the window was visible at the time. The title comes
  // from frmOption_Caption, so the tests can read which language the window last applied.
  void DoLocalize() override {
    TFormlocal::DoLocalize();
    ++Translations;
    VisibleWhenTranslated = isVisible();
    setWindowTitle(QString::fromStdString(LocaleStrings.frmOption_Caption));
  }

 protected:
  // Passes each show to DoShow in the base, which translates the window at its first show or when
  // the language changed while it was hidden.
  void showEvent(QShowEvent* AEvent) override {
    DoShow();
    QWidget::showEvent(AEvent);
  }
};

class FormLocal : public ::testing::Test {
 protected:
  // With the hook installed, SelectLocale reaches the registered windows in these tests. Each test
  // then starts in English.
  void SetUp() override {
    TFormlocal::InstallLocaleHook();
    SelectLocale(0);
  }
  // Clears the main form and the user-language hook before going back to English, so no test's
  // windows or lambdas carry over.
  void TearDown() override {
    TFormlocal::SetMainForm(nullptr);
    UserLanguageID = nullptr;
    SelectLocale(0);
  }
};

// Qt's own windows (message boxes, the file and folder choosers) take Qt's catalog of the applied
// language, so a French interface has no English buttons left.
TEST_F(FormLocal, QtsOwnTextsFollowTheAppliedLanguage) {
  // Fails with a hint when Qt's French catalog is not installed, rather than reporting wrong
  // button texts.
  ASSERT_TRUE(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                "/qtbase_fr.qm"))
      << "Qt's French catalog is missing (scripts/setup installs qt6-translations-l10n)";
  // Builds a new message box and a non-native file chooser on each call, so the texts show
  // whichever Qt catalog is installed at that moment. The Open button is found through the
  // chooser's button box, giving an empty text if there is none.
  const auto texts = [] {
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::Cancel);
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    const auto* buttons = chooser.findChild<QDialogButtonBox*>();
    return QStringList{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::Cancel)->text(),
                       buttons ? buttons->button(QDialogButtonBox::Open)->text() : QString()};
  };
  EXPECT_EQ(texts(), (QStringList{"&Yes", "Cancel", "&Open"}));
  SelectLocale(1);
  EXPECT_EQ(texts(), (QStringList{"&Oui", "Annuler", "&Ouvrir"}));
  SelectLocale(0);
  EXPECT_EQ(texts(), (QStringList{"&Yes", "Cancel", "&Open"}));
}

// A language change does not touch a hidden window; it is translated at its first show. The
// localized flag then marks it up to date, so a later show with no language change does not
// translate it again.
TEST_F(FormLocal, HiddenWindowTranslatesAtItsFirstShowOnly) {
  TTestForm form;
  EXPECT_FALSE(form.localized);
  SelectLocale(1);
  EXPECT_EQ(form.Translations, 0);
  form.show();
  EXPECT_EQ(form.Translations, 1);
  EXPECT_TRUE(form.localized);
  EXPECT_EQ(form.windowTitle().toStdString(), "Options de sortie");
  form.hide();
  form.show();  // nothing changed since
  EXPECT_EQ(form.Translations, 1);
}

// Both windows start translated once. After the change, the visible window is translated at once.
// The hidden one is only marked out of date and keeps its English title until its next show.
TEST_F(FormLocal, VisibleWindowTranslatesAtOnceHiddenOneWhenNextShown) {
  TTestForm shown, hidden;
  shown.show();
  hidden.show();
  hidden.hide();
  ASSERT_EQ(shown.Translations, 1);
  ASSERT_EQ(hidden.Translations, 1);

  SelectLocale(1);
  EXPECT_EQ(shown.Translations, 2);
  EXPECT_EQ(shown.windowTitle().toStdString(), "Options de sortie");
  EXPECT_EQ(hidden.Translations, 1);
  EXPECT_FALSE(hidden.localized);
  EXPECT_EQ(hidden.windowTitle().toStdString(), "Output Options");

  hidden.show();
  EXPECT_EQ(hidden.Translations, 2);
  EXPECT_EQ(hidden.windowTitle().toStdString(), "Options de sortie");
}

// While the main form has not been shown, SelectLocale translates nothing. After it is shown, a
// change translates it at once. Destroying it clears MainForm().
TEST_F(FormLocal, MainWindowBeingCreatedIsOnlyMarked) {
  // The main window registers itself and applies the automatic choice while it is created.
  auto main = std::make_unique<TTestForm>();
  TFormlocal::SetMainForm(main.get());
  SelectLocale(1);
  EXPECT_EQ(main->Translations, 0);
  main->show();
  EXPECT_EQ(main->Translations, 1);
  SelectLocale(0);  // a change from the language list
  EXPECT_EQ(main->Translations, 2);
  EXPECT_EQ(main->windowTitle().toStdString(), "Output Options");
  main.reset();
  EXPECT_EQ(TFormlocal::MainForm(), nullptr);
}

// A form joins Forms() when it is built and leaves when it goes out of scope. The later
// SelectLocale must not reach the destroyed form.
TEST_F(FormLocal, DestroyedWindowsLeaveTheList) {
  const size_t before = TFormlocal::Forms().size();
  {
    TTestForm form;
    EXPECT_EQ(TFormlocal::Forms().size(), before + 1);
  }
  EXPECT_EQ(TFormlocal::Forms().size(), before);
  SelectLocale(1);  // reaches no destroyed window
}

// Whatever title was set before, applying a language leaves the catalog's empty Title.
TEST_F(FormLocal, ApplyingALanguageSetsTheEmptyApplicationTitle) {
  TFormlocal::SetApplicationTitle("Plumeria ");
  SelectLocale(1);
  EXPECT_EQ(TFormlocal::ApplicationTitle(), "");
}

// SetComboItemText replaces the text even of the current item, keeps the selection and emits
// neither currentIndexChanged nor activated. Indexes -1 and 3, and any index on an empty list,
// change nothing.
TEST(SetComboItemText, ReplacesTheTextAndKeepsTheSelection) {
  QComboBox combo;
  combo.addItems({"(Auto-select)", "English",
                  QString::fromUtf8("Fran\xC3\xA7"
                                    "ais")});
  combo.setCurrentIndex(2);
  QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
  QSignalSpy activated(&combo, &QComboBox::activated);
  SetComboItemText(&combo, 0, QString::fromUtf8("(Auto-s\xC3\xA9lection)"));
  EXPECT_EQ(combo.itemText(0).toStdString(), "(Auto-s\xC3\xA9lection)");
  EXPECT_EQ(combo.currentIndex(), 2);
  combo.setCurrentIndex(0);
  changed.clear();
  SetComboItemText(&combo, 0, "(Auto-select)");
  EXPECT_EQ(combo.currentText().toStdString(), "(Auto-select)");
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(activated.count(), 0);
  for (int index : {-1, 3}) {
    SetComboItemText(&combo, index, "x");
    EXPECT_EQ(combo.count(), 3);
  }
  QComboBox empty;
  SetComboItemText(&empty, 0, "x");
  EXPECT_EQ(empty.count(), 0);
}

// A main window's language parts: the list and the log that every translation replaces.
class TTestMainForm : public QWidget, public TFormlocal {
 public:
  // ConnectLanguageList hooks the list so that a user's pick applies a language.
  TTestMainForm() : TFormlocal(this), List(new QComboBox(this)), Log(new QPlainTextEdit(this)) {
    ConnectLanguageList(List);
  }
  QComboBox* List;
  QPlainTextEdit* Log;
  int Translations = 0;
  bool FirstShow = true;

  // Each translation rewrites the list items and replaces the whole log with MY_INFO, dropping any
  // lines added since.
  void DoLocalize() override {
    TFormlocal::DoLocalize();
    ++Translations;
    setWindowTitle(QString::fromStdString(LocaleStrings.btnStart_Caption));
    Log->setPlainText(QString::fromStdString(LocaleStrings.MY_INFO));
    LocalizeLanguageList(List);
  }

 protected:
  // Selects item 0 once, after DoShow has translated. This selection by the program applies no
  // language, so the first show counts a single translation.
  void showEvent(QShowEvent* AEvent) override {
    DoShow();
    QWidget::showEvent(AEvent);
    if (FirstShow) {
      FirstShow = false;
      List->setCurrentIndex(0);
    }
  }
};

// Item i of the list is language i - 1, and item 0 is the automatic choice. End picks item 2,
// applying French and retranslating once. Home picks item 0: the locale rule applies again, and
// user ID 7 gives English. A setCurrentIndex from the program applies nothing; only the user's
// activation does.
TEST_F(FormLocal, LanguageListAppliesTheUsersChoiceAndKeepsItsSelection) {
  UserLanguageID = [] { return 7; };  // German: the automatic choice is English
  TTestMainForm main;
  TFormlocal::SetMainForm(&main);
  SelectLocale(-1);
  main.show();
  ASSERT_EQ(main.Translations, 1);  // at the first show only, not again for item 0
  ASSERT_EQ(main.List->count(), 3);
  EXPECT_EQ(main.List->itemText(0).toStdString(), "(Auto-select)");
  EXPECT_EQ(main.List->itemText(1).toStdString(), "English");
  EXPECT_EQ(main.List->itemText(2).toStdString(),
            "Fran\xC3\xA7"
            "ais");
  EXPECT_EQ(main.List->currentIndex(), 0);
  EXPECT_EQ(main.Log->toPlainText().toStdString(), LocaleStrings.MY_INFO);

  main.Log->appendPlainText("#1.5: a library line");
  main.List->setFocus();
  QTest::keyClick(main.List, Qt::Key_End);  // the user picks "Français"
  EXPECT_EQ(CurrentLocale, 1);
  EXPECT_EQ(main.Translations, 2);
  EXPECT_EQ(main.windowTitle().toStdString(), "D\xC3\xA9marrer");
  EXPECT_EQ(main.List->currentIndex(), 2);
  EXPECT_EQ(main.List->count(), 3);
  EXPECT_EQ(main.List->itemText(0).toStdString(), "(Auto-s\xC3\xA9lection)");
  EXPECT_EQ(main.Log->toPlainText().toStdString(), LocaleStrings.MY_INFO);  // the log is replaced
  EXPECT_EQ(TFormlocal::ApplicationTitle(), "");

  QTest::keyClick(main.List, Qt::Key_Home);  // "(Auto-sélection)": the locale rule again
  EXPECT_EQ(CurrentLocale, 0);
  EXPECT_EQ(main.Translations, 3);
  EXPECT_EQ(main.List->currentIndex(), 0);
  EXPECT_EQ(main.List->itemText(0).toStdString(), "(Auto-select)");

  main.List->setCurrentIndex(2);  // the program's own selection applies nothing
  EXPECT_EQ(CurrentLocale, 0);
  EXPECT_EQ(main.Translations, 3);
}

// The program run under a locale: (locale variables, language chosen, caption of "Add").
TEST(UserLocale, AutomaticChoiceFromTheEnvironmentAsQtReportsIt) {
  // Each case runs this test program again with --user-language-probe. The environment has the
  // locale variables removed and only the given LC_ALL and LANG set, and it uses the offscreen
  // platform. The probe prints "<chosen index> <Add caption>". LC_ALL wins over LANG, as the last
  // case shows, and with neither set the choice is English.
  const struct {
    const char* LcAll;
    const char* Lang;
    int Chosen;
    const char* Add;
  } cases[] = {{"fr_FR.UTF-8", "", 1, "Ajouter"},
               {"fr_CA.UTF-8", "", 1, "Ajouter"},
               {"de_DE.UTF-8", "", 0, "Add"},
               {"en_US.UTF-8", "", 0, "Add"},
               {"C", "", 0, "Add"},
               {"", "fr_BE.UTF-8", 1, "Ajouter"},
               {"", "", 0, "Add"},
               {"de_DE.UTF-8", "fr_FR.UTF-8", 0, "Add"}};
  for (const auto& c : cases) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANG", "LANGUAGE"})
      env.remove(name);
    if (*c.LcAll) env.insert("LC_ALL", c.LcAll);
    if (*c.Lang) env.insert("LANG", c.Lang);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), {"--user-language-probe"});
    // Gives the child up to 30 seconds before the case fails.
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    EXPECT_EQ(out.toStdString(), std::to_string(c.Chosen) + " " + c.Add)
        << "LC_ALL=" << c.LcAll << " LANG=" << c.Lang;
  }
}

}  // namespace
