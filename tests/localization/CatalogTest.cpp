// The catalog and the language table: every entry with its exact texts in both languages, the
// table of languages, and the choice of a language.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "localization/Locale.h"

namespace {

// The entries the windows use, with their texts; a line break stands where the original texts
// carry a carriage return and line feed.
struct TEntry {
  // Used only to name the entry in failure messages.
  const char* Name;
  // A pointer to a member of Tlocalestrings. The tests read and write the entry through
  // LocaleStrings.*Field, so one table drives every check on the catalog.
  std::string Tlocalestrings::*Field;
  // The exact text expected after FillEnglish.
  const char* English;
  // The exact text expected after FillFrench.
  const char* French;
};

// Title is expected to be empty in both languages. EveryEntryHasItsTextInBothLanguages pins the
// size of this table, so adding a row here also means updating that count.
const TEntry kEntries[] = {
    {"Title", &Tlocalestrings::Title, "", ""},
    {"mnuAdd_Caption", &Tlocalestrings::mnuAdd_Caption, "Add", "Ajouter"},
    {"mnuRemove_Caption", &Tlocalestrings::mnuRemove_Caption, "Remove", "Enlever"},
    {"mnuClear_Caption", &Tlocalestrings::mnuClear_Caption, "Clear", "Tout Enlever"},
    {"mnuPlay_Caption", &Tlocalestrings::mnuPlay_Caption, "Play", "Jouer"},
    {"mnuOpenFolder_Caption", &Tlocalestrings::mnuOpenFolder_Caption, "Open Folder",
     "Ouvrir le dossier"},
    {"Column_0_Input", &Tlocalestrings::Column_0_Input, "Input", "Entrée"},
    {"Column_1_TotalTime", &Tlocalestrings::Column_1_TotalTime, "Total Time", "Temps Total"},
    {"Column_2_FileSize", &Tlocalestrings::Column_2_FileSize, "File Size", "Taille"},
    {"Column_3_Output", &Tlocalestrings::Column_3_Output, "Output", "Sortie"},
    {"Column_4_Progress", &Tlocalestrings::Column_4_Progress, "Progress", "Progression"},
    {"Column_5_FPS", &Tlocalestrings::Column_5_FPS, "FPS", "FPS"},
    {"Column_6_CurrentTime", &Tlocalestrings::Column_6_CurrentTime, "Current Time", "Temps"},
    {"Column_7_FileSize", &Tlocalestrings::Column_7_FileSize, "File Size", "Taille"},
    {"GrpOption_Caption", &Tlocalestrings::GrpOption_Caption, "Options", "Options"},
    {"grpLogLevel_Caption", &Tlocalestrings::grpLogLevel_Caption, "Log Level",
     "Niveau de journalisation"},
    {"LabelTasksCount_Caption", &Tlocalestrings::LabelTasksCount_Caption, "Task count",
     "nombre de taches"},
    {"chkPreview_Caption", &Tlocalestrings::chkPreview_Caption, "Preview", "Prévisualisation"},
    {"btnAdd_Caption", &Tlocalestrings::btnAdd_Caption, "Add", "Ajouter"},
    {"btnRemove_Caption", &Tlocalestrings::btnRemove_Caption, "Remove", "Enlever"},
    {"btnClear_Caption", &Tlocalestrings::btnClear_Caption, "Clear", "Tout Enlever"},
    {"btnStart_Caption", &Tlocalestrings::btnStart_Caption, "Start", "Démarrer"},
    {"btnStop_Caption", &Tlocalestrings::btnStop_Caption, "Stop", "Arrêter"},
    {"btnPause_Caption", &Tlocalestrings::btnPause_Caption, "Pause", "Pause"},
    {"btnResume_Caption", &Tlocalestrings::btnResume_Caption, "Resume", "Reprendre"},
    {"btnExit_Caption", &Tlocalestrings::btnExit_Caption, "Exit", "Quitter"},
    {"File_load_error", &Tlocalestrings::File_load_error, "File load error",
     "Erreur de chargement du fichier"},
    {"File_open_error", &Tlocalestrings::File_open_error, "File open error",
     "Erreur d'ouverture du fichier"},
    {"Cannot_do_convert_error", &Tlocalestrings::Cannot_do_convert_error, "Cannot do convert",
     "Erreur de convertion"},
    {"File_has_been_added_to_convert_list", &Tlocalestrings::File_has_been_added_to_convert_list,
     "File has been added to convert list", "Le fichier a été ajouté à la liste."},
    {"SHookFrameNumber", &Tlocalestrings::SHookFrameNumber, "Video Convert - Frame Number: %d",
     "Video Convert - Frame Number: %d"},
    {"SHookTimeStamp", &Tlocalestrings::SHookTimeStamp, "Video Convert - Time Stamp: %d",
     "Video Convert - Time Stamp: %d"},
    {"SHookTextImage", &Tlocalestrings::SHookTextImage, "Video Convert", "Video Convert"},
    {"SHookReverseVertical", &Tlocalestrings::SHookReverseVertical, "Reverse Picture Vertically",
     "Renverser l'image Verticalement"},
    {"SHookReverseHorizontal", &Tlocalestrings::SHookReverseHorizontal,
     "Reverse Picture Horizontally", "Renverser l'image Horizontalement"},
    {"MY_INFO", &Tlocalestrings::MY_INFO,
     "  * Tasks Count means the quantity of converting jobs in the same time.\n* Log Level means "
     "the log messages level\n\n",
     "  * Nombre de taches signifie la quantité de vidéo à encoder simultanément.\n* "
     "Journalisation: niveau de journalisation à utiliser\n\n"},
    {"lAllTasksFinished", &Tlocalestrings::lAllTasksFinished, "All Tasks Finished ",
     "Toutes les tâches sont terminées "},
    {"lFileConverted", &Tlocalestrings::lFileConverted, "File Converted", "Fichier converti"},
    {"AutoLocale", &Tlocalestrings::AutoLocale, "(Auto-select)", "(Auto-sélection)"},
    {"frmOption_Caption", &Tlocalestrings::frmOption_Caption, "Output Options",
     "Options de sortie"},
    {"grpAVFileInfo_Caption", &Tlocalestrings::grpAVFileInfo_Caption, "Source Media File Info",
     "Infos sur le fichier source"},
    {"grpFormats_Caption", &Tlocalestrings::grpFormats_Caption, "Output Formats",
     "Formats de sortie"},
    {"grpNorm_Caption", &Tlocalestrings::grpNorm_Caption, "Norm(VCD/SVCD/DVD)",
     "Norme(VCD/SVCD/DVD)"},
    {"grpAudioChannels_Caption", &Tlocalestrings::grpAudioChannels_Caption, "Audio Channel",
     "Canal Audio "},
    {"grpAudioSampleRate_Caption", &Tlocalestrings::grpAudioSampleRate_Caption,
     "Audio Sample Rate (Hz)", "Taux d'échantillonnage (Hz)"},
    {"grpAudioVolume_Caption", &Tlocalestrings::grpAudioVolume_Caption, "Audio Volume",
     "Volume Audio"},
    {"grpFrameSize_Caption", &Tlocalestrings::grpFrameSize_Caption, "Video Frame Size",
     "Taille de la Vidéo"},
    {"grpFrameRate_Caption", &Tlocalestrings::grpFrameRate_Caption, "Video Frame Rate (FPS)",
     "Images par seconde (FPS)"},
    {"grpAspectRatio_Caption", &Tlocalestrings::grpAspectRatio_Caption, "Aspect Ratio",
     "Aspect Ratio"},
    {"grpBitRate_Caption", &Tlocalestrings::grpBitRate_Caption, "Bit Rate (Kbps)",
     "Taux d'échantillonnage (Kbps)"},
    {"grpPadCrop_Caption", &Tlocalestrings::grpPadCrop_Caption, "Crop and Pad",
     "Recadrage et Remplissage"},
    {"grpCutClip_Caption", &Tlocalestrings::grpCutClip_Caption, "Cut a piece clip (seconds)",
     "Couper une partie (secondes)"},
    {"btnStartTime_Caption", &Tlocalestrings::btnStartTime_Caption, "Set Start", "Début"},
    {"btnEndTime_Caption", &Tlocalestrings::btnEndTime_Caption, "Set End", "Fin"},
    {"btnNextFrame_Caption", &Tlocalestrings::btnNextFrame_Caption, "Next Frame", "Frame Suivante"},
    {"chkCutClip_Caption", &Tlocalestrings::chkCutClip_Caption, "Cut Clip", "Couper"},
    {"grpAudioCodec_Caption", &Tlocalestrings::grpAudioCodec_Caption, "Audio Encoder",
     "Encodeur Audio"},
    {"grpVideoCodec_Caption", &Tlocalestrings::grpVideoCodec_Caption, "Video Encoder",
     "Encodeur Video"},
    {"grpHook_Caption", &Tlocalestrings::grpHook_Caption, "Hook", "Hook"},
    {"grpVideoFilter_Caption", &Tlocalestrings::grpVideoFilter_Caption, "Video Filter",
     "Filtre Vidéo"},
    {"lblOutPath_Caption", &Tlocalestrings::lblOutPath_Caption, "Output Folder",
     "Dossier de sortie"},
    {"btnCancel_Caption", &Tlocalestrings::btnCancel_Caption, "Cancel", "Annuler"},
    {"btnOk_Caption", &Tlocalestrings::btnOk_Caption, "Ok", "Ok"},
    {"chkOverwrite_Caption", &Tlocalestrings::chkOverwrite_Caption, "Overwrite Existing File",
     "Ecrire sur le fichier éxistant"},
    {"chkHue_Caption", &Tlocalestrings::chkHue_Caption, "Hue", "Teinte"},
    {"chkSaturation_Caption", &Tlocalestrings::chkSaturation_Caption, "Saturation", "Saturation"},
    {"chkBrightness_Caption", &Tlocalestrings::chkBrightness_Caption, "Brightness", "Brillance"},
    {"chkNegate_Caption", &Tlocalestrings::chkNegate_Caption, "Negate", "Negatif"},
    {"chkHoriFlip_Caption", &Tlocalestrings::chkHoriFlip_Caption, "Horizontally Flip",
     "Renverser horizontalement"},
    {"chkVertFlip_Caption", &Tlocalestrings::chkVertFlip_Caption, "Vertically Flip",
     "Renverser verticalement"},
    {"chkWaterMark_Caption", &Tlocalestrings::chkWaterMark_Caption, "WaterMark (image overlay)",
     "WaterMark (image overlay)"},
    {"chkDeinterlace_Caption", &Tlocalestrings::chkDeinterlace_Caption, "Deinterlace",
     "Désentrelacer"},
    {"chkRotate_Caption", &Tlocalestrings::chkRotate_Caption, "Rotate", "Rotation"},
    {"chkCrop_Caption", &Tlocalestrings::chkCrop_Caption, "Crop", "Recadrage"},
    {"chkPad_Caption", &Tlocalestrings::chkPad_Caption, "Pad", "Remplissage"},
    {"chkAudioVolume_Caption", &Tlocalestrings::chkAudioVolume_Caption, "Adjust Volume",
     "Adjuster le Volume"},
    {"lblTop_Caption", &Tlocalestrings::lblTop_Caption, "Top", "Haut"},
    {"lblBottom_Caption", &Tlocalestrings::lblBottom_Caption, "Bottom", "Bas"},
    {"lblLeft_Caption", &Tlocalestrings::lblLeft_Caption, "Left", "Gauche"},
    {"lblRight_Caption", &Tlocalestrings::lblRight_Caption, "Right", "Droite"},
    {"SSameAsInput", &Tlocalestrings::SSameAsInput, "<same as input>", "<même fichier>"},
    {"SViewActual", &Tlocalestrings::SViewActual, "Click to view current picture in actual size",
     "Clicker pour voir l'image à sa taille actuelle"},
    {"Invalid_key", &Tlocalestrings::Invalid_key, "Invalid key", "Touche invalide"},
    {"Select_Output_Folder", &Tlocalestrings::Select_Output_Folder, "Select Output Folder",
     "Choisir le dossier de sortie"},
    {"Open_Watermark_Image", &Tlocalestrings::Open_Watermark_Image, "Open Watermark Image",
     "Open Watermark Image"},
    {"CDROM1", &Tlocalestrings::CDROM1,
     "Input folder is located in CD-ROM, please select output folder.",
     "le dossier d'entrée est sur un CD-ROM, veuillez sélectionner un dossier de sortie."},
    {"CDROM2", &Tlocalestrings::CDROM2, "Output folder cannot be located in CD-ROM.",
     "le dossier de sortie ne peut pas être sur un CD-ROM."},
};

// The main window's own additions, kept apart from the described entries above.
const TEntry kAddedEntries[] = {
    {"lRunStatus", &Tlocalestrings::lRunStatus,
     "Done: %1 of %2    Failed: %3%6    Elapsed: %4    Time left: %5",
     "Terminés : %1 sur %2    Échecs : %3%6    Écoulé : %4    Restant : %5"},
    {"lRunEndedTitle", &Tlocalestrings::lRunEndedTitle, "Conversion finished",
     "Conversion terminée"},
    {"lRunEndedText", &Tlocalestrings::lRunEndedText, "%1 file(s) converted, %2 failed",
     "%1 fichier(s) converti(s), %2 en échec"},
    {"lJobFailed", &Tlocalestrings::lJobFailed, "Failed", "Échec"},
    {"lJobStopped", &Tlocalestrings::lJobStopped, "Stopped", "Arrêté"},
    {"lJobCancelled", &Tlocalestrings::lJobCancelled, "Cancelled", "Annulé"},
    {"lRunStopped", &Tlocalestrings::lRunStopped, "    Stopped: %1", "    Arrêtés : %1"},
    {"lRunCancelled", &Tlocalestrings::lRunCancelled, "    Cancelled: %1", "    Annulés : %1"},
    {"lTipInputFile", &Tlocalestrings::lTipInputFile, "Input file", "Fichier d'entrée"},
    {"lTipOutputFile", &Tlocalestrings::lTipOutputFile, "Output file", "Fichier de sortie"},
    {"lTipInputOptions", &Tlocalestrings::lTipInputOptions, "Input options", "Options d'entrée"},
    {"lTipOutputOptions", &Tlocalestrings::lTipOutputOptions, "Output options",
     "Options de sortie"},
    {"chkUseForRemaining_Caption", &Tlocalestrings::chkUseForRemaining_Caption,
     "Use these options for the remaining files",
     "Utiliser ces options pour les fichiers restants"},
    {"chkVideoQuality_Caption", &Tlocalestrings::chkVideoQuality_Caption, "Video Quality",
     "Qualité vidéo"},
    {"lAccVideoQuality", &Tlocalestrings::lAccVideoQuality, "Video quality value",
     "Valeur de la qualité vidéo"},
    {"lVideoQualityTip", &Tlocalestrings::lVideoQualityTip,
     "Constant quality from %1 (best) to %2 in place of the video bit rate; left empty: %3, the "
     "encoder's default",
     "Qualité constante de %1 (la meilleure) à %2 au lieu du débit vidéo ; vide : %3, la valeur "
     "par défaut de l'encodeur"},
    {"lOpenFailed", &Tlocalestrings::lOpenFailed, "Cannot open %1: %2",
     "Impossible d'ouvrir %1 : %2"},
    {"lOpenNoHandler", &Tlocalestrings::lOpenNoHandler, "no application is set up to open it",
     "aucune application n'est prévue pour l'ouvrir"},
    {"lOpenerMissing", &Tlocalestrings::lOpenerMissing,
     "the desktop's opener (xdg-open) cannot be started",
     "l'ouvreur du bureau (xdg-open) ne démarre pas"},
    {"lOpenerFailedCode", &Tlocalestrings::lOpenerFailedCode,
     "the desktop's opener failed (exit code %1)",
     "l'ouvreur du bureau a échoué (code de sortie %1)"},
    {"lNotAddedWhileWorking", &Tlocalestrings::lNotAddedWhileWorking,
     "Not added while the list is converting or until Clear after a run: %1",
     "Non ajoutés pendant la conversion ou, après elle, avant Tout Enlever : %1"},
    {"lblAudioTrack_Caption", &Tlocalestrings::lblAudioTrack_Caption, "Audio track",
     "Piste audio"},
    {"lblSubtitles_Caption", &Tlocalestrings::lblSubtitles_Caption, "Subtitles",
     "Sous-titres"},
    {"SAudioTrackAuto", &Tlocalestrings::SAudioTrackAuto, "Audio: auto",
     "Audio : auto"},
    {"SAudioTrackAll", &Tlocalestrings::SAudioTrackAll, "All audio tracks",
     "Toutes les pistes audio"},
    {"SSubtitlesNone", &Tlocalestrings::SSubtitlesNone, "No subtitles",
     "Sans sous-titres"},
    {"SSubtitlesKeep", &Tlocalestrings::SSubtitlesKeep, "Keep subtitles",
     "Garder les sous-titres"},
    {"SAudioTrackItem", &Tlocalestrings::SAudioTrackItem, "Audio %1",
     "Audio %1"},
    {"SSubtitlesBurn", &Tlocalestrings::SSubtitlesBurn, "Burn in %1",
     "Incruster %1"},
    {"SKeepNoSubtitles", &Tlocalestrings::SKeepNoSubtitles, "The source has no subtitles.",
     "La source n'a pas de sous-titres."},
    {"SKeepNoContainer", &Tlocalestrings::SKeepNoContainer, "This output format cannot hold subtitles.",
     "Ce format de sortie ne peut pas contenir de sous-titres."},
    {"SKeepBitmapOnly", &Tlocalestrings::SKeepBitmapOnly, "This output format cannot hold the source's picture subtitles.",
     "Ce format de sortie ne peut pas contenir les sous-titres en images de la source."},
    {"SBurnNoVideo", &Tlocalestrings::SBurnNoVideo, "Subtitles can only be burnt into a video output.",
     "Les sous-titres ne s'incrustent que dans une sortie vidéo."},
    {"SNoAudioOutput", &Tlocalestrings::SNoAudioOutput, "This output format takes no audio, or the source has none.",
     "Ce format de sortie ne prend pas d'audio, ou la source n'en a pas."},
    {"SClipStartsAfterEnd", &Tlocalestrings::SClipStartsAfterEnd,
     "The clip cannot be cut: it starts at %1, at or after the end of the source (%2 long).",
     "Impossible de couper l'extrait : il commence à %1, à la fin de la source ou après (durée %2)."},
    {"SClipShorterThanFrame", &Tlocalestrings::SClipShorterThanFrame,
     "The clip cannot be cut: it is %1 long, shorter than one frame (%2).",
     "Impossible de couper l'extrait : il dure %1, moins d'une image (%2)."},
};

// Every test walks both tables through these spans in the same way. A table added to this array
// joins each of those checks.
const std::span<const TEntry> kTables[] = {kEntries, kAddedEntries};

// Globals of the catalog, put back after each test.
class Catalog : public ::testing::Test {
 protected:
  // Keeps the three hooks so TearDown can put them back. It clears the two notification hooks, so
  // a test's SelectLocale calls reach no code outside the test unless the test sets a hook itself.
  void SetUp() override {
    FSavedUser = UserLanguageID;
    FSavedApplied = OnLocaleApplied;
    FSavedTitle = SetApplicationTitle;
    OnLocaleApplied = nullptr;
    SetApplicationTitle = nullptr;
  }
  // The order matters. The hooks are cleared before SelectLocale(0) goes back to English, so that
  // reset calls none of the test's lambdas. Those lambdas capture locals that have already gone
  // out of scope.
  void TearDown() override {
    // The tests' hooks capture their locals.
    OnLocaleApplied = nullptr;
    SetApplicationTitle = nullptr;
    // Cleared as well before the reset, so the test's UserLanguageID lambda is not used by it.
    UserLanguageID = nullptr;
    SelectLocale(0);
    // Restored only after the reset, so putting them back triggers nothing.
    UserLanguageID = FSavedUser;
    OnLocaleApplied = FSavedApplied;
    SetApplicationTitle = FSavedTitle;
  }

