// The short form of the command line (an interface name with --bitrate) end
// to end on the scripted driver: what each option sets up, byte for byte in
// the requests the driver sees; the channels and ConfReg the device tells
// of; the refusals, one line and status 2 before anything runs; and the
// positional form as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;

namespace {

// The requests of a start-up, as the scripted driver records them.
std::string Open(unsigned board) {
  char b[3];
  snprintf(b, sizeof b, "%02x", board);
  return std::string("1b 00 02 ") + b +
         " 43 4c 32 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
}
const std::vector<std::string> IDENTIFY = {"03 00 06", "03 02 02"};
std::string ChannelInfo(int ch) { return "04 03 02 0" + std::to_string(ch); }
std::string FifoSize(int ch) { return "04 03 1c 0" + std::to_string(ch); }
// Set-up: SpeedCode 255, BTR0, BTR1, ConfReg, the modes' mask, resolution 100.
std::string SetupRequest(int ch, const std::string &btrConfModes) {
  return "0c 03 04 0" + std::to_string(ch) + " ff " + btrConfModes + " 00 64 00";
}
const std::string CLOSE = "03 00 04";

std::vector<std::string> Writes(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Two channels, both asked for, both set up.
std::vector<std::string> TwoChannels(unsigned board, const std::string &setUp0,
                                     const std::string &setUp1) {
  return Writes(
      {{Open(board)},
       IDENTIFY,
       {ChannelInfo(0), ChannelInfo(1)},
       {FifoSize(0), FifoSize(1), SetupRequest(0, setUp0), SetupRequest(1, setUp1), CLOSE}});
}

struct Outcome {
  Status status;
  std::string out, err;
  std::vector<std::string> writes;
};

// A run on the scripted driver whose input ends at once: the command loop
// ends at its start (the end of the input reads as Esc), the end prompt too.
Outcome RunScripted(std::vector<std::string> args, const std::string &script = "") {
  const ScriptedRun run = PrepareScriptedRun(TEST_WORK_DIR, script);
  Ran r = RunToEnd(Args(args), ScriptedEnv(run));
  return {r.status, WithoutBuildDate(r.out), r.err, FileLines(run.record)};
}

std::string LineWith(const std::string &text, const std::string &start) {
  size_t at = text.find("\n" + start);
  if (at == std::string::npos)
    return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at);
}

// Each option alone and together: the line that says what is set up, and
// what the driver is asked.
TEST(ShortForm, EachOptionSetsUpWhatItSays) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::vector<std::string> writes;
    std::string banner = "- DLL: scripted.so - Board/Port: 0\n";
  };
  const Case cases[] = {
      {{"scripted", "--bitrate=500k"},
       "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c fa 0f", "00 1c fa 0f")},
      {{"--bitrate", "500000", "scripted"},
       "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c fa 0f", "00 1c fa 0f")},
      {{"scripted", "--bitrate=1M"},
       "Channels: 2 (from the device), 1000 kbit/s: BTR0 00 BTR1 14 ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 14 fa 0f", "00 14 fa 0f")},
      // The table's 125 kbit/s at 87.5 %, and rates it does not have.
      {{"scripted", "--bitrate=125K"},
       "Channels: 2 (from the device), 125 kbit/s: BTR0 03 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "03 1c fa 0f", "03 1c fa 0f")},
      {{"scripted", "--bitrate=0.04M"},
       "Channels: 2 (from the device), 40 kbit/s: BTR0 09 BTR1 2f ConfReg fa, modes 1111\n",
       TwoChannels(0, "09 2f fa 0f", "09 2f fa 0f")},
      {{"scripted", "--bitrate=12.5k"},
       "Channels: 2 (from the device), 12.5 kbit/s: BTR0 27 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "27 1c fa 0f", "27 1c fa 0f")},
      {{"scripted", "--bitrate=500k,250k"},
       "Channels: 2 (from the device), channel 0 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, "
       "channel 1 250 kbit/s: BTR0 01 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c fa 0f", "01 1c fa 0f")},
      {{"--board=7", "scripted", "--bitrate=500k"},
       "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(7, "00 1c fa 0f", "00 1c fa 0f"),
       "- DLL: scripted.so - Board/Port: 7\n"},
      {{"scripted", "--bitrate=500k", "--channels=1"},
       "Channels: 1 (--channels), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       Writes({{Open(0)},
               IDENTIFY,
               {ChannelInfo(0), FifoSize(0), SetupRequest(0, "00 1c fa 0f"), CLOSE}})},
      {{"scripted", "--bitrate=500k", "--channels", "2"},
       "Channels: 2 (--channels), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c fa 0f", "00 1c fa 0f")},
      {{"scripted", "--modes=1001", "--bitrate=500k"},
       "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1001\n",
       TwoChannels(0, "00 1c fa 09", "00 1c fa 09")},
      {{"--modes", "0110", "--channels=1", "--board", "3", "--bitrate=250k", "scripted"},
       "Channels: 1 (--channels), 250 kbit/s: BTR0 01 BTR1 1c ConfReg fa, modes 0110\n",
       Writes({{Open(3)},
               IDENTIFY,
               {ChannelInfo(0), FifoSize(0), SetupRequest(0, "01 1c fa 06"), CLOSE}}),
       "- DLL: scripted.so - Board/Port: 3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = RunScripted(c.args);
    EXPECT_EQ(o.status.exitCode, 27) << Describe(o.status) << "\n" << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find(c.banner), std::string::npos) << o.out;
    EXPECT_EQ(LineWith(o.out, "Channels: "), c.line) << o.out;
    EXPECT_EQ(o.writes, c.writes);
    // The features begin after the line, the reader after them; each
    // channel asked for is shown as key 1 (2) shows it.
    ExpectInOrder(o.out, {"GetChannelInfo channel 0\n", "ChannelInfo: Channel:0 ChipType:1", c.line,
                          "QzRdCreateThread\n", PRESS_4});
  }
}

