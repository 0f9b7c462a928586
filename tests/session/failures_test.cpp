// The failure paths of a run, through the scripted test driver: refused and
// odd answers, refused writes at every step of the start-up, a refused
// command, and what the driver sees written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

// Expected screen text of a run up to a successful open; its last four characters are the open's "
// ok" and newline, which the unexpected-answers test drops so that a line can come between.
const std::string BANNER = "\n+++++ ZoRuda2 +++++ DATE\n"
                           "- DLL: scripted.so - Board/Port: 0\n"
                           "LoadLibrary\n"
                           "DriverOpen (..Firmware download..) ok\n";
const std::string INTERFACE_BLOCK = "DriverGetInterfaceInfo\n"
                                    "InterfaceInfo\n"
                                    "  InterfaceType: 1\n"
                                    "  Address: 0x00000000\n"
                                    "  PortNumber: 0\n"
                                    "  BoardCode: >SCRIPTED<\n"
                                    "  ShortBoardName: >script<\n"
                                    "  LongBoardName: >scripted test interface<\n";
const std::string DEVICE_BLOCK = "DeviceInfo\n"
                                 "  FirmwareCode: CL21\n"
                                 "  ShortFirmwareName: SCRIPT\n"
                                 "  VersionCode: 0.1\n"
                                 "  LongFirmwareName: scripted firmware\n";
// Every run here ends with this text, whether or not the command loop was reached.
const std::string END = "FreeLibrary\n" + END_PROMPT;

// The objects written by a two-channel start-up, in order.
const std::vector<std::string> START_UP_WRITES = {
    "1b 00 02 00 43 4c 32 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "03 00 06",
    "03 02 02",
    "04 03 1c 00",
    "04 03 1c 01",
    "0c 03 04 00 ff c3 49 fa 09 00 64 00",
    "0c 03 04 01 ff c3 49 fa 09 00 64 00",
};

// One finished run: the screen text with the build date taken out, the driver's record of written
// objects as one hex line each, and the exit status; a failed Start leaves all three empty or
// default.
struct Session {
  std::string output;
  std::vector<std::string> writes;
  Status status;
};

// Runs zoruda2 on the scripted driver with two channels. Keys go in when the
// command loop has started (or at the end prompt when it never starts): the
// loop's keys, then "x" if the loop ran, then "q".
Session RunScripted(const std::string &script, const std::string &loopKeys = "",
            const std::string &awaited = "") {
  const ScriptedRun run = PrepareScriptedRun(TEST_WORK_DIR, script);
  // The scripted driver on board/port 0 with two channels, each given the same group of five
  // values.
  Process p(Args({"scripted", "0", "2", "255", "c3", "49", "fa", "1001", "255", "c3", "49", "fa",
                  "1001"}),
            Input::Pipe, ScriptedEnv(run));
  // Returned as is when the process cannot start, so the tests' comparisons fail instead of
  // reading a run that never happened.
  Session s;
  if (!p.Start())
    return s;
  // Whichever comes first: the command loop or the end of a failed run.
  p.Pause(0ms);
  // Polls up to 200 times 25 ms, about five seconds, for the loop's key list or the end prompt.
  for (int i = 0; i < 200 && p.Output().find(PRESS_4) == std::string::npos &&
                  p.Output().find(END_PROMPT) == std::string::npos;
       ++i)
    p.Pause(25ms);
  // Keys are sent only when the loop started; a run that failed in the start-up is already at the
  // end prompt.
  if (p.Output().find(PRESS_4) != std::string::npos) {
    p.Send(loopKeys);
    // Waiting for the last key's line keeps "x" from ending the loop before that key's answer has
    // been shown.
    if (!awaited.empty())
      p.WaitFor(awaited);
    p.Send("x");
  }
  p.SendWhen(END_PROMPT, "q");
  s.status = p.Wait();
  s.output = WithoutBuildDate(p.Output());
  // Read after Wait, so the record holds every object the run wrote, the refused ones included.
  s.writes = FileLines(run.record);
  return s;
}

// Builds an expected record from the start-up writes picked by index, then the given lines; for
// example Writes({0}, {"03 00 04"}) is the open object followed by the "03 00 04" that every run
// here ends with.
std::vector<std::string> Writes(std::initializer_list<size_t> startUpSteps,
                                std::initializer_list<std::string> more = {}) {
  std::vector<std::string> writes;
  for (size_t i : startUpSteps)
    writes.push_back(START_UP_WRITES[i]);
  writes.insert(writes.end(), more);
  return writes;
}

