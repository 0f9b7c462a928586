// The contract that every driver library built on the driver core keeps
// (docs/driver-interface.md), run against qzsim and socketcan alike: the
// status of every request in every state, malformed requests, a handle that
// is no event, a refused open. socketcan opens only where its interfaces
// exist: on a machine without CAN the tests that need an open interface are
// skipped, and the VM checks (tests/socketcan/vm_checks.sh) run them against
// vcan0 and vcan1 with DRIVER_CONTRACT_OPEN_REQUIRED=1.
//
//   DRIVER_LIBRARY_DIR=<dir>  load the libraries from <dir> instead of the build
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/driver_library.h"

namespace {

using namespace zoruda2_test;

struct Library {
  const char *name;
  const char *path;
  // A board that opens here, and the environment it needs (kept when set).
  uint8_t board;
  const char *variable;
  const char *value;
  // A board whose open is refused, and the environment that makes it so.
  uint8_t refusedBoard;
  const char *refusedVariable;
  const char *refusedValue;
};

const Library kLibraries[] = {
    {"qzsim", QZSIM_PATH, 0, nullptr, nullptr, 3, nullptr, nullptr},
    {"socketcan", SOCKETCAN_PATH, 0, "SOCKETCAN_BOARD0", "vcan0,vcan1", 7, "SOCKETCAN_BOARD7",
     "nosuch0,nosuch1"},
};

// Test names and messages show the library by its name.
void PrintTo(const Library &library, std::ostream *os) { *os << library.name; }

std::string LibraryPath(const Library &library) {
  const char *dir = std::getenv("DRIVER_LIBRARY_DIR");
  if (dir == nullptr)
    return library.path;
  std::string path = library.path;
  return std::string(dir) + "/" + path.substr(path.rfind('/') + 1);
}

class Contract : public DriverLibraryTest, public ::testing::WithParamInterface<Library> {
protected:
  void SetUp() override {
    const Library &l = GetParam();
    if (l.variable != nullptr)
      setenv(l.variable, l.value, 0);
    if (l.refusedVariable != nullptr)
      setenv(l.refusedVariable, l.refusedValue, 1);
    ASSERT_NO_FATAL_FAILURE(LoadDriver(LibraryPath(l)));
    ASSERT_NO_FATAL_FAILURE(RegisterEvent());
  }
  void TearDown() override {
    if (write_ != nullptr)
      Write(CloseRequest());
    DriverLibraryTest::TearDown();
    if (GetParam().refusedVariable != nullptr)
      unsetenv(GetParam().refusedVariable);
  }

  // Opens the board that opens here and takes the open answer; skips the
  // test where it cannot be opened (socketcan without CAN interfaces), or
  // fails it where it must open. Call as
  //   ASSERT_NO_FATAL_FAILURE(OpenOrSkip()); if (IsSkipped()) return;
  void OpenOrSkip() {
    ASSERT_EQ(Write(OpenRequest(GetParam().board)), QZ_OK);
    std::vector<Bytes> answer = ReadAll();
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_TRUE(Is(answer[0], GID_DRIVER, OID_DRIVER_OPEN_ANSWER));
    std::string reason = TextAt(answer[0], TEXT_OBJECT_TEXT);
    if (reason.empty())
      return;
    if (std::getenv("DRIVER_CONTRACT_OPEN_REQUIRED") != nullptr)
      FAIL() << GetParam().name << " does not open: " << reason;
    GTEST_SKIP() << GetParam().name << " cannot open a board here (" << reason
                 << "); the VM checks run this test";
  }
};

INSTANTIATE_TEST_SUITE_P(Libraries, Contract, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library> &p) {
                           return std::string(p.param.name);
                         });

// Every request but the close, the status it gets in each state, and the
// object that answers it when accepted (GID 255: none required). "Full": the
// program has not read and the receive FIFO has no room for an answer; a
// transmit request is not refused for that, as it needs no answer.
struct RequestCase {
  std::string what;
  Bytes request;
  uint16_t closed, open, full;
  uint8_t answerGid, answerOid;
};