// A batch run's time is the next argument when the interface name alone is
// then left: the short form is a whole command line for the options whose
// value is optional. Both channels go on the bus.
TEST(ShortForm, AnOptionalValueIsTakenBeforeTheInterfaceName) {
  Outcome o = RunScripted({"--batch", "0.2", "scripted", "--bitrate=1M"});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << "\n" << o.out << o.err;
  EXPECT_EQ(o.err, "");
  std::vector<std::string> writes = TwoChannels(0, "00 14 fa 0f", "00 14 fa 0f");
  writes.insert(writes.end() - 1, {"04 03 08 00", "04 03 08 01"}); // bus on 0, 1
  EXPECT_EQ(o.writes, writes);
}

// The device tells the channels and their ConfReg; a channel it says it does
// not have is not set up, unless the command line asks for it: then the
// start-up fails (a batch run's status 1).
TEST(ShortForm, TheDeviceTellsTheChannelsAndTheirConfReg) {
  const std::string NO_CHANNEL_1 = "match 04030201 answer LL02ff\"no channel 1\"00\n";
  struct Case {
    std::vector<std::string> args;
    std::string script;
    int status;
    std::string told; // the Channels line, or the failure's ERROR line
    std::vector<std::string> writes;
  };
  const std::vector<std::string> ASK_BOTH =
      Writes({{Open(0)}, IDENTIFY, {ChannelInfo(0), ChannelInfo(1)}});
  const Case cases[] = {
      // ChannelInfo of channel 0 with ConfReg 00, of channel 1 with 12.
      {{"scripted", "--bitrate=500k"},
       "match 04030200 answer 0a0303000100803e0000\nmatch 04030201 answer 0a0303010112803e0000\n",
       27,
       "Channels: 2 (from the device), channel 0 500 kbit/s: BTR0 00 BTR1 1c ConfReg 00, "
       "channel 1 500 kbit/s: BTR0 00 BTR1 1c ConfReg 12, modes 1111\n",
       TwoChannels(0, "00 1c 00 0f", "00 1c 12 0f")},
      // Another object before the answer is shown, and the answer still
      // found: a controller status event.
      {{"scripted", "--bitrate=500k"},
       "match 04030200 answer 06030d000000 0a0303000100803e0000\n",
       27,
       "Channels: 2 (from the device), channel 0 500 kbit/s: BTR0 00 BTR1 1c ConfReg 00, "
       "channel 1 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c 00 0f", "00 1c fa 0f")},
      {{"scripted", "--bitrate=500k"},
       NO_CHANNEL_1,
       27,
       "Channels: 1 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       Writes({ASK_BOTH, {FifoSize(0), SetupRequest(0, "00 1c fa 0f"), CLOSE}})},
      // No answer from channel 1: it is not used.
      {{"scripted", "--bitrate=500k"},
       "match 04030201 none\n",
       27,
       "Channels: 1 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       Writes({ASK_BOTH, {FifoSize(0), SetupRequest(0, "00 1c fa 0f"), CLOSE}})},
      // A driver without channel information: one channel, the SJA1000's
      // ConfReg; --channels=2 is taken at its word.
      {{"scripted", "--bitrate=500k"},
       "match 040302 none\n",
       27,
       "Channels: 1 (the driver gave no channel information), 500 kbit/s: BTR0 00 BTR1 1c "
       "ConfReg fa, modes 1111\n",
       Writes({ASK_BOTH, {FifoSize(0), SetupRequest(0, "00 1c fa 0f"), CLOSE}})},
      {{"scripted", "--bitrate=500k", "--channels=2"},
       "match 040302 none\n",
       27,
       "Channels: 2 (--channels), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n",
       TwoChannels(0, "00 1c fa 0f", "00 1c fa 0f")},
      // What the device does not have is not set up.
      {{"scripted", "--bitrate=500k", "--channels=2", "--batch"},
       NO_CHANNEL_1,
       1,
       "ERROR: --channels=2: the device has channel 0 only\n",
       Writes({ASK_BOTH, {CLOSE}})},
      {{"scripted", "--bitrate=500k,250k", "--batch"},
       NO_CHANNEL_1,
       1,
       "ERROR: --bitrate has a rate for channel 1: the device has channel 0 only\n",
       Writes({ASK_BOTH, {CLOSE}})},
      {{"scripted", "--bitrate=500k,250k", "--batch"},
       "match 040302 none\n",
       1,
       "ERROR: --bitrate has a rate for channel 1: the driver told nothing of it "
       "(--channels=2)\n",
       Writes({ASK_BOTH, {CLOSE}})},
      {{"scripted", "--bitrate=500k", "--batch"},
       "match 04030200 answer LL02ff\"no channel 0\"00\n",
       1,
       "ERROR: the device has no CAN channel 0\n",
       Writes({ASK_BOTH, {CLOSE}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " with " + c.script);
    Outcome o = RunScripted(c.args, c.script);
    EXPECT_EQ(o.status.exitCode, c.status) << Describe(o.status) << "\n" << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.writes, c.writes);
    if (c.status == 1) {
      // Told at once and again at the end; nothing set up, no features'
      // lines.
      EXPECT_EQ(Count(o.out, c.told), 2u) << o.out;
      EXPECT_EQ(o.out.find("Channels: "), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("QzRdCreateThread"), std::string::npos) << o.out;
      ExpectInOrder(o.out, {c.told, "DriverClose\n", c.told, "FreeLibrary\n"});
    } else {
      EXPECT_EQ(LineWith(o.out, "Channels: "), c.told) << o.out;
    }
  }
}

// Refused before anything runs: one line on standard error, status 2,
// nothing on standard output, no key waited for (a terminal gives none).
TEST(ShortForm, RefusalsAreOneLineAndStatusTwo) {
  const std::vector<std::string> POSITIONAL = {"qzsim", "0", "1", "255", "00", "1c", "fa", "1111"};
  auto positional = [&](std::string option) {
    std::vector<std::string> args = {option};
    args.insert(args.end(), POSITIONAL.begin(), POSITIONAL.end());
    return args;
  };
  const std::string TABLE = "--help's table has 10k 20k 50k 100k 125k 250k 500k 800k 1M\n";
  const std::string NO_TIMING =
      "zoruda2: option --bitrate: no bit timing of an SJA1000 at 16 MHz gives ";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"qzsim", "--bitrate=500q"},
       "zoruda2: option --bitrate: '500q' is no bit rate (500000, 500k, 1M); " + TABLE},
      {{"qzsim", "--bitrate=1m"},
       "zoruda2: option --bitrate: '1m' is no bit rate (500000, 500k, 1M); " + TABLE},
      {{"qzsim", "--bitrate=0.5"},
       "zoruda2: option --bitrate: '0.5' is no bit rate (500000, 500k, 1M); " + TABLE},
      {{"qzsim", "--bitrate=0"}, NO_TIMING + "0 bit/s; the nearest: 5k\n"},
      {{"qzsim", "--bitrate=2M"}, NO_TIMING + "2000000 bit/s; the nearest: 1M\n"},
      {{"qzsim", "--bitrate=83333"}, NO_TIMING + "83333 bit/s; the nearest: 80k or 100k\n"},
      {{"qzsim", "--bitrate=500k,83.333k"}, NO_TIMING + "83333 bit/s; the nearest: 80k or 100k\n"},
      {{"qzsim", "--bitrate=500k,250k,125k"},
       "zoruda2: option --bitrate: '500k,250k,125k': one rate, or one per channel (500k,250k)\n"},
      {{"qzsim", "--bitrate=500k,"},
       "zoruda2: option --bitrate: '500k,': a rate is missing (500k, or 500k,250k)\n"},
      {{"qzsim", "--bitrate=1M", "--board=12"},
       "zoruda2: option --board: '12' is no board number (0 to 9)\n"},
      {{"qzsim", "--bitrate=1M", "--channels=0"},
       "zoruda2: option --channels: '0' is no channel count (1 or 2)\n"},
      {{"qzsim", "--bitrate=1M", "--modes=111"},
       "zoruda2: option --modes: '111': four characters 0 (off) or 1 (on): error indication, "
       "auto bus-on, transmit confirmation, time stamps\n"},
      {{"qzsim", "--bitrate=1M", "--modes=11x1"},
       "zoruda2: option --modes: '11x1': four characters 0 (off) or 1 (on): error indication, "
       "auto bus-on, transmit confirmation, time stamps\n"},
      {{"qzsim", "--bitrate=500k,250k", "--channels=1"},
       "zoruda2: option --bitrate: two rates, one per channel, with --channels=1\n"},
      // The short form's options belong to it; the positional form stays as
      // it is.
      {{"qzsim", "--board=1"},
       "zoruda2: option --board needs --bitrate (zoruda2 <interface> --bitrate=RATE --board=N)\n"},
      {positional("--channels=1"), "zoruda2: option --channels needs --bitrate (zoruda2 "
                                   "<interface> --bitrate=RATE --channels=1|2)\n"},
      {positional("--modes=1111"), "zoruda2: option --modes needs --bitrate (zoruda2 <interface> "
                                   "--bitrate=RATE --modes=XXXX)\n"},
      {positional("--bitrate=500k"),
       "zoruda2: option --bitrate goes with the interface name alone, not with a positional "
       "command line (qzsim 0 ...), which has BTR0/BTR1 of its own\n"},
      {{"qzsim", "x", "--bitrate=500k"},
       "zoruda2: option --bitrate goes with the interface name alone, not with a positional "
       "command line (qzsim x ...), which has BTR0/BTR1 of its own\n"},
      {{"--bitrate=500k"},
       "zoruda2: option --bitrate: no interface named (zoruda2 <interface> --bitrate=RATE)\n"},
      {{"qzsim", "--bitrate=500k", "--bitrate=1M"},
       "zoruda2: option --bitrate may be given once\n"},
      {{"qzsim", "--bitrat=500k"},
       "zoruda2: unknown option --bitrat=500k (did you mean --bitrate?)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Process p(Args(c.args), Input::TerminalSplit, {NO_REGISTRY}, Milliseconds(10000));
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 2) << Describe(s);
    EXPECT_EQ(p.Output(), "");
    EXPECT_EQ(p.Errors(), c.line);
  }
}

