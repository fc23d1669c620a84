// The real windows (offscreen) against a private JACK server: the output port chosen in the
// main window, voice-list files opened and their voices, drum kits and message entries
// clicked in the voice-list window; jack_midi_dump receives exactly their bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_system/midi_system.h"
#include "support/jack_server.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// Fixture with a receiver of its own: jack_midi_dump runs as a child process on the private
// server, and the test compares what it printed. The server is declared first, so it is destroyed
// after the child and the windows that use it.
struct VoiceWindowE2E : ::testing::Test {
  JackServer server{256};
  std::string dir;
  std::unique_ptr<ChildProcess> dump;
  std::unique_ptr<ShellWindows> shell;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    std::string pattern = (fs::temp_directory_path() / "ornavek-window-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    // The letter in front keeps the names apart for ClickRow, which takes the first row containing
    // the text: "Msb" alone would match both the B and the D file.
    Write("A Prg.txt",
          "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n5;Piano;\r\n\r\n[CONTROLLERS]\r\n7;100;Volume;\r\n\r\n"
          "[RPN MESSAGE]\r\n101;0;100;0;6;2;Range;\r\n\r\n[NRPN MESSAGE]\r\n99;1;98;8;6;50;Cutoff;\r\n\r\n"
          "[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;60;100;Drum Level;\r\n\r\n"
          "[SYSEX DEFAULT NAME]\r\nF0 43 10 4C 08 00 NN 40 F7;7F;Master Volume;\r\n");
    Write("B Msb.txt", "ORNAVEK DATA\r\n\r\n[MSB PRG VOICES]\r\n8;3;Strings;\r\n");
    Write("C Lsb.txt", "ORNAVEK DATA\r\n\r\n[LSB PRG VOICES]\r\n2;4;Organ;\r\n");
    Write("D MsbLsb.txt",
          "ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\n0;127;All;\r\n\r\n[MSB LSB PRG VOICES]\r\n121;1;5;Grand;\r\n"
          "\r\n[MSB LSB PRG DRUMKITS]\r\n127;0;0;Standard Kit;\r\n");
    SetProgramDirectory(dir);
    ResetProgramState();
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
    dump = std::make_unique<ChildProcess>(std::vector<std::string>{"jack_midi_dump", "window-dump"});
    ASSERT_TRUE(dump->Started());
    // The port has to be registered before the windows are built, so that the output list can
    // already hold it when the test looks for its row.
    ASSERT_TRUE(WaitForJackPort("window-dump:input", 10000));
    shell = std::make_unique<ShellWindows>("");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Main()));
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped at a failed ASSERT, when there may be no shell
    // yet.
    if (shell) ShutDown();
    shell.reset();
    midisys::SelectBackend("virtual");
    dump.reset();
    ResetProgramState();
    SetProgramDirectory("");
    std::error_code ec;
    // With an error code the removal reports a failure instead of throwing out of TearDown.
    fs::remove_all(dir, ec);
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + name, std::ios::binary) << text;
  }
  template <typename T>
  T* Find(QWidget* in, const char* name) const {
    T* widget = in->findChild<T*>(QString::fromLatin1(name));
    // An ASSERT needs a void function, so a missing widget is only recorded here and null still
    // goes back to the caller.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QWidget* Voices() const { return shell->Voices(); }
  static void ClickRow(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchContains);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    // The row's rectangle is in viewport coordinates; for a row scrolled out of view the click
    // would land outside the viewport.
    list->scrollToItem(found.front());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
  }
  // Shows the voice-list files and opens the one named `name`.
  void OpenFile(const char* name) {
    // The same list shows first the files and then, once one is clicked, its voices. The mode
    // check makes sure of that change before a voice row is clicked.
    QTest::mouseClick(Find<QPushButton>(Voices(), "loadVoiceListButton"), Qt::LeftButton);
    ClickRow(Find<QListWidget>(Voices(), "voiceList"), QString::fromLatin1(name));
    ASSERT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode) << name;
  }
  void ClickVoice(int row) {
    auto* list = Find<QListWidget>(Voices(), "voiceList");
    ASSERT_LT(row, list->count());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  void ClickEntry(const char* name) {
    auto* tree = Find<QTreeWidget>(Voices(), "messageTree");
    // Items under a collapsed group have no rectangle to click, so the tree is opened first.
    tree->expandAll();
    const auto found = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << name;
    tree->scrollToItem(found.front());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.front()).center());
  }
  Messages Received() { return ParseMidiDump(dump->Output()); }
  // Waits until `count` messages have come in all.
  Messages ReceivedAfterWait(std::size_t count) {
    // Events are processed between the sleeps so the windows go on working. After 5 s of sleeps it
    // gives up and returns what has come, and the caller's comparison then shows what is missing.
    for (int waited = 0; Received().size() < count && waited < 5000; waited += 10) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Received();
  }
};

