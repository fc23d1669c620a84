#include <gtest/gtest.h>

#include <cstdint>

#include "app/main_window.h"
#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/state_reset.h"
#include "base/sysex_dumps.h"
#include "records/records.h"
#include "smf/midi_file_reader.h"
#include "voices/voice_list.h"

namespace {

// Each module registers its own reset: the program's reset reaches every one of them,
// whatever the linker kept, and the floors above go first.
TEST(ProgramState, TheProgramsResetReachesEveryModulesState) {
  ResetProgramState();
  gMain.channelSpin = 9;
  gSelectionKind = 42;
  monitor::Append("a line");
  monitor::SetTextColour(0x123456);
  gSettings.SetText(SettingsText::LastFile, "/somewhere/song.mid");
  const std::uint8_t dump[] = {0xF0, 0x43, 0xF7};
  sysexdumps::Append(dump, sizeof dump);
  records::gRecord.lines = {"1;0;5;Harp;"};
  smf::gFileEvents = smf::EventList{{0, 0x90, 60, 100}};
  voices::gVoiceList.entries = {"a voice"};

  ResetProgramState();
  EXPECT_EQ(gMain.channelSpin, 0);
  EXPECT_EQ(gSelectionKind.load(), 0);
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), "");
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_TRUE(records::gRecord.lines.empty());
  EXPECT_EQ(smf::gFileEvents.size(), 0u);
  EXPECT_TRUE(voices::gVoiceList.entries.empty());
  // Ten modules reset their state, eight let go of their containers.
  EXPECT_EQ(statereset::RegisteredResets(), 10);
  EXPECT_EQ(statereset::RegisteredReleases(), 8);
}

}  // namespace