std::vector<RequestCase> EveryRequest() {
  const uint8_t NONE = 255;
  std::vector<RequestCase> cases = {
      {"interface information", InterfaceInfoRequest(), 4, 0, 2, GID_DRIVER,
       OID_DRIVER_INTERFACE_INFO},
      {"device information", DeviceInfoRequest(), 4, 0, 2, GID_GLOB, OID_GLOB_DEVICE_INFO},
      {"channel information 2", ChannelRequest(CHANNEL_INFO, 2), 4, 0, 2, GID_GLOB,
       OID_GLOB_GENERAL_ERROR},
  };
  for (uint8_t c : {0, 1}) {
    std::string ch = " " + std::to_string(c);
    cases.push_back({"channel information" + ch, ChannelRequest(CHANNEL_INFO, c),
                     4, 0, 2, GID_CANL2, OID_CANL2_CHANNEL_INFO});
    cases.push_back({"transmit-FIFO size" + ch, ChannelRequest(FIFO_SIZE, c), 4,
                     0, 2, GID_CANL2, OID_CANL2_TX_FIFO_SIZE_ANSWER});
    cases.push_back({"set-up" + ch, SetupRequest(c, BTR0_500K, BTR1_500K, 0), 4,
                     0, 2, GID_CANL2, OID_CANL2_SETUP_ANSWER});
    cases.push_back({"bus on" + ch, ChannelRequest(BUS_ON, c), 4, 0, 2, NONE, 0});
    cases.push_back(
        {"bus off" + ch, ChannelRequest(BUS_OFF, c), 4, 0, 2, NONE, 0});
    cases.push_back({"transmit" + ch,
                     TransmitRequest(c, 0x02, StandardId(0x100 + c), {1, 2}), 4, 0, 0, NONE, 0});
  }
  cases.push_back({"open", OpenRequest(0), 0, 4, 4, NONE, 0});  // closed: checked on its own
  return cases;
}

// Requests that are no requests: refused with 6 whatever the state, never
// answered, and the state is as it was.
std::vector<std::pair<const char *, Bytes>> Malformed() {
  Bytes noTerminator = OpenRequest();
  std::memset(noTerminator.data() + OPEN_FIRMWARE_CODE, 'C', OPEN_FIRMWARE_CODE_WIDTH);
  Bytes secondUnterminated = OpenRequest();
  std::memset(secondUnterminated.data() + OPEN_SECOND_TEXT, 'x', OPEN_SECOND_TEXT_WIDTH);
  Bytes openLen26 = OpenRequest();
  openLen26[OBJ_LEN] = 26;
  Bytes transmitLen22 = TransmitRequest(0, 2, StandardId(1), {1, 2});
  transmitLen22[OBJ_LEN] = 22;
  return {
      {"LEN 0", {0, 0, 4}},
      {"LEN 2", {2, 0, 4}},
      {"unknown group", {3, 4, 2}},
      {"group 1", {3, 1, 2}},
      {"unknown driver object", {3, 0, 8}},
      {"answer OID sent as request", {4, 3, 3, 0}},
      {"mask-and-code request", {4, 3, 6, 0}},
      {"unknown CAN object", {4, 3, 30, 0}},
      {"close with LEN 4", {4, 0, 4, 0}},
      {"interface information with LEN 4", {4, 0, 6, 0}},
      {"device information with LEN 2", {2, 2, 2}},
      {"open with LEN 26", openLen26},
      {"channel request with LEN 5", {5, 3, 8, 0, 0}},
      {"set-up with LEN 11", {11, 3, 4, 0, 255, 0, 0x14, 0xFA, 0, 0, 100}},
      {"transmit with LEN 22", transmitLen22},
      {"firmware code without terminator", noTerminator},
      {"second text without terminator", secondUnterminated},
      {"set-up of channel 2", SetupRequest(2, 0, 0x14, 0)},
      {"bus on channel 2", ChannelRequest(BUS_ON, 2)},
      {"bus off channel 7", ChannelRequest(BUS_OFF, 7)},
      {"transmit-FIFO size of channel 2", ChannelRequest(FIFO_SIZE, 2)},
      {"transmit on channel 2", TransmitRequest(2, 2, StandardId(1), {1, 2})},
      {"transmit on channel 255", TransmitRequest(255, 2, StandardId(1), {1, 2})},
  };
}

bool HasObject(const std::vector<Bytes> &objects, uint8_t gid, uint8_t oid) {
  for (const Bytes &b : objects)
    if (Is(b, gid, oid))
      return true;
  return false;
}

TEST_P(Contract, StatusesWhileClosed) {
  for (const RequestCase &c : EveryRequest()) {
    if (Is(c.request, GID_DRIVER, OID_DRIVER_OPEN))
      continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.request), c.closed);
    EXPECT_TRUE(ReadAll().empty()) << "a refused request is not answered";
  }
  EXPECT_EQ(Write(CloseRequest()), QZ_OK) << "a close is always accepted";
  for (uint8_t board : {10, 255}) {
    EXPECT_EQ(Write(OpenRequest(board)), QZERR_BOARDNUMBER) << "board " << int(board);
    EXPECT_TRUE(ReadAll().empty());
  }
  EXPECT_EQ(Signals(), 0u) << "nothing was signalled";
}

