// The translatable window base: a window translates itself from the catalog when it is shown for
// the first time after a language change. A mixin beside the window's Qt class, so a main window
// and a dialog can both take part.
#pragma once

#include <vector>

class QComboBox;
class QString;
class QWidget;

class TFormlocal {
 public:
  explicit TFormlocal(QWidget* AForm);  // clears localized
  virtual ~TFormlocal();
  TFormlocal(const TFormlocal&) = delete;
  TFormlocal& operator=(const TFormlocal&) = delete;

  bool localized = false;

  // Derived windows call the base first, then set their texts from LocaleStrings.
  virtual void DoLocalize();
  // The language has changed: a visible window translates now, a hidden one when next shown.
  void NotifyLocalize();
  // The show step: call from the window's showEvent (translates first when needed).
  void DoShow();

  QWidget* Form() const { return FForm; }

  // The application's main window, translated at once by SelectLocale; the others are notified.
  static void SetMainForm(TFormlocal* AForm);
  static TFormlocal* MainForm();
  static const std::vector<TFormlocal*>& Forms();
  // The application title: the caption of the program's message boxes. Kept apart from Qt's
  // application display name, which Qt would append to every window's caption.
  static QString ApplicationTitle();
  static void SetApplicationTitle(const QString& ATitle);
  // Installs the catalog's hooks once at start: the user's language as Qt reports the locale,
  // the application title, and the translation of the windows after a language is applied.
  static void InstallLocaleHook();

 private:
  QWidget* FForm;
};

// Replaces the text of item AIndex when it exists and selects the previously selected item again
// while it is still valid. Emits no change signal: only the text changed.
void SetComboItemText(QComboBox* ACombo, int AIndex, const QString& AText);

// The main window's language list: "(Auto-select)" then every language's own name.
// Translating it: when it has items, only item 0 is retranslated in place (the selection stays);
// otherwise it is filled.
void LocalizeLanguageList(QComboBox* ACombo);
// Applies the language the user picks from the list (item 0: the automatic choice). Only the
// user's choice counts (activated): the window selecting an item itself applies nothing.
void ConnectLanguageList(QComboBox* ACombo);
