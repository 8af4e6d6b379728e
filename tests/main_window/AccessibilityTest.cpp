// What a screen reader gets from the main window and the options dialog: the accessible tree is
// walked through QAccessible (as an assistive technology does) in English and in French; every
// input control has a name, no two alike, and the name is the catalog's text of the language.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "WindowTestUtil.h"
#include "localization/Locale.h"
#include "main_window/StatusLine.h"
#include "options/dialog/DialogWidgets.h"
#include "options/dialog/OptionFrm.h"

using namespace WindowTest;

namespace {

struct TControl {
  QWidget* Widget;
  QAccessible::Role Role;
  QString Name;
  QString Key;  // the name a user tells it by: a radio button's is its group's and its own
};

bool IsInput(QAccessible::Role ARole) {
  switch (ARole) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Table:
    case QAccessible::List:
      return true;
    default:
      return false;
  }
}

// The shown input controls under AParent, as the accessibility interface reports them. An input
// control's own parts (a combo box's list, a view's cells) are not entered.
void Walk(QAccessibleInterface* AParent, std::vector<TControl>& AOut) {
  for (int i = 0; i < AParent->childCount(); ++i) {
    QAccessibleInterface* child = AParent->child(i);
    if (!child || child->state().invisible) continue;
    auto* widget = qobject_cast<QWidget*>(child->object());
    if (!widget) continue;
    if (IsInput(child->role())) {
      // A combo box's name on Linux is its current text; the reader names it by its label
      // (a label whose buddy it is, or its group box).
      QString name = child->text(QAccessible::Name);
      if (child->role() == QAccessible::ComboBox) {
        name.clear();
        const auto labels = child->relations(QAccessible::Label);
        if (!labels.isEmpty()) name = labels.first().first->text(QAccessible::Name);
      }
      const QString key = child->role() == QAccessible::RadioButton
                              ? AParent->text(QAccessible::Name) + " / " + name
                              : name;
      AOut.push_back({widget, child->role(), name, key});
    } else {
      Walk(child, AOut);
    }
  }
}

std::vector<TControl> InputControls(QWidget* AWindow) {
  std::vector<TControl> controls;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(AWindow);
  EXPECT_NE(root, nullptr);
  if (root) Walk(root, controls);
  return controls;
}

// Every control has a name and no two are alike; each of AExpected is reached with the
// catalog's text as its name.
void CheckNames(const std::vector<TControl>& AControls,
                const std::vector<std::pair<QWidget*, std::string>>& AExpected,
                const std::string& ALanguage) {
  std::map<QString, QString> seen;
  for (const TControl& c : AControls) {
    const QString who = c.Widget->objectName().isEmpty() ? c.Widget->metaObject()->className()
                                                         : c.Widget->objectName();
    EXPECT_FALSE(c.Name.trimmed().isEmpty()) << ALanguage << ": " << who.toStdString();
    const auto [at, added] = seen.emplace(c.Key, who);
    EXPECT_TRUE(added) << ALanguage << ": " << who.toStdString() << " and "
                       << at->second.toStdString() << " are both \"" << c.Key.toStdString()
                       << "\"";
  }
  for (const auto& [widget, text] : AExpected) {
    const TControl* found = nullptr;
    for (const TControl& c : AControls)
      if (c.Widget == widget) found = &c;
    ASSERT_NE(found, nullptr) << ALanguage << ": " << widget->objectName().toStdString()
                              << " is not in the accessible tree";
    EXPECT_EQ(found->Name.toStdString(), text)
        << ALanguage << ": " << widget->objectName().toStdString();
  }
}

class WindowAccessibility : public WindowFixture {
 public:
  void TearDown() override {
    SelectLocale(0);
    WindowFixture::TearDown();
  }
};

// English, then French.
const std::pair<int, const char*> kLanguages[] = {{0, "English"}, {1, "French"}};

