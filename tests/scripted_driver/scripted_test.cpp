// The scripted driver library through its three entry points: defaults, each
// script action, the event and the record file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/support/driver_library.h"

namespace {

using namespace zoruda2_test;

// Puts the process id in the name, so test processes running side by side never share a script or
// record file; when TMPDIR is unset the file goes under /tmp.
std::string TempPath(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/scripted_test_" + std::to_string(getpid()) + "_" + name;
}

// Each test loads the library once or more with a script path and a record path set in the
// environment. TearDown unsets both variables and removes both files, so no test sees another's
// script or record.
class Scripted : public DriverLibraryTest {
protected:
  void TearDown() override {
    DriverLibraryTest::TearDown();
    unsetenv("SCRIPTED_DRIVER_SCRIPT");
    unsetenv("SCRIPTED_DRIVER_RECORD");
    std::remove(scriptPath_.c_str());
    std::remove(recordPath_.c_str());
  }

  // Writes the script and loads the library, which reads it.
  void Load(const std::string &script) {
    // An empty script writes no file and sets no SCRIPTED_DRIVER_SCRIPT, so the library plays its
    // defaults. The record path is set in every case.
    if (!script.empty()) {
      // The temporary ofstream is flushed and closed at the end of this statement, before
      // LoadDriver makes the library read the file.
      std::ofstream(scriptPath_) << script;
      setenv("SCRIPTED_DRIVER_SCRIPT", scriptPath_.c_str(), 1);
    }
    setenv("SCRIPTED_DRIVER_RECORD", recordPath_.c_str(), 1);
    LoadDriver(SCRIPTED_PATH);
  }
  void Unload() { UnloadDriver(); }

  // Reads the whole record file as one string. A file that was never written gives an empty
  // string.
  std::string Record() {
    std::ifstream in(recordPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string scriptPath_ = TempPath("script");
  std::string recordPath_ = TempPath("record");
};

const Bytes OPEN_C1K1 = {27, 0, 2, 0, 'C', '1', 'K', '1', 0};
const Bytes INTERFACE_INFO_REQ = {3, 0, 6};
const Bytes DEVICE_INFO_REQ = {3, 2, 2};
const Bytes BUS_ON_0 = {4, 3, 8, 0};
const Bytes CLOSE = {3, 0, 4};

TEST_F(Scripted, WithoutScriptPlaysAWellBehavedInterface) {
  Load("");
  struct Case {
    Bytes request;
    Bytes answerStart;  // the answer's first bytes; empty: no answer
  };
  // Rows with an empty answerStart expect no answer at all, except the two info requests, whose
  // answers are checked field by field in the loop.
  const Case cases[] = {
      {OPEN_C1K1, {4, 0, 3, 0}},
      {INTERFACE_INFO_REQ, {}},  // checked below
      {DEVICE_INFO_REQ, {}},
      {{4, 3, 2, 1}, {10, 3, 3, 1}},
      {{4, 3, 28, 1}, {6, 3, 29, 1, 16, 0}},
      {{12, 3, 4, 0, 255, 0xC3, 0x49, 0xFA, 9, 0, 100, 0}, {6, 3, 5, 0, 100, 0}},
      {BUS_ON_0, {}},
      {{18, 3, 20, 0, 0, 2}, {}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Write(c.request), 0u);
    std::vector<Bytes> got = ReadAll();
    if (c.request == INTERFACE_INFO_REQ) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][1], 0);
      EXPECT_EQ(got[0][2], 7);
      // The answer's last byte must be 0, so the board name is terminated even when it fills the
      // answer.
      EXPECT_EQ(got[0].back(), 0) << "long board name terminated";
    } else if (c.request == DEVICE_INFO_REQ) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][2], 3);
      EXPECT_STREQ(reinterpret_cast<const char *>(&got[0][3]), "C1K1");
    } else if (c.answerStart.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      ASSERT_GE(got[0].size(), c.answerStart.size());
      EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + c.answerStart.size()), c.answerStart);
    }
  }
  // Changing the last byte of the answered {4, 3, 2, 1} to 2 gives a request the defaults refuse:
  // the single answer has 2 as its second byte and 255 as its third.
  ASSERT_EQ(Write({4, 3, 2, 2}), 0u);
  std::vector<Bytes> error = ReadAll();
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0][1], 2);
  EXPECT_EQ(error[0][2], 255);
}

