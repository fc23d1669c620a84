// The sliders of the real voice-list window driven by the mouse: without "Sliders Send
// Continu" a drag moves the value label and sends once when the button is let go; with it
// every move sends. Virtual backend, offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from a temporary program directory with one voice and one controller, an open
// virtual output, and the first slider set to controller 7. SetUp gets there by clicking through
// the real windows, so each step relies on the one before it.
struct VoiceSendingGui : ::testing::Test {
  std::string dir;
  std::unique_ptr<ShellWindows> shell;
  std::uint32_t out = 0;

  void SetUp() override {
    ApplyProgramLook(*qApp);
    std::string pattern = (fs::temp_directory_path() / "ovk-sending-gui-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so from here on pattern holds the
    // real directory name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // File names are appended directly, so the directory must end in a slash.
    dir = pattern + "/";
    std::ofstream(dir + "Synth.txt", std::ios::binary)
        << "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n0;Grand;\r\n\r\n[CONTROLLERS]\r\n7;Volume;\r\n";
    SetProgramDirectory(dir);
    ResetProgramState();
    out = virtualmidi::AddOutputDevice("Out A");
    shell = std::make_unique<ShellWindows>("");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Main()));
    auto* outs = shell->Main()->findChild<QListWidget*>(QStringLiteral("midiOutList"));
    // visualItemRect returns viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(outs->viewport(), Qt::LeftButton, {}, outs->visualItemRect(outs->item(0)).center());
    ASSERT_NE(midiio::gOutputHandle.load(), 0u);
    QTest::mouseClick(shell->Main()->findChild<QPushButton*>(QStringLiteral("voicesButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Voices()));
    auto* list = Voices()->findChild<QListWidget*>(QStringLiteral("voiceList"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
    auto* tree = Voices()->findChild<QTreeWidget*>(QStringLiteral("messageTree"));
    // An item under a collapsed parent has no visible rectangle to click, so the tree is opened
    // first.
    tree->expandAll();
    const auto volume = tree->findItems(QStringLiteral("Volume"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(volume.size(), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(volume.front()).center());
    // Choosing the controller already sends one message. It is cleared below so that the tests
    // count from zero.
    ASSERT_EQ(Controllers().size(), 1u);
    virtualmidi::ClearSent();
  }
  void TearDown() override {
    ShutDown();
    shell.reset();
    ResetProgramState();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  VoiceListWindow* Voices() const { return shell->Voices(); }
  QSlider* First() const { return Voices()->findChild<QSlider*>(QStringLiteral("firstSlider")); }
  QLabel* FirstLabel() const { return Voices()->findChild<QLabel*>(QStringLiteral("firstValueLabel")); }
  // The values of the controller 7 messages sent so far.
  std::vector<int> Controllers() const {
    std::vector<int> values;
    // 0xB0 is a Control Change on the first channel; other messages and channels are left out of
    // the count.
    for (const auto& m : virtualmidi::Sent(out))
      if (m.bytes.size() == 3 && m.bytes[0] == 0xB0 && m.bytes[1] == 7) values.push_back(m.bytes[2]);
    return values;
  }
  // Fills a style option from the slider's current state and asks the style where it draws the
  // handle. The point is in slider coordinates and holds only until the value changes.
  QPoint HandleCentre() const {
    QStyleOptionSlider option;
    option.initFrom(First());
    option.orientation = First()->orientation();
    option.minimum = First()->minimum();
    option.maximum = First()->maximum();
    option.sliderPosition = First()->sliderPosition();
    option.sliderValue = First()->value();
    option.tickPosition = First()->tickPosition();
    option.tickInterval = First()->tickInterval();
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderGroove;
    return First()->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, First()).center();
  }
  // Presses the handle, drags it right in three steps, then lets go; returns the labels seen
  // and the controller values sent after each step.
  void Drag(std::vector<QString>& labels, std::vector<std::size_t>& sentAfterMove) {
    const QPoint start = HandleCentre();
    QTest::mousePress(First(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 3; ++step) {
      QTest::mouseMove(First(), start + QPoint(step * 30, 0));
      labels.push_back(FirstLabel()->text());
      sentAfterMove.push_back(Controllers().size());
    }
    QTest::mouseRelease(First(), Qt::LeftButton, {}, start + QPoint(90, 0));
  }
};

TEST_F(VoiceSendingGui, ADragSendsWhenTheButtonIsLetGo) {
  std::vector<QString> labels;
  std::vector<std::size_t> sent;
  const int before = First()->value();
  Drag(labels, sent);
  ASSERT_GT(First()->value(), before) << "the drag moved the handle";
  EXPECT_EQ(sent, (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_NE(labels.front(), labels.back()) << "the label follows the drag";
  EXPECT_EQ(labels.back(), QString::number(First()->value()));
  // Comparing the whole vector also proves that the release sent exactly one message.
  EXPECT_EQ(Controllers(), std::vector<int>{First()->value()});
}

TEST_F(VoiceSendingGui, WithSlidersSendContinuEveryMoveSends) {
  QAction* continuous = nullptr;
  for (QAction* action : Voices()->SettingsMenu()->actions())
    if (action->data().toInt() == voicemenu::kSlidersSendContinu) continuous = action;
  ASSERT_NE(continuous, nullptr);
  continuous->trigger();
  ASSERT_TRUE(gVoice.slidersSendContinu);
  std::vector<QString> labels;
  std::vector<std::size_t> sent;
  Drag(labels, sent);
  // Each 30-pixel step has to change the value and add one message to the total.
  EXPECT_EQ(sent, (std::vector<std::size_t>{1, 2, 3}));
  // The release sends the last value once more.
  const std::vector<int> values = Controllers();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values.back(), First()->value());
  // values[2] belongs to the third move and values[3] to the release, so this compares the first
  // and last moves.
  EXPECT_LT(values.front(), values[2]);
}

}  // namespace