TEST_F(WindowAccessibility, EveryMainWindowControlHasItsOwnNameFromTheCatalog) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (const auto& [index, language] : kLanguages) {
    SelectLocale(index);
    const Tlocalestrings& s = LocaleStrings;
    const std::vector<std::pair<QWidget*, std::string>> expected = {
        {window->btnAdd, s.btnAdd_Caption},       {window->btnRemove, s.btnRemove_Caption},
        {window->btnClear, s.btnClear_Caption},   {window->btnStart, s.btnStart_Caption},
        {window->btnStop, s.btnStop_Caption},     {window->btnPause, s.btnPause_Caption},
        {window->btnResume, s.btnResume_Caption}, {window->btnExit, s.btnExit_Caption},
        {window->lvFiles, s.lAccFiles},           {window->mmoLog, s.lAccLog},
        {window->ComboBox1, s.lAccLanguage},      {window->chkPreview, s.chkPreview_Caption},
        {window->edtTasksCount, s.LabelTasksCount_Caption},
    };
    const std::vector<TControl> controls = InputControls(window.get());
    // The eight log levels, the language list, the web site, ... : far more than the table.
    EXPECT_GE(controls.size(), expected.size() + 8) << language;
    CheckNames(controls, expected, language);
  }
}

TEST_F(WindowAccessibility, EveryOptionsDialogControlHasItsOwnNameFromTheCatalog) {
  TfrmOption dialog;
  // Shown as during a drop of several files, so that its check box is in the tree too.
  dialog.Model().chkUseForRemainingVisible = true;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  std::map<QWidget*, QString> english;
  for (const auto& [index, language] : kLanguages) {
    SelectLocale(index);
    const Tlocalestrings& s = LocaleStrings;
    TfrmOption& d = dialog;
    const std::vector<std::pair<QWidget*, std::string>> expected = {
        {d.mmoAVFileInfo, s.grpAVFileInfo_Caption},
        {d.cboFrameSize, s.grpFrameSize_Caption},
        {d.chkAudioVolume, s.chkAudioVolume_Caption},
        {d.edtAudioVolume, s.grpAudioVolume_Caption},
        {d.edtVideoBitRate, s.lblVideoBitRate_Caption},
        {d.edtAudioBitRate, s.lblAudioBitRate_Caption},
        {d.chkCrop, s.chkCrop_Caption},
        {d.chkPad, s.chkPad_Caption},
        {d.edtCropTop, s.lAccCropTop},
        {d.edtCropBottom, s.lAccCropBottom},
        {d.edtCropLeft, s.lAccCropLeft},
        {d.edtCropRight, s.lAccCropRight},
        {d.edtPadTop, s.lAccPadTop},
        {d.edtPadBottom, s.lAccPadBottom},
        {d.edtPadLeft, s.lAccPadLeft},
        {d.edtPadRight, s.lAccPadRight},
        {d.TrackBar1, s.lAccClipPosition},
        {d.btnNextFrame, s.btnNextFrame_Caption},
        {d.btnStartTime, s.btnStartTime_Caption},
        {d.edtStartTime, s.lAccClipStart},
        {d.btnEndTime, s.btnEndTime_Caption},
        {d.edtEndTime, s.lAccClipEnd},
        {d.chkCutClip, s.chkCutClip_Caption},
        {d.chkVertFlip, s.chkVertFlip_Caption},
        {d.chkHoriFlip, s.chkHoriFlip_Caption},
        {d.chkNegate, s.chkNegate_Caption},
        {d.chkDeinterlace, s.chkDeinterlace_Caption},
        {d.chkWaterMark, s.chkWaterMark_Caption},
        {d.chkRotate, s.chkRotate_Caption},
        {d.edtRotate, s.lAccRotateAngle},
        {d.chkBrightness, s.chkBrightness_Caption},
        {d.trbBrightness, s.lAccBrightnessLevel},
        {d.btnBrightness, s.lAccResetBrightness},
        {d.chkSaturation, s.chkSaturation_Caption},
        {d.trbSaturation, s.lAccSaturationLevel},
        {d.btnSaturation, s.lAccResetSaturation},
        {d.chkHue, s.chkHue_Caption},
        {d.trbHue, s.lAccHueLevel},
        {d.btnHue, s.lAccResetHue},
        {d.edtWaterMark, s.grpWatermark_Caption},
        {d.BtnChooseWaterMark, s.lAccChooseWatermark},
        {d.cboAudioTrack, s.lblAudioTrack_Caption},
        {d.cboSubtitles, s.lblSubtitles_Caption},
        {d.chkOverwrite, s.chkOverwrite_Caption},
        {d.edtOutPath, s.lblOutPath_Caption},
        {d.btnOutPath, s.lAccChooseOutPath},
        {d.chkUseForRemaining, s.chkUseForRemaining_Caption},
        {d.chkVideoInputHook, s.chkVideoInputHook_Caption},
        {d.chkVideoOutputHook, s.chkVideoOutputHook_Caption},
        {d.chkAudioHook, s.chkAudioHook_Caption},
        {d.btnOk, s.btnOk_Caption},
        {d.btnCancel, s.btnCancel_Caption},
    };
    const std::vector<TControl> controls = InputControls(&dialog);
    // The radio groups' items besides.
    EXPECT_GE(controls.size(), expected.size() + 40) << language;
    CheckNames(controls, expected, language);
    // The boxes that had none of their own are told apart in French too.
    if (index == 0) {
      for (const auto& [widget, text] : expected) english[widget] = QString::fromStdString(text);
    } else {
      for (QWidget* w : {static_cast<QWidget*>(d.edtCropTop), static_cast<QWidget*>(d.trbHue),
                         static_cast<QWidget*>(d.btnBrightness), static_cast<QWidget*>(d.edtRotate)})
        EXPECT_NE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), english[w])
            << w->objectName().toStdString();
    }
  }
  // The slider's time is read beside its step number.
  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(dialog.TrackBar1);
  EXPECT_EQ(slider->text(QAccessible::Description), dialog.lblPTS->text());
  EXPECT_FALSE(slider->text(QAccessible::Description).isEmpty());
}

