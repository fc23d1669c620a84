// "Import MIDNAM File..." in the real voice-list window, with documents of Debian's
// ardour-data, and a group chosen in the group combo.
//
// With ORNAVEK_MIDNAM_SCREENSHOTS=DIR each filled window is also saved as DIR/NAME.png, e.g.
//   ORNAVEK_MIDNAM_SCREENSHOTS=/tmp QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
//     build/default/tests/test_gui --gtest_filter='MidnamImportGui.*'
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "voices/voice_directory.h"

namespace {

namespace fs = std::filesystem;

// Runs the MIDNAM import through the real windows and checks what it leaves behind. The fixture
// builds the windows over a fresh temporary directory, then replaces the dialog hooks, so `chosen`
// answers the file dialog and message boxes collect in `boxes`. The case triggers the menu action
// once per document and compares the widgets with gVoice, the monitor list and the text file
// written. Program directory, settings and state are globals, so they are set up before the
// windows exist and put back after these are gone.
constexpr const char* kDebianFolder = "/usr/share/ardour7/patchfiles/";

struct MidnamImportGui : ::testing::Test {
  std::string dir;
  std::unique_ptr<ShellWindows> shell;
  // Read when the dialog hook runs, so a case sets it before it triggers the import.
  std::string chosen;
  std::vector<std::string> boxes;

  void SetUp() override {
    ApplyProgramLook(*qApp);
    // mkdtemp overwrites the X's in place, so the template must be a writable string; afterwards
    // it holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "ovk-midnamgui-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The slash at the end lets the case build paths by appending a file name to `dir`.
    dir = pattern + "/";
    SetProgramDirectory(dir);
    ResetProgramState();
    gSettings.SetText(SettingsText::VoiceDirectory, dir);
    shell = std::make_unique<ShellWindows>("");
    // The file dialog answers from the case; boxes are recorded, not shown.
    ui::Dialogs().openFile = [this](const std::string&, const std::string&, const std::string&, const std::string&) {
      return chosen;
    };
    ui::Dialogs().messageBox = [this](const std::string& title, const std::string& text, ui::Icon) {
      boxes.push_back(title + ": " + text);
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Main()));
    shell->Voices()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Voices()));
  }
  void TearDown() override {
    // ShutDown runs while the windows still exist; they are destroyed next, and the directory goes
    // last.
    ShutDown();
    shell.reset();
    ResetProgramState();
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot stop the
    // teardown.
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  template <typename T>
  T* Find(const char* name) const {
    return shell->Voices()->findChild<T*>(QString::fromLatin1(name));
  }
  QAction* ImportAction() const {
    // An action without data, such as a separator, gives 0 from toInt().
    for (QAction* action : shell->Voices()->SettingsMenu()->actions())
      if (action->data().toInt() == voicemenu::kImportMidnam) return action;
    return nullptr;
  }
};

TEST_F(MidnamImportGui, ImportedDocumentsAreListedWithTheirBanksAsGroups) {
  if (!fs::exists(kDebianFolder)) GTEST_SKIP() << kDebianFolder << " (package ardour-data) is missing";
  struct Case {
    const char* document;
    const char* group;  // the group chosen
    int groups;         // items of the group combo
  } cases[] = {
      {"Roland_JV_1080", "Preset B", 14},
      {"Alesis_QS6", "Drumkits", 6},
      {"E_mu_Systems_HALO", "World Expedition Bank 2", 81},
      {"Oberheim_Matrix_1000", "2 Synth #1", 10},
  };
  QAction* import = ImportAction();
  ASSERT_NE(import, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    chosen = std::string(kDebianFolder) + c.document + ".midnam";
    import->trigger();
    // The streamed part is evaluated only on failure, so front() is not reached while `boxes` is
    // empty. The boxes are not cleared between documents.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(fs::exists(dir + c.document + ".txt"));

    auto* list = Find<QListWidget>("voiceList");
    auto* groups = Find<QComboBox>("groupCombo");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
    EXPECT_EQ(shell->Voices()->windowTitle().toStdString(),
              std::string(c.document) + " - " + std::to_string(list->count()) + " voices");
    EXPECT_EQ(groups->count(), c.groups);
    // Taken before a group is chosen, as the measure for the filtered list below.
    const int all = list->count();

    const int k = groups->findText(QString::fromUtf8(c.group));
    ASSERT_GE(k, 0) << c.group;
    groups->setCurrentIndex(k);
    // setCurrentIndex() from code does not emit activated(), which Qt keeps for a choice by the
    // user, so it is emitted by hand.
    emit groups->activated(k);
    EXPECT_EQ(gVoice.groupCombo.selected, k);
    EXPECT_GT(list->count(), 0);
    // Strictly fewer, so a group that still listed the whole document would fail.
    EXPECT_LT(list->count(), all);
    EXPECT_EQ(list->count(), static_cast<int>(gVoice.voiceList.items.size()));
    EXPECT_EQ(monitor::AllTexts().back(), "MIDNAM File Imported\t" + dir + c.document + ".txt");

    if (const char* out = std::getenv("ORNAVEK_MIDNAM_SCREENSHOTS")) {
      Find<QTreeWidget>("messageTree")->expandAll();
      QTest::qWait(50);
      const std::string path = std::string(out) + "/" + c.document + ".png";
      EXPECT_TRUE(shell->Voices()->grab().save(QString::fromStdString(path), "PNG")) << path;
    }
  }
  // Every import is listed in the voice-file directory, by name.
  EXPECT_EQ(voices::gVoiceListFiles.size(), std::size(cases));
}

}  // namespace