// The positional form asks for no channel information and prints no
// Channels line: its start-up is the one it always had.
TEST(ShortForm, ThePositionalFormIsAsItWas) {
  Outcome o = RunScripted(
      {"scripted", "0", "2", "255", "c3", "49", "fa", "1001", "255", "c3", "49", "fa", "1001"});
  EXPECT_EQ(o.status.exitCode, 27) << Describe(o.status);
  EXPECT_EQ(o.writes, Writes({{Open(0)},
                              IDENTIFY,
                              {FifoSize(0), FifoSize(1), SetupRequest(0, "c3 49 fa 09"),
                               SetupRequest(1, "c3 49 fa 09"), CLOSE}}));
  EXPECT_EQ(o.out.find("GetChannelInfo"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Channels: "), std::string::npos) << o.out;
}

// r at the end prompt runs the short form again: the device is asked again.
TEST(ShortForm, ARunAgainAsksTheDeviceAgain) {
  const ScriptedRun run = PrepareScriptedRun(TEST_WORK_DIR, "");
  Process p(Args({"scripted", "--bitrate=250k"}), Input::Pipe, ScriptedEnv(run));
  ASSERT_TRUE(p.Start());
  p.Send("xrx");
  p.CloseInput();
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 27) << Describe(s);
  const std::string line =
      "Channels: 2 (from the device), 250 kbit/s: BTR0 01 BTR1 1c ConfReg fa, modes 1111\n";
  EXPECT_EQ(Count(p.Output(), line), 2u) << p.Output();
  const std::vector<std::string> once = TwoChannels(0, "01 1c fa 0f", "01 1c fa 0f");
  EXPECT_EQ(FileLines(run.record), Writes({once, once}));
}

} // namespace