TEST_P(Contract, StatusesWhileOpen) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  for (const RequestCase &c : EveryRequest()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.request), c.open);
    std::vector<Bytes> got = ReadAll();
    if (c.open != QZ_OK) {
      EXPECT_TRUE(got.empty()) << "a refused request is not answered";
    } else if (c.answerGid != 255) {
      EXPECT_TRUE(HasObject(got, c.answerGid, c.answerOid)) << "answered";
    }
  }
  EXPECT_EQ(Write(CloseRequest()), QZ_OK);
  EXPECT_EQ(Write(InterfaceInfoRequest()), QZERR_CHANNEL_OPEN) << "closed again";
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip()) << "and it opens again";
}

TEST_P(Contract, StatusesOnTheBus) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  for (uint8_t c : {0, 1})
    ASSERT_EQ(Write(SetupRequest(c, BTR0_500K, BTR1_500K, AUTO_BUS_ON | ERROR_INDICATION)), QZ_OK);
  std::vector<Bytes> got = ReadAll();
  for (uint8_t c : {0, 1}) {
    EXPECT_TRUE(HasObject(got, GID_CANL2, OID_CANL2_SETUP_ANSWER));
    EXPECT_TRUE(HasObject(got, GID_CANL2, OID_CANL2_CHIP_STATUS)) << "bus on, channel " << int(c);
    EXPECT_EQ(Write(TransmitRequest(c, 0x02, StandardId(0x100 + c), {1, 2})), QZ_OK);
    EXPECT_EQ(Write(ChannelRequest(BUS_ON, c)), QZ_OK) << "already on the bus";
    EXPECT_EQ(Write(SetupRequest(c, BTR0_500K, BTR1_500K, AUTO_BUS_ON)), QZ_OK) << "set up again";
    EXPECT_EQ(Write(ChannelRequest(BUS_OFF, c)), QZ_OK);
    EXPECT_EQ(Write(ChannelRequest(BUS_OFF, c)), QZ_OK) << "already off the bus";
  }
}

// The bus on's and the bus off's controller status events carry the error
// state (LEN 11, byte 10) in both forms, agreeing with the status byte.
TEST_P(Contract, StatusEventsCarryTheErrorState) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  for (uint8_t modes : {ERROR_INDICATION, uint8_t(ERROR_INDICATION | TIME_STAMPS)}) {
    SCOPED_TRACE("modes " + std::to_string(modes));
    uint8_t oid = (modes & TIME_STAMPS) ? OID_CANL2_CHIP_STATUS_TS : OID_CANL2_CHIP_STATUS;
    ASSERT_EQ(Write(SetupRequest(0, BTR0_500K, BTR1_500K, modes)), QZ_OK);
    ASSERT_EQ(Write(ChannelRequest(BUS_ON, 0)), QZ_OK);
    ASSERT_EQ(Write(ChannelRequest(BUS_OFF, 0)), QZ_OK);
    std::vector<Bytes> events;
    for (const Bytes &b : ReadAll())
      if (Is(b, GID_CANL2, oid))
        events.push_back(b);
    ASSERT_EQ(events.size(), 2u);
    const uint8_t expected[2][2] = {{0x00, CHIP_STATE_ACTIVE}, {0x80, CHIP_STATE_BUS_OFF}};
    for (unsigned i = 0; i < 2; ++i) {
      ASSERT_EQ(events[i].size(), LEN_CHIP_STATUS_STATED);
      EXPECT_EQ(events[i][OBJ_LEN], LEN_CHIP_STATUS_STATED);
      EXPECT_EQ(events[i][CS_STATUS], expected[i][0]);
      EXPECT_EQ(events[i][CS_STATE], expected[i][1]);
      EXPECT_EQ(ReadChipState(events[i].data()), expected[i][1]);
    }
  }
}

TEST_P(Contract, StatusesWithTheFifoFull) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  // Requests the program does not read the answers of, until one is refused.
  unsigned accepted = 0;
  uint32_t status = QZ_OK;
  while (status == QZ_OK && accepted < 100000) {
    status = Write(ChannelRequest(FIFO_SIZE, 0));
    accepted += status == QZ_OK;
  }
  ASSERT_EQ(status, QZERR_WR_BUFFER_FULL) << "after " << accepted << " answers";
  for (const RequestCase &c : EveryRequest()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.request), c.full);
  }
  std::vector<Bytes> waiting = ReadAll();
  EXPECT_GE(waiting.size(), accepted) << "every accepted request answered";
  EXPECT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), QZ_OK) << "room again";
}

