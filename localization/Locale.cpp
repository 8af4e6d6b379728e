/*
 * Holds the catalog's global state and chooses the interface language. Locales() keeps the
 * language list as a function-local static, so the two built-in entries exist before any
 * RegisterLocale call appends to it. PrimaryLanguageID and LanguageCode convert between locale
 * names and numeric identifiers through one shared table. SelectLocale resolves -1 from the
 * UserLanguageID hook or the environment, records the index and charset, runs the language's fill
 * routine, and then calls the title hook and the applied hook in that order. SameAsInputMarkers
 * fills each language in turn and then puts back the catalog that was applied.
 */
#include "Locale.h"

#include <cctype>
#include <cstdlib>
#include <utility>

Tlocalestrings LocaleStrings;
int CurrentLocale = -1;
uint8_t CurrentCharset = 0;
std::function<int32_t()> UserLanguageID;
std::function<void()> OnLocaleApplied;
std::function<void(const std::string&)> SetApplicationTitle;

// The list is built at its first call, so registrations made from any static initialiser still
// find the two built-in entries in place.
std::vector<TLocale>& Locales() {
  static std::vector<TLocale> locales{{"English", FillEnglish, 9, 0},
                                      {"Français", FillFrench, 12, 1}};
  return locales;
}

void RegisterLocale(const std::string& AName, void (*AFunc)(), int32_t ALangID, uint8_t ACharset) {
  Locales().push_back({AName, AFunc, ALangID, ACharset});
}

namespace {

// Both "nb" and "no" map to 0x14, and LanguageCode returns the first match, so LanguageCode(0x14)
// gives "nb".
const std::pair<const char*, int32_t> kLanguageIDs[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
    {"he", 0x0d}, {"hu", 0x0e}, {"is", 0x0f}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1a}, {"sk", 0x1b}, {"sq", 0x1c}, {"sv", 0x1d}, {"th", 0x1e},
    {"tr", 0x1f}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2a}, {"eu", 0x2d}, {"hi", 0x39}};

}  // namespace

int32_t PrimaryLanguageID(std::string_view ALocaleName) {
  // The language part: letters before "_", ".", "@" or "-".
  std::string lang;
  // For example, "fr_CA.UTF-8" stops at '_', which gives "fr" and then 0x0c (12). "C" becomes "c",
  // matches no entry and gives 0.
  for (char c : ALocaleName) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const auto& [code, id] : kLanguageIDs)
    if (lang == code) return id;
  return 0;
}

std::string LanguageCode(int32_t ALangID) {
  for (const auto& [code, id] : kLanguageIDs)
    if (id == ALangID) return code;
  return {};
}

static int32_t EnvironmentLanguageID() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides, even when it maps to 0: LC_ALL="C"
    // gives 0 without LANG being read.
    if (value && *value) return PrimaryLanguageID(value);
  }
  return 0;
}

void SelectLocale(int AIndex) {
  auto& locales = Locales();
  if (AIndex == -1) {
    const int32_t id = UserLanguageID ? UserLanguageID() : EnvironmentLanguageID();
    // With no matching entry the first language is used. For example, German (7) with only the
    // built-ins selects index 0, English.
    AIndex = 0;
    for (size_t i = 0; i < locales.size(); ++i)
      if (locales[i].LangID == id) {
        AIndex = static_cast<int>(i);
        break;
      }
  }
  // An index still out of range changes nothing and calls no hook.
  if (AIndex < 0 || AIndex >= static_cast<int>(locales.size())) return;
  CurrentLocale = AIndex;
  CurrentCharset = locales[AIndex].Charset;
  // CurrentLocale is set before the fill routine and the hooks run, so OnLocaleApplied reads the
  // new index when it loads Qt's translations.
  locales[AIndex].Func();
  if (SetApplicationTitle) SetApplicationTitle(LocaleStrings.Title);
  if (OnLocaleApplied) OnLocaleApplied();
}

std::vector<std::string> SameAsInputMarkers() {
  // Fill a scratch catalog per language; the applied one is put back afterwards.
  const Tlocalestrings saved = LocaleStrings;
  std::vector<std::string> markers;
  for (const TLocale& locale : Locales()) {
    locale.Func();
    markers.push_back(LocaleStrings.SSameAsInput);
  }
  LocaleStrings = saved;
  return markers;
}