TEST_F(WindowAccessibility, TheStatusLineReadsItsFiguresAndThePopupMenuItsEntries) {
  auto window = MakeWindow();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "a.mkv", 0.4)));
  for (const auto& [index, language] : kLanguages) {
    SelectLocale(index);
    const Tlocalestrings& s = LocaleStrings;
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->lblRunStatus);
    ASSERT_NE(status, nullptr);
    // Its name is the text shown, which follows the catalog's format; what it is, its
    // description.
    const QString prefix = QString::fromStdString(s.lRunStatus).section("%1", 0, 0);
    const QString shown = window->lblRunStatus->text();
    EXPECT_TRUE(shown.startsWith(prefix + "0")) << language << ": " << shown.toStdString();
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), shown.toStdString()) << language;
    EXPECT_EQ(status->text(QAccessible::Description).toStdString(), s.lAccRunStatus) << language;

    // The menu opened from the keyboard has a name, its entries the catalog's texts, and the
    // first one has the focus.
    window->lvFiles->setFocus();
    window->lvFiles->selectRow(0);
    QTest::keyClick(window->lvFiles, Qt::Key_Menu);
    ASSERT_TRUE(WaitFor([&] { return window->PopupMenu1->isVisible(); }, 2000)) << language;
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(window->PopupMenu1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(menu->text(QAccessible::Name).toStdString(), s.lAccJobMenu) << language;
    std::vector<std::string> names;
    QAccessibleInterface* add = nullptr;
    for (int i = 0; i < menu->childCount(); ++i) {
      QAccessibleInterface* entry = menu->child(i);
      if (entry->role() == QAccessible::Separator) continue;
      names.push_back(entry->text(QAccessible::Name).toStdString());
      if (i == 0) {
        add = entry;
        EXPECT_TRUE(entry->state().focused) << language;
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{s.mnuAdd_Caption, s.mnuRemove_Caption,
                                               s.mnuClear_Caption, s.mnuPlay_Caption,
                                               s.mnuOpenFolder_Caption}))
        << language;
    // An entry is used through the accessibility interface as by a click.
    ASSERT_NE(add, nullptr);
    ASSERT_NE(add->actionInterface(), nullptr);
    const size_t asked = ChooserStartFolders.size();
    add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(ChooserStartFolders.size(), asked + 1) << language;
    window->PopupMenu1->close();
  }
}

}  // namespace
