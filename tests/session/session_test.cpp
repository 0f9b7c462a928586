// Whole sessions as a user runs them: start-up, keys, answers, frames,
// shut-down and the end prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/proc_count.h"
#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

// Build date and time stamps vary from run to run.
std::string Normalized(const std::string &text) { return WithoutTimeStamps(WithoutBuildDate(text)); }

// The expected start-up after Normalized has replaced the build date with DATE. Only this prefix
// is compared exactly; it stops at channel 0's set-up, and what follows is checked below by order
// and by count instead.
const std::string QZSIM_START_UP = "\n+++++ ZoRuda2 +++++ DATE\n"
                                   "- DLL: qzsim.so - Board/Port: 0\n"
                                   "LoadLibrary\n" +
                                   QZSIM_IDENTIFIED +
                                   "QzRdCreateThread\n"
                                   "CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:32\n"
                                   "CanL2GetTxFifoSize: Channel:1 - got TxFifoSize:32\n"
                                   "CanL2Setup: Channel:0 AssTimeStampRes:  100 us\n";

TEST(QzsimSession, KeysAnswersFramesAndShutDown) {
  // Both channels with every special mode: auto bus-on, confirmations,
  // controller status events and time stamps.
  Process p(Args(QzsimArgs(2, "1111", BTR_125K)),
            Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  std::string startUp = Normalized(p.Output());
  EXPECT_EQ(startUp.substr(0, QZSIM_START_UP.size()), QZSIM_START_UP);
  // Auto bus-on reports both channels bus-on before the loop starts.
  ExpectInOrder(startUp, {"CanL2Setup: Channel:1 AssTimeStampRes:  100 us\n", PRESS_4});
  // Normalized turns each time stamp into T, so the exact line can be counted. Auto bus-on must
  // report each channel's status event exactly once during start-up.
  EXPECT_EQ(Count(startUp, "CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00 Time:T\n"), 1u);
  EXPECT_EQ(Count(startUp, "CanL2ChipStatusChanged: Channel:1------ --------- ChipError:0x00 Time:T\n"), 1u);

  // Each step's keys are sent only after the previous step's awaited text has appeared, so one
  // key's output is never taken for another's.
  struct Step {
    std::string keys;
    std::string awaited; // the last text the keys bring
  };
  // Awaited frame texts stop at "Time:" because WaitFor sees the raw output, where the stamp still
  // varies. Key 6 sends on channel 0, and the frame comes back on channel 1 with its first byte
  // counting up: 01, 02, 03. The up-arrow escape sequence must print the key list again, just as 8
  // does.
  const Step steps[] = {
      {"4", "BusOn channel 0\n"},
      {"6", "RX1 ID:S-Id         0=0x00000000 Len:2 01 11 Time:"},
      {"6", "RX1 ID:S-Id         0=0x00000000 Len:2 02 11 Time:"},
      {"6", "RX1 ID:S-Id         0=0x00000000 Len:2 03 11 Time:"},
      {"7", "RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:"},
      {"1", "ChannelInfo: Channel:0 ChipType:1 DefConfReg:0xfa DefChipClock:     16000 kHz\n"},
      {"2", "ChannelInfo: Channel:1 ChipType:1 DefConfReg:0xfa DefChipClock:     16000 kHz\n"},
      {"3", "GeneralError: "},
      {"i", "  LongFirmwareName: CAN layer 2, 2 channels\n"},
      {"r", "CanL2ChipStatusChanged: Channel:0BusOff --------- ChipError:0x00 Time:"},
      {"t", "CanL2ChipStatusChanged: Channel:1BusOff --------- ChipError:0x00 Time:"},
      {"8", KEY_LIST},
      {"\x1b[A", KEY_LIST},
      {"x", END_PROMPT},
  };
  for (const Step &s : steps) {
    p.Send(s.keys);
    // Printable shows the sent keys, the escape byte included, in the failure message.
    ASSERT_TRUE(p.WaitFor(s.awaited)) << Printable(s.keys);
  }
  p.Send("q");
  Status status = p.Wait();
  // At the end prompt, q ends the process with the character itself as the exit code ('q', 113).
  EXPECT_EQ(status.exitCode, 'q') << Describe(status);

  // This relies on the normalized start-up being an exact prefix of the normalized whole output,
  // so only the key session remains.
  std::string out = Normalized(p.Output()).substr(startUp.size());
  // Keys 1, 2 and 3 ask about channels 0, 1 and 2. The device has two channels, so the request for
  // channel 2 is answered with GeneralError. The up arrow's key list follows 8's with nothing in
  // between.
  ExpectInOrder(out, {"BusOn channel 0\n",
                      "Tx on channel 0\n",
                      "TX0 ID:S-Id         0=0x00000000 Len:2 01 11 Time:T\n",
                      "Tx on channel 0\n",
                      "TX0 ID:S-Id         0=0x00000000 Len:2 02 11 Time:T\n",
                      "Tx on channel 0\n",
                      "TX0 ID:S-Id         0=0x00000000 Len:2 03 11 Time:T\n",
                      "Tx on channel 1\n",
                      "TX1 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:T\n",
                      "GetChannelInfo channel 0\n",
                      "GetChannelInfo channel 1\n",
                      "GetChannelInfo channel 2\n",
                      "GeneralError: ",
                      "DeviceInfo\n  FirmwareCode: CL21\n",
                      "BusOff channel 0\n",
                      "BusOff channel 1\n",
                      KEY_LIST + KEY_LIST,
                      "QzRdEndThread\nDriverClose\nFreeLibrary\n" + END_PROMPT});
  // Each received frame must appear exactly once; a frame shown twice fails here.
  for (const char *frame : {"RX1 ID:S-Id         0=0x00000000 Len:2 01 11 Time:T\n",
                            "RX1 ID:S-Id         0=0x00000000 Len:2 02 11 Time:T\n",
                            "RX1 ID:S-Id         0=0x00000000 Len:2 03 11 Time:T\n",
                            "RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:T\n"})
    EXPECT_EQ(Count(out, frame), 1u) << frame;
  EXPECT_EQ(Count(out, "ERROR"), 0u);
  // Keys typed into the terminal must not be echoed back to it.
  EXPECT_EQ(p.TerminalOutput(), "") << "keys are not echoed";
}

TEST(QzsimSession, CtrlCOutsideAKeyReadClosesTheInterfaceAndRestoresTheTerminal) {
  Process p(Args(QzsimArgs(1, "0000", BTR_125K)), Input::TerminalSplit,
            {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  // Byte 0x03 on the terminal is Ctrl+C, which the terminal turns into SIGINT.
  p.Send("\x03");
  Status s = p.Wait();
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
  termios before = p.TerminalBefore(), after = p.TerminalNow();
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  const std::string end = PRESS_4 + "QzRdEndThread\nDriverClose\nFreeLibrary\n";
  // std::min keeps substr in range when the output is shorter than the expected ending.
  EXPECT_EQ(p.Output().substr(p.Output().size() - std::min(p.Output().size(), end.size())), end)
      << "wound down as x does, without the end prompt";
}

// The interface name kline is resolved through the registry file named by ZORUDA2_REGISTRY. That
// file supplies the library and one I9141 channel, and the firmware code C1K1 must then appear
// after the library line.
TEST(QzsimSession, FirmwareCodeFromTheRegistry) {
  const std::string reg =
      WriteWorkFile(TEST_WORK_DIR, "kline.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\kline]\n"
                    "\"Dll\"=\"qzsim.so\"\n"
                    "\"ChannelsI9141Count\"=\"1\"\n");
  Process p(Args({"kline", "0", "1", "255", "c3", "49", "fa", "0000"}), Input::Pipe,
            {"ZORUDA2_REGISTRY=" + reg});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  // With a pipe as input, x and q can be sent together: the run ends, then the end prompt reads q.
  p.Send("xq");
  p.Wait();
  ExpectInOrder(p.Output(), {"- DLL: qzsim.so - Board/Port: 0\n", "  FirmwareCode: C1K1\n"});
}

TEST(QzsimSession, ManyRunsInOneProcessDoNotGrow) {
  // The descriptor and thread counts must not move from run 10 on; the
  // sanitizer builds check that over fewer runs, the plain build over all.
  constexpr int RUNS = SANITIZED_BUILD ? 25 : 100;
  Process p(Args(QzsimArgs(1, "1111", BTR_125K)), Input::Pipe, {NO_REGISTRY},
            Milliseconds(600000));
  ASSERT_TRUE(p.Start());
  ProcessSample early, late;
  for (int run = 1; run <= RUNS; ++run) {
    // Each run starts with 4, sends one frame with 6 and ends with x, all sent once the start
    // prompt appears.
    ASSERT_TRUE(p.SendWhen(PRESS_4, "46x", 20000ms)) << "run " << run;
    ASSERT_TRUE(p.WaitFor(END_PROMPT, 20000ms)) << "run " << run;
    // The short pause lets the run's threads and descriptors settle before the process is sampled.
    p.Pause(20ms);
    if (run == 10)
      early = SampleProcess(p.Pid());
    if (run == RUNS)
      late = SampleProcess(p.Pid());
    // r at the end prompt starts the next run in the same process; only the last run answers q.
    p.Send(run == RUNS ? "q" : "r");
  }
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  EXPECT_EQ(Count(p.Output(), "FreeLibrary\n"), size_t(RUNS));
  EXPECT_EQ(Count(p.Output(), "ERROR"), 0u);
  EXPECT_EQ(late.fds, early.fds);
  EXPECT_EQ(late.threads, early.threads);
  // The sanitizers keep freed memory in quarantine; only a plain build says
  // something about growth.
  if (!SANITIZED_BUILD) {
    // Between run 10 and the last run, resident memory may grow by less than 512 kB.
    EXPECT_LT(late.rssKb - early.rssKb, 512) << "RSS " << early.rssKb << " -> " << late.rssKb;
  }
}

} // namespace
