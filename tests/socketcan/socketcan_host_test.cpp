// socketcan.so through its entry points on a machine without CAN interfaces:
// the open refusals that name the interface. The statuses of every request,
// which socketcan shares with every driver library:
// tests/drivers/contract_test.cpp. Frames are tested in the VM
// (scripts/test-vm.sh).
#include <cstdlib>
#include <string>

#include "tests/support/driver_library.h"

namespace {

using namespace zoruda2_test;

class SocketcanHost : public DriverLibraryTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadDriver(SOCKETCAN_PATH));
    ASSERT_NO_FATAL_FAILURE(RegisterEvent());
  }
  void TearDown() override {
    if (write_ != nullptr)
      Write(CloseRequest());
    DriverLibraryTest::TearDown();
    unsetenv("SOCKETCAN_BOARD7");
  }
  // The open answer's text after an open of board 7, with the event checked.
  std::string OpenBoard7() {
    EXPECT_EQ(Write(OpenRequest(7)), QZ_OK);
    EXPECT_EQ(Signals(), 1u) << "the answer is signalled";
    std::vector<Bytes> answer = ReadAll();
    EXPECT_EQ(answer.size(), 1u);
    if (answer.empty() || !Is(answer[0], GID_DRIVER, OID_DRIVER_OPEN_ANSWER))
      return "(no open answer)";
    return TextAt(answer[0], TEXT_OBJECT_TEXT);
  }
};

TEST_F(SocketcanHost, OpenNamesTheMissingInterface) {
  setenv("SOCKETCAN_BOARD7", "nosuch0,nosuch1", 1);
  EXPECT_EQ(OpenBoard7(), "board 7: no interface nosuch0 (SOCKETCAN_BOARD7, docs/socketcan.md)");
  EXPECT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), QZERR_CHANNEL_OPEN)
      << "a refused open leaves it closed";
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
