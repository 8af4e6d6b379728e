#include "FormLocal.h"

#include <QApplication>
#include <QComboBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QSignalBlocker>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "Locale.h"

namespace {
std::vector<TFormlocal*> gForms;
TFormlocal* gMainForm = nullptr;
QString gApplicationTitle;

// Qt's own texts (the standard buttons, the file and folder choosers) in the applied language.
std::unique_ptr<QTranslator> gQtTranslator;
QString gQtLanguage = QStringLiteral("en");

void ApplyQtTranslations() {
  if (CurrentLocale < 0 || CurrentLocale >= static_cast<int>(Locales().size())) return;
  QString code = QString::fromStdString(LanguageCode(Locales()[CurrentLocale].LangID));
  if (code.isEmpty()) code = QStringLiteral("en");
  if (code == gQtLanguage || !QCoreApplication::instance()) return;
  if (gQtTranslator) {
    QCoreApplication::removeTranslator(gQtTranslator.get());
    gQtTranslator.reset();
  }
  gQtLanguage = code;
  // Qt's texts are English without a catalog; a missing one (the translations package is only
  // recommended) leaves them English.
  if (code == QStringLiteral("en")) return;
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(QStringLiteral("qtbase_") + code,
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    gQtTranslator = std::move(translator);
}

}  // namespace

TFormlocal::TFormlocal(QWidget* AForm) : FForm(AForm) {
  localized = false;
  gForms.push_back(this);
}

TFormlocal::~TFormlocal() {
  gForms.erase(std::remove(gForms.begin(), gForms.end(), this), gForms.end());
  if (gMainForm == this) gMainForm = nullptr;
}

void TFormlocal::DoLocalize() {
  localized = true;
}

void TFormlocal::NotifyLocalize() {
  if (FForm && FForm->isVisible())
    DoLocalize();
  else
    localized = false;
}

void TFormlocal::DoShow() {
  if (!localized) DoLocalize();
}

void TFormlocal::SetMainForm(TFormlocal* AForm) {
  gMainForm = AForm;
}
TFormlocal* TFormlocal::MainForm() {
  return gMainForm;
}
const std::vector<TFormlocal*>& TFormlocal::Forms() {
  return gForms;
}

QString TFormlocal::ApplicationTitle() {
  return gApplicationTitle;
}
void TFormlocal::SetApplicationTitle(const QString& ATitle) {
  gApplicationTitle = ATitle;
}

void TFormlocal::InstallLocaleHook() {
  // Qt reads the locale from the environment (LC_ALL, LC_NUMERIC, LANG); "C" maps to no language.
  UserLanguageID = [] { return PrimaryLanguageID(QLocale::system().name().toStdString()); };
  ::SetApplicationTitle = [](const std::string& ATitle) {
    TFormlocal::SetApplicationTitle(QString::fromStdString(ATitle));
  };
  OnLocaleApplied = [] {
    ApplyQtTranslations();
    // The main window translates at once only when it is the shown main window; a window still
    // being created is marked and translates at its first show.
    const std::vector<TFormlocal*> forms = gForms;
    for (TFormlocal* form : forms) {
      if (form == gMainForm && form->FForm && form->FForm->isVisible())
        form->DoLocalize();
      else
        form->NotifyLocalize();
    }
  };
}

void SetComboItemText(QComboBox* ACombo, int AIndex, const QString& AText) {
  if (!ACombo || AIndex < 0 || AIndex >= ACombo->count()) return;
  const int selected = ACombo->currentIndex();
  const QSignalBlocker quiet(ACombo);
  ACombo->setItemText(AIndex, AText);
  if (selected >= 0 && selected < ACombo->count()) ACombo->setCurrentIndex(selected);
}

void LocalizeLanguageList(QComboBox* ACombo) {
  const QString autoLocale = QString::fromStdString(LocaleStrings.AutoLocale);
  if (ACombo->count() > 0) {
    SetComboItemText(ACombo, 0, autoLocale);
    return;
  }
  const QSignalBlocker quiet(ACombo);
  ACombo->clear();
  ACombo->addItem(autoLocale);
  for (const TLocale& locale : Locales()) ACombo->addItem(QString::fromStdString(locale.Name));
}

void ConnectLanguageList(QComboBox* ACombo) {
  QObject::connect(ACombo, &QComboBox::activated, ACombo,
                   [](int AIndex) { SelectLocale(AIndex - 1); });
}
