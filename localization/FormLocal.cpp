#include "FormLocal.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "Locale.h"

namespace {
std::vector<TFormlocal*> gForms;
TFormlocal* gMainForm = nullptr;
}  // namespace

TFormlocal::TFormlocal(QWidget* AForm) : FForm(AForm) {
  localized = false;
  gForms.push_back(this);
}

TFormlocal::~TFormlocal() {
  gForms.erase(std::remove(gForms.begin(), gForms.end(), this), gForms.end());
  if (gMainForm == this) gMainForm = nullptr;
}

void TFormlocal::DoLocalize() { localized = true; }

void TFormlocal::NotifyLocalize() {
  if (FForm && FForm->isVisible())
    DoLocalize();
  else
    localized = false;
}

void TFormlocal::DoShow() {
  if (!localized) DoLocalize();
}

void TFormlocal::SetMainForm(TFormlocal* AForm) { gMainForm = AForm; }
TFormlocal* TFormlocal::MainForm() { return gMainForm; }
const std::vector<TFormlocal*>& TFormlocal::Forms() { return gForms; }

void TFormlocal::InstallLocaleHook() {
  SetApplicationTitle = [](const std::string& ATitle) {
    QApplication::setApplicationDisplayName(QString::fromStdString(ATitle));
  };
  OnLocaleApplied = [] {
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
