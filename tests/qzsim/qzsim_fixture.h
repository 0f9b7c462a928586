// qzsim.so loaded for one test through its entry points, with an eventfd
// registered (tests/support/driver_library.h).
#pragma once

#include <cstdlib>

#include "tests/support/driver_library.h"

namespace qzsim_test {

using namespace zoruda2_test;

class Qzsim : public DriverLibraryTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadDriver(QZSIM_PATH));
    ASSERT_NO_FATAL_FAILURE(RegisterEvent());
  }
  void TearDown() override {
    if (write_)
      write_(CloseRequest().data());
    DriverLibraryTest::TearDown();
    unsetenv("QZSIM_TRAFFIC");
    unsetenv("QZSIM_FAULT");
  }

  // Opens the interface and consumes the open answer. The event is registered
  // again, as a close request makes the driver forget it.
  void Open(const std::string &firmware = "CL21") {
    ASSERT_EQ(Write(OpenRequest(0, firmware)), 0u);
    ASSERT_EQ(setEvent_(event_), 0u);
    std::vector<Bytes> answer = ReadAll();
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer[0], (Bytes{4, 0, 3, 0})) << "open answer with empty text";
  }
};

}  // namespace qzsim_test