 private:
  // The hooks as they stood before the test, copied in SetUp.
  std::function<int32_t()> FSavedUser;
  std::function<void()> FSavedApplied;
  std::function<void(const std::string&)> FSavedTitle;
};

// For each table, every entry is compared with its English text after FillEnglish and then with
// its French text after FillFrench. The size assertion fails as soon as kEntries gains or loses a
// row.
TEST_F(Catalog, EveryEntryHasItsTextInBothLanguages) {
  ASSERT_EQ(std::size(kEntries), 87u);
  for (const std::span<const TEntry> table : kTables) {
    FillEnglish();
    for (const TEntry& e : table) EXPECT_EQ(LocaleStrings.*e.Field, e.English) << e.Name;
    FillFrench();
    for (const TEntry& e : table) EXPECT_EQ(LocaleStrings.*e.Field, e.French) << e.Name;
  }
}

// Each field is first set to a marker that matches no expected text, then one language is filled.
// Any field still holding the marker was left out by that fill function and would show the earlier
// language's text. Both fill functions are run, each starting from the marker.
TEST_F(Catalog, EachLanguageAssignsEveryEntryAndEmptiesTheTitle) {
  // Whatever the previous language left must not show through.
  for (void (*fill)() : {FillEnglish, FillFrench}) {
    for (const std::span<const TEntry> table : kTables)
      for (const TEntry& e : table) LocaleStrings.*e.Field = "\x01";
    fill();
    for (const std::span<const TEntry> table : kTables)
      for (const TEntry& e : table) EXPECT_NE(LocaleStrings.*e.Field, "\x01") << e.Name;
    // Title is checked apart from the tables: it must be assigned, and assigned empty.
    EXPECT_EQ(LocaleStrings.Title, "");
  }
}

// Pins the bytes that are easy to lose. The English lAllTasksFinished ends in a space. MY_INFO
// starts with two spaces, breaks lines with a bare \n and no \r, and ends with two line breaks.
// The French texts keep a trailing space and their multi-byte UTF-8 letters.
TEST_F(Catalog, TextsKeepTheirSpacesAccentsAndLineBreaks) {
  FillEnglish();
  EXPECT_EQ(LocaleStrings.lAllTasksFinished.back(), ' ');
  EXPECT_EQ(LocaleStrings.MY_INFO.substr(0, 4), "  * ");
  EXPECT_EQ(LocaleStrings.MY_INFO.find('\r'), std::string::npos);
  EXPECT_EQ(LocaleStrings.MY_INFO.substr(LocaleStrings.MY_INFO.size() - 2), "\n\n");
  FillFrench();
  EXPECT_EQ(LocaleStrings.grpAudioChannels_Caption, "Canal Audio ");
  EXPECT_EQ(LocaleStrings.chkPreview_Caption, "Pr\xC3\xA9visualisation");  // UTF-8 é
  EXPECT_EQ(LocaleStrings.AutoLocale, "(Auto-s\xC3\xA9lection)");
}

// The row order is fixed: index 0 is English and index 1 is French. These are the indexes
// SelectLocale takes and CurrentLocale reports in the other tests. LangID 9 and 12 are the values
// PrimaryLanguageID returns for "en" and "fr" names, and Func is the function that fills that
// row's language.
TEST_F(Catalog, TableOfLanguages) {
  const auto& locales = Locales();
  ASSERT_GE(locales.size(), 2u);
  EXPECT_EQ(locales[0].Name, "English");
  EXPECT_EQ(locales[0].LangID, 9);
  EXPECT_EQ(locales[0].Charset, 0);
  EXPECT_EQ(locales[1].Name,
            "Fran\xC3\xA7"
            "ais");
  EXPECT_EQ(locales[1].LangID, 12);
  EXPECT_EQ(locales[1].Charset, 1);
  EXPECT_EQ(locales[0].Func, &FillEnglish);
  EXPECT_EQ(locales[1].Func, &FillFrench);
}

// Whatever follows the language code is ignored, whether it is a region after "_" or "-", a
// charset after ".", or a modifier after "@". The case of the letters does not matter
// ("FR_be@euro" gives 12). "C", "POSIX", "C.UTF-8", the empty name and an unknown code such as
// "xx" give 0. German still gives 7 although the table has no German row, so the ID does not
// depend on the table.
TEST_F(Catalog, PrimaryLanguageOfLocaleNames) {
  const struct {
    const char* Name;
    int32_t ID;
  } cases[] = {{"fr_FR.UTF-8", 12}, {"fr_CA", 12}, {"fr", 12},     {"FR_be@euro", 12},
               {"de_DE.UTF-8", 7},  {"en_US", 9},  {"en-GB", 9},   {"C", 0},
               {"POSIX", 0},        {"", 0},       {"C.UTF-8", 0}, {"xx_YY", 0}};
  for (const auto& c : cases) EXPECT_EQ(PrimaryLanguageID(c.Name), c.ID) << c.Name;
}

// ID 12 picks French. Any other ID falls back to row 0, English: 7 has no row, 9 is English and 0
// is unknown. CurrentCharset and the catalog texts must follow the row chosen, not just
// CurrentLocale.
TEST_F(Catalog, AutomaticChoiceFollowsThePrimaryLanguage) {
  const struct {
    int32_t User;
    int Chosen;
    const char* AddCaption;
  } cases[] = {{12, 1, "Ajouter"}, {9, 0, "Add"}, {7, 0, "Add"}, {0, 0, "Add"}};
  for (const auto& c : cases) {
    // 1 - Chosen starts at the other row: 0 when French is expected and 1 when English is. A
    // SelectLocale(-1) that changed nothing would therefore fail the checks.
    SelectLocale(1 - c.Chosen);  // start from the other language
    // Captures c by reference. That is sound within the iteration, and TearDown clears the hook
    // before c is gone.
    UserLanguageID = [&] { return c.User; };
    SelectLocale(-1);
    EXPECT_EQ(CurrentLocale, c.Chosen) << c.User;
    EXPECT_EQ(CurrentCharset, Locales()[c.Chosen].Charset) << c.User;
    EXPECT_EQ(LocaleStrings.btnAdd_Caption, c.AddCaption) << c.User;
  }
}

// One SelectLocale(1) calls OnLocaleApplied exactly once, after LocaleStrings already holds the
// French texts (checked inside the hook). It also passes the catalog's empty Title to
// SetApplicationTitle once.
TEST_F(Catalog, SelectingAppliesTellsTheWindowsAndEmptiesTheTitle) {
  std::vector<std::string> titles;
  int applied = 0;
  SetApplicationTitle = [&](const std::string& ATitle) { titles.push_back(ATitle); };
  OnLocaleApplied = [&] {
    ++applied;
    // The catalog is filled before the windows hear of it.
    EXPECT_EQ(LocaleStrings.btnStart_Caption, "D\xC3\xA9marrer");
  };
  SelectLocale(1);
  EXPECT_EQ(CurrentLocale, 1);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(titles, std::vector<std::string>{""});
}

// The table has two rows, and -1 asks for the automatic choice, so -2, 2 and 100 are all outside
// what SelectLocale accepts. Each call leaves the language and the texts as French and calls no
// hook.
TEST_F(Catalog, IndexOutOfRangeChangesNothing) {
  SelectLocale(1);
  int applied = 0;
  OnLocaleApplied = [&] { ++applied; };
  for (int index : {-2, 2, 100}) {
    SelectLocale(index);
    EXPECT_EQ(CurrentLocale, 1) << index;
    EXPECT_EQ(LocaleStrings.btnAdd_Caption, "Ajouter") << index;
  }
  EXPECT_EQ(applied, 0);
}

// RegisterLocale appends a third row at index 2. A user ID of 7 matches its LangID, so the
// automatic choice picks it and runs its fill function. filled is static, so the lambda needs no
// capture.
TEST_F(Catalog, RegisteredLanguageJoinsTheTableAndTheAutomaticChoice) {
  static bool filled = false;
  RegisterLocale(
      "Deutsch", [] { filled = true; }, 7, 0);
  ASSERT_EQ(Locales().size(), 3u);
  EXPECT_EQ(Locales()[2].Name, "Deutsch");
  UserLanguageID = [] { return 7; };
  SelectLocale(-1);
  EXPECT_EQ(CurrentLocale, 2);
  EXPECT_TRUE(filled);
  // Removes the row through the reference Locales() returns, so later tests see two languages
  // again.
  Locales().pop_back();
}

// SameAsInputMarkers gives each language's SSameAsInput text in table order. After the call, the
// catalog still holds the current language's text and CurrentLocale is unchanged, even though the
// French marker is read while French is already current.
TEST_F(Catalog, SameAsInputMarkersOfEveryLanguageLeaveTheCatalogAlone) {
  SelectLocale(1);
  EXPECT_EQ(SameAsInputMarkers(),
            (std::vector<std::string>{"<same as input>", "<m\xC3\xAAme fichier>"}));
  EXPECT_EQ(LocaleStrings.SSameAsInput, "<m\xC3\xAAme fichier>");
  EXPECT_EQ(CurrentLocale, 1);
}

}  // namespace

// Sets the marker only in the added entries, fills one language, then compares each entry with the
// text of the language just filled. Comparing fill with FillEnglish picks the column.
TEST_F(Catalog, TheWindowsAdditionsHaveTheirTextsInBothLanguages) {
  for (void (*fill)() : {FillEnglish, FillFrench}) {
    for (const TEntry& e : kAddedEntries) LocaleStrings.*e.Field = "\x01";
    fill();
    for (const TEntry& e : kAddedEntries)
      EXPECT_EQ(LocaleStrings.*e.Field, fill == FillEnglish ? e.English : e.French) << e.Name;
  }
}
