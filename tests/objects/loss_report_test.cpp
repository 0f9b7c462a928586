// The driver's loss report: the text the driver core writes, and what the
// console reads back from it or refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/loss_report.h"
#include "protocol/objects.h"

namespace {

// The text begins at TEXT_OBJECT_TEXT and is taken up to its first zero byte, which the
// zero-filled buffers below always supply.
std::string Text(const uint8_t *obj) {
  return reinterpret_cast<const char *>(obj + TEXT_OBJECT_TEXT);
}

// Each report is built, compared with its exact sentence, then read back: the channel as it was,
// and the loss as the two counts added, as in the second case, where 20 in the controller and 5 in
// the FIFO give the 25 the sentence leads with.
TEST(LossReport, WrittenTextIsReadBack) {
  const struct {
    LossReport report;
    const char *text;
  } cases[] = {
      {{0, 18154, "the kernel's socket queue", 0},
       "BusOff: channel 0: 18154 frames lost since bus on (18154 in the kernel's socket queue, 0 "
       "in the driver's FIFO)"},
      {{1, 20, "a controller", 5},
       "BusOff: channel 1: 25 frames lost since bus on (20 in a controller, 5 in the driver's "
       "FIFO)"},
      {{1, 0, "x", 1},
       "BusOff: channel 1: 1 frames lost since bus on (0 in x, 1 in the driver's FIFO)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t obj[OBJECT_BUFFER_SIZE] = {};
    uint8_t len = BuildLossReport(obj, &c.report);
    EXPECT_EQ(obj[OBJ_GID], GID_GLOB);
    EXPECT_EQ(obj[OBJ_OID], OID_GLOB_GENERAL_ERROR);
    EXPECT_EQ(len, obj[OBJ_LEN]);
    EXPECT_EQ(Text(obj), c.text);
    // Start values no case expects, so a read that succeeded without writing them would fail.
    uint8_t channel = 9;
    uint64_t lost = 0;
    ASSERT_TRUE(ReadLossReport(obj, &channel, &lost));
    EXPECT_EQ(channel, c.report.channel);
    EXPECT_EQ(lost, c.report.upstream + c.report.fifo);
  }
}

// Each text is close to a report but not the sentence BuildLossReport writes: other wording, a
// doubled space, a missing or 20-digit count, another letter case or prefix. Every one is refused.
TEST(LossReport, OtherTextsAreNoReport) {
  const char *texts[] = {
      "BusOff: channel 0: 7 CAN FD frames received since bus on, not shown",
      "BusOff: channel 2: 7 frames lost since bus on (7 in x, 0 in y)",
      "BusOff: channel 0:  7 frames lost since bus on",
      "BusOff: channel 0: frames lost since bus on",
      "BusOff: channel 0: 7 frames lost",
      "BusOff: channel 0: 99999999999999999999 frames lost since bus on",
      "busoff: channel 0: 7 frames lost since bus on",
      "Notice: channel 0: 7 frames lost since bus on",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    uint8_t obj[OBJECT_BUFFER_SIZE] = {};
    BuildGeneralError(obj, text);
    uint8_t channel;
    uint64_t lost;
    EXPECT_FALSE(ReadLossReport(obj, &channel, &lost));
  }
  // A real report in an object of another group: the reader checks the object's header as well as
  // its text.
  uint8_t obj[OBJECT_BUFFER_SIZE] = {};
  LossReport report{0, 3, "x", 0};
  BuildLossReport(obj, &report);
  obj[OBJ_GID] = GID_CANL2; // the same text in another object
  uint8_t channel;
  uint64_t lost;
  EXPECT_FALSE(ReadLossReport(obj, &channel, &lost));
}

} // namespace
