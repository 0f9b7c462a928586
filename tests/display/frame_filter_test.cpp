// candump's filter texts and the kernel's meaning of them. The same filter
// strings run against candump itself in the VM (tests/socketcan/vm_checks.sh);
// this table keeps the details fast to check.
#include <gtest/gtest.h>

#include <string>

#include "display/frame_filter.h"

namespace {

constexpr uint32_t EFF = CANID_EFF_FLAG;
constexpr uint32_t RTR = CANID_RTR_FLAG;
constexpr uint32_t ERR = CANID_ERR_FLAG;

FrameFilterSet Parsed(const char *text) {
  FrameFilterSet set;
  char reason[160];
  const char *refused = ParseFrameFilters(text, &set, reason, sizeof reason);
  EXPECT_EQ(refused, nullptr) << text << ": " << (refused ? refused : "");
  return set;
}

// The texts candump 2020.11 refuses and those it takes (checked in the VM).
TEST(FrameFilter, RefusesWhatCandumpRefuses) {
  for (const char *bad : {"", "123", "123:", "#", "#zz", "123:7FF,", ",123:7FF", "x", "123;7FF",
                          "123:7FF,,456:7FF", "123~", "+:1", "0x~", "- 1:2"}) {
    FrameFilterSet set;
    char reason[160] = "";
    EXPECT_NE(ParseFrameFilters(bad, &set, reason, sizeof reason), nullptr) << "'" << bad << "'";
    EXPECT_NE(std::string(reason), "") << bad;
  }
  for (const char *good : {"123:7FFjunk", "0x123:7FF", "j", "jfoo", "J", "#FF", "-1:0",
                           "123456789:7FF", " 123:7FF", "0x:0", "+12:7FF", "123: 7FF", "# FF",
                           "123:7FF~456", "1:2,j,#4,3~4"})
    Parsed(good);
}

TEST(FrameFilter, NumbersAsCandumpsScanfReadsThem) {
  struct Case {
    const char *text;
    uint32_t id, mask;
  };
  const Case cases[] = {
      {"123:7FF", 0x123, 0x7FF},
      {"0x123:0X7ff", 0x123, 0x7FF},
      {"0x:0", 0, 0},
      {"-1:FFFFFFFF", 0xFFFFFFFF, 0xDFFFFFFF}, // the error flag leaves the mask
      {"123456789:FFFF", 0x6789, 0xFFFF},                      // cut to 32 bits
      {"FFFFFFFFFFFFFFFFF:7FF", 0x7FF, 0x7FF},                // overflow: the largest number
      {"-FFFFFFFFFFFFFFFFF:7FF", 0x7FF, 0x7FF},
      {"+12:7FF", 0x12, 0x7FF},
  };
  for (const Case &c : cases) {
    FrameFilterSet set = Parsed(c.text);
    ASSERT_EQ(set.count, 1u) << c.text;
    EXPECT_EQ(set.filter[0].mask, c.mask) << c.text;
    EXPECT_EQ(set.filter[0].id, c.id & c.mask) << c.text;
  }
}

TEST(FrameFilter, EightCharactersMakeAnExtendedId) {
  EXPECT_EQ(Parsed("00000123:9FFFFFFF").filter[0].id, EFF | 0x123);
  // A mask without the flag does not look at it, so the flag goes.
  EXPECT_EQ(Parsed("00000123:1FFFFFFF").filter[0].id, 0x123u);
  EXPECT_EQ(Parsed("0x000123:7FF").filter[0].id & EFF, 0u); // the mask drops the flag
  EXPECT_EQ(Parsed("0x000123:807FFFFF").filter[0].id, EFF | 0x123);
  EXPECT_EQ(Parsed("00000123~807FFFFF").filter[0].id, EFF | 0x123);
  EXPECT_EQ(Parsed("0000123:807FFFFF").filter[0].mask, 0x800007FFu); // standard: SFF bits
  // candump looks at the ninth character of the text from the filter on,
  // even when it lies in the next filter: here the first filter's id 1 is
  // extended.
  FrameFilterSet quirk = Parsed("1:-1,123:7FF");
  EXPECT_EQ(quirk.filter[0].id, EFF | 1);
  EXPECT_EQ(quirk.filter[0].mask, 0xDFFFFFFFu);
  quirk = Parsed("1:-1,12:7FF");
  EXPECT_EQ(quirk.filter[0].id, 1u);
  EXPECT_EQ(quirk.filter[0].mask, 0xC00007FFu);
}

TEST(FrameFilter, AtMostTheDocumentedNumberOfIdFilters) {
  std::string text = "1:7FF";
  for (unsigned i = 1; i < MAX_FRAME_FILTERS; ++i)
    text += ",1:7FF";
  text += ",j,#FF"; // neither counts
  EXPECT_EQ(Parsed(text.c_str()).count, MAX_FRAME_FILTERS);
  text += ",2:7FF";
  FrameFilterSet set;
  char reason[160];
  EXPECT_NE(ParseFrameFilters(text.c_str(), &set, reason, sizeof reason), nullptr);
}

TEST(FrameFilter, PassesAsTheKernelDecides) {
  struct Case {
    const char *filters;
    uint32_t canId;
    bool passes;
  };
  const Case cases[] = {
      // Standard id and mask: the flags are not looked at.
      {"123:7FF", 0x123, true},
      {"123:7FF", 0x124, false},
      {"123:7FF", 0x123 | RTR, true},
      {"123:7FF", 0x123 | EFF, true},
      {"123:C00007FF", 0x123 | RTR, false},
      {"123:C00007FF", 0x123 | EFF, false},
      {"123:C00007FF", 0x123, true},
      {"100:700", 0x1AB, true},
      {"100:700", 0x2AB, false},
      // Extended.
      {"12345678:DFFFFFFF", 0x12345678 | EFF, true},
      {"12345678:DFFFFFFF", 0x12345678 | EFF | RTR, false},
      {"12345678:1FFFFFFF", 0x12345678 | EFF | RTR, true},
      {"00000123:9FFFFFFF", 0x123, false},
      // Inverted.
      {"123~7FF", 0x123, false},
      {"123~7FF", 0x456, true},
      {"123~7FF", 0x123 | EFF, false},
      {"0~0", 0x123, false},
      // An id with bit 29 (the kernel's inversion flag) is inverted with ":" too.
      {"-1:0", 0x123, false},
      {"20000123:7FF", 0x123, false},
      {"20000123:7FF", 0x124, true},
      // Several: any of them; joined: all of them.
      {"123:7FF,456:7FF", 0x456, true},
      {"123:7FF,456:7FF", 0x789, false},
      {"100:700,123~7FF,j", 0x124, true},
      {"100:700,123~7FF,j", 0x123, false},
      {"100:700,123~7FF,j", 0x224, false},
      {"j", 0x555, true},
      // Error frames: only by the error mask.
      {"0:0", ERR | 0x40, false},
      {"#40", ERR | 0x40, true},
      {"#40", ERR | 0x04, false},
      {"#FFFFFFFF", ERR | 0x04, true},
      {"#FF,#0", ERR | 0x04, false}, // the last one counts
      {"#FF", 0x123, true},         // no id filter: every data frame
      {"0~0,#FF", 0x123, false},
      {"0~0,#FF", ERR | 0x80, true},
      // A join of more than one id filter lets no error frame through.
      {"123:7FF,j,#FF", ERR | 0x40, true},
      {"123:7FF,456:7FF,j,#FF", ERR | 0x40, false},
  };
  for (const Case &c : cases) {
    FrameFilterSet set = Parsed(c.filters);
    EXPECT_EQ(FramePasses(&set, c.canId), c.passes) << c.filters << " 0x" << std::hex << c.canId;
  }
}

} // namespace