TEST_F(Scripted, StatusesByWriteNumberAndByBytes) {
  Load("write 3 status 2\n"
       "match ??0308 status 6   # every bus-on request\n");
  EXPECT_EQ(Write(OPEN_C1K1), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_EQ(Write(INTERFACE_INFO_REQ), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_EQ(Write(DEVICE_INFO_REQ), 2u) << "the third write";
  EXPECT_TRUE(ReadAll().empty()) << "a refused write is not answered";
  EXPECT_EQ(Write(DEVICE_INFO_REQ), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_EQ(Write(BUS_ON_0), 6u);
  EXPECT_EQ(Write({4, 3, 8, 1}), 6u);
  EXPECT_EQ(Write({4, 3, 10, 1}), 0u);
}

TEST_F(Scripted, AnswersReplaceTheDefaultAndCombineInFileOrder) {
  // In an answer, LL becomes the answer's own length (12 for the open answer below), and quoted
  // text is copied as ASCII bytes. A space starts a new answer. "!5" is a read that returns status
  // 5. "none" replaces the default with nothing. Every matching line adds its answers in file
  // order, so the device info request gets four reads: {0,3,3}, the 10-byte text, status 5, then
  // {4,3,255,0}.
  Load("match 1b0002 answer LL0003\"no board\"00\n"
       "match 030006 none\n"
       "match 030202 answer 000303 0a02ff41424344454647  # LEN 0, text without terminator\n"
       "match 030202 status 0 answer !5\n"
       "match 030202 answer 0403ff00\n");
  ASSERT_EQ(Write(OPEN_C1K1), 0u);
  std::vector<Bytes> open = ReadAll();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], (Bytes{12, 0, 3, 'n', 'o', ' ', 'b', 'o', 'a', 'r', 'd', 0}));

  ASSERT_EQ(Write(INTERFACE_INFO_REQ), 0u);
  EXPECT_TRUE(ReadAll().empty()) << "never answered";

  ASSERT_EQ(Write(DEVICE_INFO_REQ), 0u);
  // read_ is called directly, not ReadAll, so the scripted read status shows up as read_'s return
  // value.
  uint8_t buffer[256];
  ASSERT_EQ(read_(buffer), 0u);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0, 3, 3}));
  ASSERT_EQ(read_(buffer), 0u);
  EXPECT_EQ(Bytes(buffer, buffer + 10), (Bytes{10, 2, 255, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
  EXPECT_EQ(read_(buffer), 5u) << "a scripted read status";
  ASSERT_EQ(read_(buffer), 0u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{4, 3, 255, 0}));
  // Once the four scripted answers are taken, read_ returns 1.
  EXPECT_EQ(read_(buffer), 1u);
}

TEST_F(Scripted, BurstArrivesOnOneSignal) {
  // "*500" repeats an answer 500 times, and the whole burst is announced by one signal. "nosignal"
  // queues the answer without signalling, though it can still be read.
  Load("match 04030800 answer 06030d000000*500\n"
       "match 04030801 nosignal answer 06030d010000\n");
  RegisterEvent();
  ASSERT_EQ(Write(BUS_ON_0), 0u);
  EXPECT_EQ(Signals(), 1u);
  std::vector<Bytes> burst = ReadAll();
  ASSERT_EQ(burst.size(), 500u);
  EXPECT_EQ(burst[499], (Bytes{6, 3, 13, 0, 0, 0}));
  // Reading the burst raises no further signal.
  EXPECT_EQ(Signals(), 0u);

  ASSERT_EQ(Write({4, 3, 8, 1}), 0u);
  EXPECT_EQ(Signals(), 0u) << "nosignal";
  EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_F(Scripted, LoadObjectsWaitBeforeAnyWrite) {
  // Load lines queue their answers when the library loads, before any write: 3 from the first line
  // and 1 from the second, in file order.
  Load("load answer 04031300*3\n"
       "load answer 0403ff00\n");
  std::vector<Bytes> waiting = ReadAll();
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting[0], (Bytes{4, 3, 0x13, 0}));
  EXPECT_EQ(waiting[3], (Bytes{4, 3, 0xff, 0}));
}

TEST_F(Scripted, RecordsEveryWriteInOrderByteForByte) {
  // The refused second write is recorded too. The expectation shows each write padded with zeros
  // to the length its first byte gives: the 9-byte open becomes 0x1b = 27 bytes, and the 14-byte
  // write becomes 0x12 = 18 bytes.
  Load("write 2 status 2\n");
  ASSERT_EQ(Write(OPEN_C1K1), 0u);
  ASSERT_EQ(Write(BUS_ON_0), 2u);
  ASSERT_EQ(Write({18, 3, 20, 1, 0, 3, 0, 0x20, 0, 0, 0x81, 0x21, 0x22, 0x23}), 0u);
  ASSERT_EQ(Write(CLOSE), 0u);
  EXPECT_EQ(Record(), "1b 00 02 00 43 31 4b 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                      "04 03 08 00\n"
                      "12 03 14 01 00 03 00 20 00 00 81 21 22 23 00 00 00 00\n"
                      "03 00 04\n");
}

TEST_F(Scripted, CountsStartAgainAtEveryLoad) {
  // The write counter restarts on each load, so "write 1" fires again after Unload and Load.
  Load("write 1 status 4\n");
  EXPECT_EQ(Write(OPEN_C1K1), 4u);
  EXPECT_EQ(Write(OPEN_C1K1), 0u);
  Unload();
  Load("write 1 status 4\n");
  EXPECT_EQ(Write(OPEN_C1K1), 4u);
}

TEST_F(Scripted, CloseForgetsTheEvent) {
  // After the close, the open's answer raises no signal on the event registered before it, yet the
  // answer still waits to be read.
  Load("");
  RegisterEvent();
  ASSERT_EQ(Write(CLOSE), 0u);
  ASSERT_EQ(Write(OPEN_C1K1), 0u);
  EXPECT_EQ(Signals(), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
}

}  // namespace
