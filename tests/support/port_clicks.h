#pragma once
// Choosing ports by name in the main window's port lists, as a user does once the list
// (which follows the system) shows them. Main thread; for tests against real servers.
#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"
#include "midi_io/ports.h"
#include "support/waiting.h"

namespace portclicks {

// The item's index in the list; -1 when it is not there.
inline int ItemIndex(const ListBoxState& list, const std::string& name) {
  for (std::size_t i = 0; i < list.items.size(); ++i)
    if (list.items[i] == name) return static_cast<int>(i);
  return -1;
}

// Both lists made anew from the backend in use.
inline void ListBoth() {
  midiio::gInputPorts = {};
  midiio::gOutputPorts = {};
  midiio::ListInputPorts(midiio::gInputPorts);
  midiio::ListOutputPorts(midiio::gOutputPorts);
}

// A click on the item of that name once it shows; the port is open after it.
inline void ClickOut(const std::string& name) {
  ASSERT_TRUE(testwait::Pump([&] { return ItemIndex(midiio::gOutputPorts, name) >= 0; })) << "no output item " << name;
  ClickOutputPort(ItemIndex(midiio::gOutputPorts, name));
  ASSERT_NE(midiio::gOutputHandle.load(), 0u);
}
inline void ClickIn(const std::string& name) {
  ASSERT_TRUE(testwait::Pump([&] { return ItemIndex(midiio::gInputPorts, name) >= 0; })) << "no input item " << name;
  ClickInputPort(ItemIndex(midiio::gInputPorts, name));
  ASSERT_NE(midiio::gInputHandle.load(), 0u);
}

}  // namespace portclicks
