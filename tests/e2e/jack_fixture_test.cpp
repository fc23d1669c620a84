// The private JACK server fixture and its helpers, against the real jackd and jack_midi_dump.

#include <gtest/gtest.h>

#include "support/jack_midi_sender.h"
#include "support/jack_server.h"

namespace {

// The input mixes an error line, which must give no message, with lines whose decoded text follows
// the bytes and must not be read as more bytes. The times run 18688, 18688, 0, 120232, 19000, so
// both parsers must keep the order of the lines and not sort.
TEST(JackFixture, ParsesJackMidiDumpLines) {
  const std::string output =
      "Error: MIDI message was too large, skipping event. Max. allowed size: 4096 bytes\n"
      "  18688: b0 07 64 control change (channel  0): controller   7, value 100\n"
      "  18688: c0 05\n"
      "      0: f0 7e 7f 09 01 f7\n"
      " 120232: 80 3c 40 note off (channel  0): pitch  60, velocity  64\n"
      "  19000: ba ab cd control change (channel 10): controller 171, value 205\n";
  const std::vector<std::vector<std::uint8_t>> expected = {
      {0xB0, 0x07, 0x64}, {0xC0, 0x05}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x80, 0x3C, 0x40}, {0xBA, 0xAB, 0xCD}};
  EXPECT_EQ(ParseMidiDump(output), expected);
  EXPECT_EQ(ParseMidiDumpTimes(output), (std::vector<std::int64_t>{18688, 18688, 0, 120232, 19000}));
}

TEST(JackFixture, PrivateServerCarriesMidiToJackMidiDumpAndStopsWithTheFixture) {
  std::string name;
  {
    // The inner scope ends the server's life before the checks at the bottom. Sender and dump are
    // declared later, so they are destroyed first, while the server still exists.
    JackServer server(128);
    ASSERT_TRUE(server.Running());
    name = server.Name();
    EXPECT_EQ(server.PeriodFrames(), 128);
    // 128 frames at 48000 frames a second last 128 / 48 = 2.667 ms.
    EXPECT_NEAR(server.PeriodMs(), 2.667, 0.001);
    EXPECT_STREQ(getenv("JACK_DEFAULT_SERVER"), name.c_str());

    const std::string dumpName = UniqueJackName("fixture-dump");
    ChildProcess dump({"jack_midi_dump", "-a", dumpName});
    ASSERT_TRUE(dump.Started());
    ASSERT_TRUE(WaitForJackPort(dumpName + ":input", 5000));
    JackMidiSender sender(UniqueJackName("fixture-sender"));
    ASSERT_TRUE(sender.Ok());
    // The same argument must give the same name on each call within this process; the lookups by
    // name rest on that.
    EXPECT_EQ(sender.PortName(), UniqueJackName("fixture-sender") + ":out");
    ASSERT_TRUE(JackConnect(sender.PortName(), dumpName + ":input"));
    EXPECT_TRUE(JackConnect(sender.PortName(), dumpName + ":input"));  // already connected
    EXPECT_FALSE(JackConnect(sender.PortName(), "nobody:input"));

    sender.Send({0x90, 0x3C, 0x64});
    sender.Send({0xF0, 0x01, 0x02, 0x03, 0xF7});
    sender.Send({0xF8});
    ASSERT_TRUE(sender.WaitUntilSent(2000));
    // The clock byte was sent last, so once it is printed the two messages before it are in the
    // output too.
    ASSERT_TRUE(dump.WaitForOutput(": f8", 5000)) << dump.Output();
    const std::vector<std::vector<std::uint8_t>> expected = {{0x90, 0x3C, 0x64},
                                                             {0xF0, 0x01, 0x02, 0x03, 0xF7},
                                                             {0xF8}};
    EXPECT_EQ(ParseMidiDump(dump.Output()), expected);
    EXPECT_EQ(ParseMidiDumpTimes(dump.Output()).size(), 3u);
    dump.Stop();
    EXPECT_FALSE(dump.Started());
  }
  // The server is gone, and no client starts another one in its place.
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  EXPECT_TRUE(JackPorts().empty());
  // Clears the variable so that later tests in this process don't look for the dead server.
  unsetenv("JACK_DEFAULT_SERVER");
}

// Both servers are alive at once, so a shared name would be a real clash.
TEST(JackFixture, EachServerHasAUniqueName) {
  JackServer first;
  JackServer second;
  ASSERT_TRUE(first.Running());
  ASSERT_TRUE(second.Running());
  EXPECT_NE(first.Name(), second.Name());
}

TEST(JackFixture, ChildProcessReportsItsExitCode) {
  ChildProcess child({"sh", "-c", "echo hello; exit 3"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(5000), 3);
  EXPECT_EQ(child.Output(), "hello\n");
}

}  // namespace