// The expected bytes gather in `want` click by click and are compared once at the end, so the
// order across files and entries is checked as well as the bytes.
TEST_F(VoiceWindowE2E, ClickedEntriesOfEveryKindSendExactlyTheirBytes) {
  ClickRow(Find<QListWidget>(shell->Main(), "midiOutList"), QStringLiteral("window-dump:input"));
  ASSERT_NE(midiio::gOutputHandle.load(), 0u);
  // The value 2 becomes the low nibble of the status bytes expected below: 0xB2 for controllers
  // and 0xC2 for program changes.
  Find<QSpinBox>(shell->Main(), "channelSpin")->setValue(2);
  ASSERT_EQ(gNotes.outputChannel.load(), 2);
  QTest::mouseClick(Find<QPushButton>(shell->Main(), "voicesButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Voices()));
  // Switched on before the first voice, since the expectations for files B to D have controller 0,
  // controller 32 or both ahead of the program change.
  QTest::mouseClick(Find<QPushButton>(Voices(), "sendMsbLsbButton"), Qt::LeftButton);
  ASSERT_TRUE(gVoice.sendMsbLsb);

  Messages want;
  auto expect = [&](Messages messages) { want.insert(want.end(), messages.begin(), messages.end()); };

  OpenFile("A Prg");
  ClickVoice(0);
  expect({{0xC2, 0x05}});
  ClickEntry("Volume");
  expect({{0xB2, 0x07, 0x64}});
  ClickEntry("Range");
  expect({{0xB2, 0x65, 0x00}, {0xB2, 0x64, 0x00}, {0xB2, 0x06, 0x02}});
  ClickEntry("Cutoff");
  expect({{0xB2, 0x63, 0x01}, {0xB2, 0x62, 0x08}, {0xB2, 0x06, 0x32}});
  ClickEntry("Drum Level");
  // NN takes the first number after controller 6 and the controller takes the second: 60 gives 62
  // 3C, and 100 gives 06 64.
  expect({{0xB2, 0x63, 0x18}, {0xB2, 0x62, 0x3C}, {0xB2, 0x06, 0x64}});
  ClickEntry("Master Volume");
  // The 7F after the first semicolon of the file's line is the starting value for NN and is read
  // as hexadecimal, so the slider below stands at 127.
  expect({{0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x7F, 0x40, 0xF7}});
  // A key let go on the slider sends the entry again with the slider's new value.
  auto* slider = Find<QSlider>(Voices(), "firstSlider");
  EXPECT_EQ(slider->value(), 127);
  EXPECT_TRUE(slider->isEnabled());
  // A widget gets the keyboard focus only in the active window, so the voice window is brought
  // forward before the key is sent.
  Voices()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Voices()));
  slider->setFocus();
  // One step to the left: 127 becomes 126, which the label and the message show as 7E.
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(gVoice.slider1.label, "7E");
  expect({{0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x7E, 0x40, 0xF7}});

  OpenFile("B Msb");
  ClickVoice(0);
  expect({{0xB2, 0x00, 0x08}, {0xC2, 0x03}});
  OpenFile("C Lsb");
  ClickVoice(0);
  expect({{0xB2, 0x20, 0x02}, {0xC2, 0x04}});
  OpenFile("D MsbLsb");
  ClickVoice(0);
  // The columns 121;1;5 go out as controller 0 with 121 (0x79), controller 32 with 1, then program
  // 5.
  expect({{0xB2, 0x00, 0x79}, {0xB2, 0x20, 0x01}, {0xC2, 0x05}});
  // The drum kits are the group combo's last item.
  auto* groups = Find<QComboBox>(Voices(), "groupCombo");
  groups->setFocus();
  QTest::keyClick(groups, Qt::Key_Down);
  ASSERT_EQ(groups->currentText(), QStringLiteral("Drumkits"));
  ClickVoice(0);
  expect({{0xB2, 0x00, 0x7F}, {0xB2, 0x20, 0x00}, {0xC2, 0x00}});

  const Messages got = ReceivedAfterWait(want.size());
  EXPECT_EQ(got, want) << dump->Output();
  // Nothing more follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // ReceivedAfterWait returns as soon as the 23 expected messages are there, so a surplus one
  // would show only after a pause.
  EXPECT_EQ(Received().size(), want.size());
}

}  // namespace
