// socketcan.so through its entry points on a machine without CAN interfaces:
// the request checks, the event and the open refusals that name the
// interface. Frames are tested in the VM (scripts/test-vm.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

#include "protocol/objects.h"

namespace {

typedef uint32_t (*SetEventFn)(intptr_t);
typedef uint32_t (*WriteFn)(const uint8_t *);
typedef uint32_t (*ReadFn)(uint8_t *);

class SocketcanHost : public ::testing::Test {
protected:
  void SetUp() override {
    lib_ = dlopen(SOCKETCAN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    setEvent_ = reinterpret_cast<SetEventFn>(dlsym(lib_, "QZSETEVENT"));
    write_ = reinterpret_cast<WriteFn>(dlsym(lib_, "QZWROBJECT"));
    read_ = reinterpret_cast<ReadFn>(dlsym(lib_, "QZRDOBJECT"));
    ASSERT_TRUE(setEvent_ && write_ && read_);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(event_, 0);
    ASSERT_EQ(setEvent_(event_), QZ_OK);
  }
  void TearDown() override {
    if (write_ != nullptr) {
      uint8_t close[LEN_NO_PAYLOAD];
      BuildCloseRequest(close);
      write_(close);
    }
    if (lib_ != nullptr)
      dlclose(lib_);
    if (event_ >= 0)
      close(event_);
    unsetenv("SOCKETCAN_BOARD7");
  }
  // The open answer's text after an open of board 7, with the event checked.
  std::string OpenBoard7() {
    uint8_t open[LEN_OPEN];
    BuildOpenRequest(open, 7, "CL21", "");
    EXPECT_EQ(write_(open), QZ_OK);
    eventfd_t signals = 0;
    EXPECT_EQ(eventfd_read(event_, &signals), 0) << "the answer is signalled";
    ObjectBuffer answer = {};
    EXPECT_EQ(read_(answer), QZ_OK);
    EXPECT_EQ(answer[OBJ_GID], GID_DRIVER);
    EXPECT_EQ(answer[OBJ_OID], OID_DRIVER_OPEN_ANSWER);
    EXPECT_EQ(read_(answer), QZERR_RD_NO_OBJ_AVAILABLE);
    return reinterpret_cast<const char *>(answer + TEXT_OBJECT_TEXT);
  }
  void *lib_ = nullptr;
  SetEventFn setEvent_ = nullptr;
  WriteFn write_ = nullptr;
  ReadFn read_ = nullptr;
  int event_ = -1;
};

TEST_F(SocketcanHost, RequestChecks) {
  uint8_t o[OBJECT_BUFFER_SIZE];
  BuildInterfaceInfoRequest(o);
  EXPECT_EQ(write_(o), QZERR_CHANNEL_OPEN) << "not open";
  BuildBusOnRequest(o, 0);
  EXPECT_EQ(write_(o), QZERR_CHANNEL_OPEN);
  BuildBusOnRequest(o, 2);
  EXPECT_EQ(write_(o), QZERR_ILLEGALOBJECT) << "no channel 2";
  BuildOpenRequest(o, 10, "CL21", "");
  EXPECT_EQ(write_(o), QZERR_BOARDNUMBER);
  BuildOpenRequest(o, 0, "CL21", "");
  std::memset(o + OPEN_FIRMWARE_CODE, 'A', OPEN_FIRMWARE_CODE_WIDTH);
  EXPECT_EQ(write_(o), QZERR_ILLEGALOBJECT) << "firmware code without terminator";
  BuildCloseRequest(o);
  o[OBJ_LEN] = 4;
  EXPECT_EQ(write_(o), QZERR_ILLEGALOBJECT) << "wrong LEN";
  const uint8_t unknown[] = {3, 3, 6};
  EXPECT_EQ(write_(unknown), QZERR_ILLEGALOBJECT);
  EXPECT_EQ(write_(nullptr), QZERR_ILLEGALOBJECT);
  BuildCloseRequest(o);
  EXPECT_EQ(write_(o), QZ_OK) << "close is always accepted";
  ObjectBuffer b;
  EXPECT_EQ(read_(b), QZERR_RD_NO_OBJ_AVAILABLE);
}

TEST_F(SocketcanHost, EventMustBeAnEventfd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(setEvent_(fds[0]), QZERR_SET_EVENT);
  EXPECT_EQ(setEvent_(-1), QZERR_SET_EVENT);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(setEvent_(event_), QZ_OK);
}

TEST_F(SocketcanHost, OpenNamesTheMissingInterface) {
  setenv("SOCKETCAN_BOARD7", "nosuch0,nosuch1", 1);
  EXPECT_EQ(OpenBoard7(), "board 7: no interface nosuch0 (SOCKETCAN_BOARD7, docs/socketcan.md)");
  uint8_t o[LEN_CHANNEL_REQUEST];
  BuildTxFifoSizeRequest(o, 0);
  EXPECT_EQ(write_(o), QZERR_CHANNEL_OPEN) << "a refused open leaves it closed";
}

TEST_F(SocketcanHost, OpenRefusesAnInterfaceThatIsNotCan) {
  setenv("SOCKETCAN_BOARD7", "lo", 1);
  EXPECT_EQ(OpenBoard7(), "board 7: lo is not a CAN interface (SOCKETCAN_BOARD7, docs/socketcan.md)");
}

TEST_F(SocketcanHost, DefaultNamesOfABoard) {
  // can14 does not exist on a test machine.
  EXPECT_EQ(OpenBoard7(), "board 7: no interface can14 (SOCKETCAN_BOARD7, docs/socketcan.md)");
}

} // namespace
