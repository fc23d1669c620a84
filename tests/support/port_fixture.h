#pragma once
// Fixture for tests of the port layer and the input decoder: the virtual backend with two
// input and two output devices listed in the main window's port lists, scripted dialogs,
// and every piece of global state these modules touch put back between tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "monitor/input_decoder.h"
#include "base/sysex_dumps.h"
#include "support/scripted_seam.h"
#include "base/selection.h"

struct PortFixture : ::testing::Test {
  ScriptedSeam seam;

  void SetUp() override {
    ResetProgramState();
    seam.boxes.clear();
    virtualmidi::AddInputDevice("In A");
    virtualmidi::AddInputDevice("In B");
    virtualmidi::AddOutputDevice("Out A");
    virtualmidi::AddOutputDevice("Out B");
    midiio::ListInputPorts(midiio::gInputPorts);
    midiio::ListOutputPorts(midiio::gOutputPorts);
  }
  void TearDown() override { ResetProgramState(); }

  static std::vector<std::string> Lines() { return monitor::AllTexts(); }
  static std::string LastLine() {
    std::size_t n = monitor::Count();
    return n == 0 ? std::string() : std::string(monitor::Text(n - 1));
  }
  // Opens a port the way a click on its list item does.
  static void ClickInput(int device) {
    midiio::gInputPorts.selected = device;
    midiio::OpenInputPort(device);
  }
  static void ClickOutput(int device) {
    midiio::gOutputPorts.selected = device;
    midiio::OpenOutputPort(device);
  }
  static std::string SystemText(midisys::Result code, bool input) {
    std::string text;
    if (input)
      midisys::InGetErrorText(code, text);
    else
      midisys::OutGetErrorText(code, text);
    return text;
  }
};