// The open is the only start-up write, since its refusal stops the sequence; the refusal's text is
// shown after DriverClose.
TEST(StartUpFailures, OpenRefusedWithAText) {
  Session s = RunScripted("match 1b0002 answer LL0003\"board is busy\"00\n");
  EXPECT_EQ(s.status.exitCode, 'q') << Describe(s.status);
  EXPECT_EQ(s.output, BANNER + "DriverClose\nERROR: board is busy\n" + END);
  EXPECT_EQ(s.writes, Writes({0}, {"03 00 04"}));
}

// A 120-character reason: only its first 80 characters reach the screen.
TEST(StartUpFailures, OpenErrorTextIsCutToEightyCharacters) {
  const std::string reason(120, 'e');
  Session s = RunScripted("match 1b0002 answer LL0003\"" + reason + "\"00\n");
  EXPECT_EQ(s.output, BANNER + "DriverClose\nERROR: " + reason.substr(0, 80) + "\n" + END);
}

// The first write is refused by status 5, shown by the name QZERR_BOARDNUMBER.
TEST(StartUpFailures, OpenWriteRefused) {
  Session s = RunScripted("write 1 status 5\n");
  EXPECT_EQ(s.output, BANNER + "DriverClose\nERROR: QZERR_BOARDNUMBER\n" + END);
}

TEST(StartUpFailures, UnexpectedAnswersAreReportedAndTheRunGoesOn) {
  // The open answered by a general error, the interface information by a
  // 10-byte object of another kind.
  Session s = RunScripted("match 1b0002 answer LL02ff\"oops\"00\n"
                  "match 030006 answer 0a02ff000000000000000000\n");
  // Only the first BANNER.size() + 60 characters of each side are compared, enough to cover both
  // not-expected lines and the start of the device request.
  EXPECT_EQ(s.output.substr(0, BANNER.size() + 60),
            (BANNER.substr(0, BANNER.size() - 4) +
             "not expected object LEN:0x08 GID:0x02 OID:0xff\n ok\n"
             "DriverGetInterfaceInfo\n"
             "not expected object LEN:0x0a GID:0x02 OID:0xff\n"
             "GlobGetDeviceInfoReq\n")
                .substr(0, BANNER.size() + 60));
  // After the wrong-kind answer the start-up still asks for and shows the device information and
  // starts the reader.
  EXPECT_NE(s.output.find("not expected object LEN:0x0a GID:0x02 OID:0xff\nGlobGetDeviceInfoReq\n" +
                          DEVICE_BLOCK + "QzRdCreateThread\n"),
            std::string::npos)
      << s.output;
  EXPECT_NE(s.output.find(PRESS_4), std::string::npos) << s.output;
  EXPECT_EQ(s.output.find("ERROR"), std::string::npos) << s.output;
}

// The device request "03 02 02" gets no answer; the run times out on it and still makes all seven
// start-up writes.
TEST(StartUpFailures, DeviceInformationThatNeverComes) {
  Session s = RunScripted("match 030202 none\n");
  EXPECT_NE(s.output.find("GlobGetDeviceInfoReq\nPollAndDisplayQzObject - timeout\nQzRdCreateThread\n"),
            std::string::npos)
      << s.output;
  EXPECT_EQ(s.writes, Writes({0, 1, 2, 3, 4, 5, 6}, {"03 00 04"}));
}

// Write 3, counted from 1, is the device request; its refusal is shown once, and the search from
// QzRdCreateThread checks it is not repeated at the end.
TEST(StartUpFailures, DeviceInformationWriteRefusedIsShownOnceAndTheRunGoesOn) {
  Session s = RunScripted("write 3 status 2\n");
  EXPECT_NE(s.output.find("GlobGetDeviceInfoReq\nERROR: QZERR_WR_BUFFER_FULL\n"
                          "PollAndDisplayQzObject - timeout\nQzRdCreateThread\n"),
            std::string::npos)
      << s.output;
  EXPECT_EQ(s.output.find("ERROR", s.output.find("QzRdCreateThread")), std::string::npos)
      << s.output;
  EXPECT_NE(s.output.find(PRESS_4), std::string::npos);
}

