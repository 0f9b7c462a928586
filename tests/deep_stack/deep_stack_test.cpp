// A driver whose read needs 512 KiB of stack works from the reader thread as
// it does from the main thread: the set-up answers, read by the reader, are
// shown and the run ends normally.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;

namespace {

TEST(DeepStackDriver, ReaderThreadHasRoomForADeepRead) {
  Process p(Args({"deep_stack", "0", "1", "255", "c3", "49", "fa", "1001"}), Input::Pipe,
            {NO_REGISTRY, TEST_DRIVERS});
  ASSERT_TRUE(p.Start());
  p.SendWhen(PRESS_4, "i");
  p.SendWhen("DeviceInfo\n", "x");
  p.SendWhen(END_PROMPT, "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  const std::string &out = p.Output();
  // Read by the main thread during the start-up, then by the reader thread.
  EXPECT_NE(out.find("LongBoardName: >deep-stack test interface<\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:8\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("CanL2Setup: Channel:0 AssTimeStampRes:  100 us\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("LongFirmwareName: deep stack\n"), std::string::npos) << out;
}

} // namespace
