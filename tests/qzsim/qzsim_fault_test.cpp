// QZSIM_FAULT: the setting as read, and what each fault does to the frames
// that complete on the bus, on a sequence of numbered frames. (The faults
// seen through the program: the self-test's session tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/qzsim/fault.h"

using namespace qzsim;

namespace {

struct Case {
  const char *text;
  FaultKind kind;
  uint64_t every;
  unsigned channel;
  const char *error;  // "" when the setting reads
};

TEST(FaultSetting, ReadsEveryKindAndRefusesTheRest) {
  const Case cases[] = {
      {nullptr, FaultKind::None, 0, 0, ""},
      {" ", FaultKind::None, 0, 0, ""},
      {"drop,100", FaultKind::Drop, 100, 0, ""},
      {" Corrupt , 7 ", FaultKind::Corrupt, 7, 0, ""},
      {"reorder,1", FaultKind::Reorder, 1, 0, ""},
      {"busoff,500", FaultKind::BusOff, 500, 0, ""},
      {"busoff,500,1", FaultKind::BusOff, 500, 1, ""},
      {"busoff,1000000000,0", FaultKind::BusOff, 1000000000, 0, ""},
      {"noack", FaultKind::NoAck, 0, 0, ""},
      {" NoAck ", FaultKind::NoAck, 0, 0, ""},
      {"noack,1", FaultKind::None, 0, 0, "QZSIM_FAULT: noack takes no number"},
      {"lose,5", FaultKind::None, 0, 0,
       "QZSIM_FAULT: 'lose' is not drop, corrupt, reorder, busoff or noack"},
      {"drop", FaultKind::None, 0, 0, "QZSIM_FAULT: drop,N with N from 1 to 1000000000"},
      {"drop,0", FaultKind::None, 0, 0, "QZSIM_FAULT: drop,N with N from 1 to 1000000000"},
      {"drop,1000000001", FaultKind::None, 0, 0, "QZSIM_FAULT: drop,N with N from 1 to 1000000000"},
      {"drop,5,1", FaultKind::None, 0, 0, "QZSIM_FAULT: drop,N with N from 1 to 1000000000"},
      {"drop,-5", FaultKind::None, 0, 0, "QZSIM_FAULT: drop,N with N from 1 to 1000000000"},
      {"busoff,5,2", FaultKind::None, 0, 0, "QZSIM_FAULT: busoff's channel '2' is not 0 or 1"},
      {"busoff,5,1,1", FaultKind::None, 0, 0, "QZSIM_FAULT: busoff,N[,CH] with N from 1 to 1000000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    FaultSpec spec;
    spec.kind = FaultKind::Reorder;  // whatever was there before
    EXPECT_EQ(ParseFault(c.text, spec), c.error);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.every, c.every);
    EXPECT_EQ(spec.channel, c.channel);
  }
}

// Frames 1..count through the injector: the numbers (data byte 1) in the
// order the receivers got them, with the first data byte as delivered.
struct Delivered {
  std::vector<unsigned> order;
  std::vector<uint8_t> firstByte;
  std::vector<unsigned> busOffAt;
};

Delivered Through(const char *setting, unsigned count) {
  FaultSpec spec;
  EXPECT_EQ(ParseFault(setting, spec), "");
  FaultInjector faults;
  faults.Reset(spec);
  Delivered d;
  for (unsigned n = 1; n <= count; ++n) {
    Completion c{};
    c.frame.dlc = 2;
    c.frame.data[0] = 0x0F;
    c.frame.data[1] = uint8_t(n);
    c.received[1] = true;
    if (faults.Pass(c, [&d](const Completion &got) {
          d.order.push_back(got.frame.data[1]);
          d.firstByte.push_back(got.frame.data[0]);
        }))
      d.busOffAt.push_back(n);
  }
  return d;
}

TEST(FaultInjector, DropsCorruptsAndReordersEveryNthFrame) {
  EXPECT_EQ(Through("drop,3", 9).order, (std::vector<unsigned>{1, 2, 4, 5, 7, 8}));
  EXPECT_EQ(Through("drop,1", 4).order, std::vector<unsigned>{});

  Delivered corrupt = Through("corrupt,2", 4);
  EXPECT_EQ(corrupt.order, (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_EQ(corrupt.firstByte, (std::vector<uint8_t>{0x0F, 0xF0, 0x0F, 0xF0}));

  EXPECT_EQ(Through("reorder,3", 10).order,
            (std::vector<unsigned>{1, 2, 4, 3, 5, 7, 6, 8, 10, 9}));
  // Every frame: pairs swap (the frame after a held one is not held).
  EXPECT_EQ(Through("reorder,1", 6).order, (std::vector<unsigned>{2, 1, 4, 3, 6, 5}));
  // The last frame held waits for one that has not come.
  EXPECT_EQ(Through("reorder,4", 4).order, (std::vector<unsigned>{1, 2, 3}));

  Delivered busoff = Through("busoff,5", 12);
  EXPECT_EQ(busoff.order.size(), 12u);
  EXPECT_EQ(busoff.busOffAt, std::vector<unsigned>{5});
  EXPECT_TRUE(Through("", 5).busOffAt.empty());
}

TEST(FaultInjector, ACorruptedFrameWithoutDataHasAnotherIdentifier) {
  CanFrame remote{0x7FF, false, true, 4, {0xAA}};
  CanFrame got = Corrupted(remote);
  EXPECT_EQ(got.id, 0x7FEu);
  EXPECT_EQ(got.data[0], 0xAA);
  CanFrame empty{0x1FFFFFFE, true, false, 0, {}};
  EXPECT_EQ(Corrupted(empty).id, 0x1FFFFFFFu);
}

}  // namespace