TEST(StartUpFailures, ChannelWritesRefusedStopTheSequence) {
  // Writes 4 to 7: FIFO size 0, FIFO size 1, set-up 0, set-up 1.
  const std::string answers[] = {
      "CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:16\n",
      "CanL2GetTxFifoSize: Channel:1 - got TxFifoSize:16\n",
      "CanL2Setup: Channel:0 AssTimeStampRes:  100 us\n",
  };
  // Each pass refuses one of writes 4 to 7; every accepted channel write before it gives one
  // answer line.
  for (size_t refused = 4; refused <= 7; ++refused) {
    Session s = RunScripted("write " + std::to_string(refused) + " status 2\n");
    std::string expected = BANNER + INTERFACE_BLOCK + "GlobGetDeviceInfoReq\n" + DEVICE_BLOCK +
                           "QzRdCreateThread\n";
    // The error comes at once, in the middle of the writes; the answers to
    // the accepted ones come with the final drain.
    expected += "ERROR: QZERR_WR_BUFFER_FULL\n";
    // refused - 4 answers: for example refused = 4 gives none and refused = 7 gives all three.
    for (size_t i = 0; i + 4 < refused; ++i)
      expected += answers[i];
    expected += "DriverClose\nERROR: QZERR_WR_BUFFER_FULL\n" + END;
    EXPECT_EQ(s.output, expected) << "write " << refused;
    // The record holds the writes up to and including the refused one, then the closing "03 00
    // 04"; for refused = 5 that is START_UP_WRITES[0..4].
    std::vector<std::string> writes(START_UP_WRITES.begin(), START_UP_WRITES.begin() + refused);
    writes.push_back("03 00 04");
    EXPECT_EQ(s.writes, writes) << "write " << refused;
  }
}

// The BusOn write of key 4 is refused; since no later write clears it, the same error is shown
// again after DriverClose.
TEST(CommandLoop, RefusedLastCommandIsShownAgainAtTheEnd) {
  Session s = RunScripted("match 04030800 status 2\n", "4", "ERROR: QZERR_WR_BUFFER_FULL\n");
  EXPECT_NE(s.output.find(PRESS_4 + "BusOn channel 0\nERROR: QZERR_WR_BUFFER_FULL\nQzRdEndThread\n"
                          "DriverClose\nERROR: QZERR_WR_BUFFER_FULL\n" + END),
            std::string::npos)
      << s.output;
}

// The Tx write of key 6 succeeds after the refused BusOn, so DriverClose is followed by no error.
TEST(CommandLoop, ARefusalClearedByTheNextWriteIsNotRepeated) {
  Session s = RunScripted("match 04030800 status 6\n", "46", "Tx on channel 0\n");
  EXPECT_NE(s.output.find("BusOn channel 0\nERROR: QZERR_ILLEGALOBJECT\nTx on channel 0\n"),
            std::string::npos)
      << s.output;
  EXPECT_NE(s.output.find("QzRdEndThread\nDriverClose\n" + END), std::string::npos) << s.output;
}

// Twelve keys after the start-up write eleven objects, key 9 writing none, then the closing "03 00
// 04".
TEST(CommandLoop, WrittenObjectsByteForByte) {
  Session s = RunScripted("", "466671239irt", "BusOff channel 1\n");
  EXPECT_EQ(s.writes, Writes({0, 1, 2, 3, 4, 5, 6},
                             {
                                 "04 03 08 00",
                                 "12 03 14 00 00 02 00 00 00 00 01 11 12 00 00 00 00 00",
                                 "12 03 14 00 00 02 00 00 00 00 02 11 12 00 00 00 00 00",
                                 "12 03 14 00 00 02 00 00 00 00 03 11 12 00 00 00 00 00",
                                 "12 03 14 01 00 03 00 20 00 00 81 21 22 23 00 00 00 00",
                                 "04 03 02 00",
                                 "04 03 02 01",
                                 "04 03 02 02",
                                 "03 02 02",
                                 "04 03 0a 00",
                                 "04 03 0a 01",
                                 "03 00 04",
                             }));
  EXPECT_NE(s.output.find("Tx on channel 1\n"), std::string::npos);
  // Key 9's only effect is the key list; this line of it shows that it was printed.
  EXPECT_NE(s.output.find("      8/9  =CanSetup0/1\n"), std::string::npos) << "9 lists the keys";
}

// The BusOn write is answered by the 3000 frames, the LEN-0 object and the error in one go.
TEST(CommandLoop, BurstOnOneSignalArrivesWhole) {
  // 3000 received frames, then a LEN-0 object and a general error whose text
  // runs to the end of its object without a terminator.
  Session s = RunScripted("match 04030800 answer 120319000002000000000102000000000000*3000 "
                  "000000 0702ff41424344\n",
                  "4", "GeneralError: ABCD\n");
  const std::string frame = "RX0 ID:S-Id         0=0x00000000 Len:2 01 02\n";
  size_t n = 0;
  // Counts every occurrence, each search starting one character past the last hit.
  for (size_t at = s.output.find(frame); at != std::string::npos; at = s.output.find(frame, at + 1))
    ++n;
  EXPECT_EQ(n, 3000u);
  // The last frame line is followed directly by the QzObj: line and the error text, so nothing of
  // the burst was dropped or reordered.
  EXPECT_NE(s.output.find(frame + "QzObj:\nGeneralError: ABCD\n"), std::string::npos);
  // The whole burst is taken without any overflow being reported.
  EXPECT_EQ(s.output.find("overflow"), std::string::npos);
}

} // namespace