// Every malformed request and both null pointers: refused, not answered,
// and the state is as it was.
void ExpectMalformedRefused(uint32_t (*write)(const uint8_t *),
                            uint32_t (*read)(uint8_t *)) {
  for (auto [what, request] : Malformed()) {
    SCOPED_TRACE(what);
    request.resize(OBJECT_BUFFER_SIZE, 0);
    EXPECT_EQ(write(request.data()), QZERR_ILLEGALOBJECT);
  }
  EXPECT_EQ(write(nullptr), QZERR_ILLEGALOBJECT);
  EXPECT_EQ(read(nullptr), QZERR_ILLEGALOBJECT);
}

TEST_P(Contract, MalformedRequestsWhileClosed) {
  ExpectMalformedRefused(write_, read_);
  EXPECT_TRUE(ReadAll().empty()) << "a refused request is not answered";
  EXPECT_EQ(Write(DeviceInfoRequest()), QZERR_CHANNEL_OPEN) << "still closed";
}

TEST_P(Contract, MalformedRequestsWhileOpen) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  ExpectMalformedRefused(write_, read_);
  EXPECT_TRUE(ReadAll().empty()) << "a refused request is not answered";
  EXPECT_EQ(Write(DeviceInfoRequest()), QZ_OK) << "still open";
  EXPECT_EQ(ReadAll().size(), 1u);
}

// ---- the event ----

TEST_P(Contract, SignalsWhenObjectsBecomeWaiting) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  Signals();  // the open answer's signal
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), QZ_OK);
  EXPECT_EQ(Signals(), 1u) << "none -> some";
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 1)), QZ_OK);
  EXPECT_EQ(ReadAll().size(), 2u);
  ASSERT_EQ(Write(ChannelRequest(CHANNEL_INFO, 0)), QZ_OK);
  EXPECT_GE(Signals(), 1u) << "none -> some again after the FIFO was emptied";
  EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_P(Contract, RegisteringAnEventWhileObjectsWaitSignalsIt) {
  ASSERT_NO_FATAL_FAILURE(OpenOrSkip());
  if (IsSkipped())
    return;
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), QZ_OK);
  int second = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_EQ(setEvent_(second), QZ_OK);
  EXPECT_EQ(Signals(second), 1u);
  // The program may close its event before the close request; the driver
  // keeps working and never touches a reused descriptor number.
  close(second);
  int other = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_EQ(ReadAll().size(), 1u);
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 1)), QZ_OK);
  EXPECT_EQ(Signals(other), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
  close(other);
}

TEST_P(Contract, AHandleThatIsNoEventIsRefusedWith3) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  for (intptr_t handle : {intptr_t(pipeFds[0]), intptr_t(pipeFds[1]), intptr_t(-1),
                          intptr_t(1) << 40}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(setEvent_(handle), QZERR_SET_EVENT);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  // The registration before stays: the next answer signals it.
  ASSERT_EQ(Write(OpenRequest(GetParam().refusedBoard)), QZ_OK);
  EXPECT_EQ(Signals(), 1u);
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_EQ(setEvent_(event_), QZ_OK) << "the same handle again";
}

TEST_P(Contract, ARefusedOpenIsAnsweredWithItsReasonAndLeavesItClosed) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_EQ(Write(OpenRequest(GetParam().refusedBoard)), QZ_OK);
    EXPECT_EQ(Signals(), 1u) << "the answer is signalled";
    std::vector<Bytes> got = ReadAll();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(Is(got[0], GID_DRIVER, OID_DRIVER_OPEN_ANSWER));
    std::string reason = TextAt(got[0], TEXT_OBJECT_TEXT);
    EXPECT_FALSE(reason.empty());
    EXPECT_LT(reason.size(), 80u) << "fits the program's error text: " << reason;
    EXPECT_EQ(got[0].size(), TEXT_OBJECT_TEXT + reason.size() + 1) << "LEN ends after the terminator";
    EXPECT_EQ(Write(InterfaceInfoRequest()), QZERR_CHANNEL_OPEN) << "still closed";
  }
}

TEST_P(Contract, CloseForgetsTheEvent) {
  ASSERT_EQ(Write(CloseRequest()), QZ_OK);
  ASSERT_EQ(Write(OpenRequest(GetParam().refusedBoard)), QZ_OK);
  EXPECT_EQ(Signals(), 0u);
  EXPECT_EQ(ReadAll().size(), 1u) << "the open answer, found by polling";
}

} // namespace
