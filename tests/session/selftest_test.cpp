// --selftest end to end: passes on qzsim in every mode, fails with the
// difference shown for each fault qzsim injects, for one channel, for
// channels that do not hear each other and for what a scripted driver gets
// wrong; bad values refused. (A vxcan pair and two unconnected vcan
// interfaces: vm_checks.sh.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/session/log_files.h"
#include "tests/support/process.h"

using namespace zoruda2_test;
using namespace log_test;

namespace {

std::vector<std::string> Qzsim(const std::string &modes) {
  return QzsimArgs(2, modes);
}

std::string LastLine(const std::string &out) {
  size_t end = out.size() > 0 && out.back() == '\n' ? out.size() - 1 : out.size();
  size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

std::string LineOf(const std::string &out, const std::string &head) {
  size_t at = out.find(head);
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

struct Way {
  bool found = false;
  unsigned long long sent = 0, received = 0, confirmed = 0;
  bool confirming = false;
};

Way WayOf(const std::string &out, unsigned from) {
  Way w;
  std::string head = "Selftest " + std::to_string(from) + "->" + std::to_string(1 - from) + ": ";
  std::string line = LineOf(out, head);
  if (line.empty())
    return w;
  w.found = sscanf(line.c_str() + head.size(), "sent %llu, received %llu", &w.sent,
                   &w.received) == 2;
  w.confirming = sscanf(line.c_str() + head.size(), "sent %*u, received %*u, confirmed %llu",
                        &w.confirmed) == 1;
  return w;
}

// Every mode passes; the frames are checked, not shown. Without
// confirmations the direction says so; without confirmations or time stamps
// the delay is not measured.
TEST(Selftest, PassesOnQzsimInEveryMode) {
  struct Case {
    const char *modes;
    bool confirming, delay;
  };
  const Case cases[] = {
      {"1111", true, true},  {"1011", true, true},   {"0111", true, true},
      {"1001", false, false}, {"1110", true, false}, {"0000", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.modes);
    Ran r = RunToEnd(Command({"--selftest=0.5"}, Qzsim(c.modes)), {NO_REGISTRY});
    ASSERT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
    EXPECT_EQ(LastLine(r.out), "Selftest: PASS") << r.out;
    EXPECT_EQ(r.out.find("Selftest difference"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nRX"), std::string::npos) << "the test's frames are not shown";
    EXPECT_EQ(r.out.find("\nTX"), std::string::npos) << "the test's confirmations are not shown";
    size_t there = r.out.find("Selftest: pattern from channel 0 to channel 1, 225 frames\n");
    size_t back = r.out.find("Selftest: pattern from channel 1 to channel 0, 225 frames\n");
    EXPECT_TRUE(there != std::string::npos && back != std::string::npos && there < back)
        << r.out;
    EXPECT_NE(r.out.find("Selftest: full load both ways for 0.500 s\n"), std::string::npos);
    for (unsigned from : {0u, 1u}) {
      Way w = WayOf(r.out, from);
      ASSERT_TRUE(w.found) << r.out;
      EXPECT_GT(w.sent, 225u + 100u) << "the load phase sent frames";
      EXPECT_EQ(w.received, w.sent);
      EXPECT_EQ(w.confirming, c.confirming) << r.out;
      if (c.confirming) {
        EXPECT_EQ(w.confirmed, w.sent);
      }
    }
    EXPECT_NE(r.out.find("Selftest lost: queue 0, overflows 0, driver 0; status changes 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Selftest load: "), std::string::npos) << r.out;
    // qzsim stamps a confirmation and its reception with the same moment.
    if (c.delay) {
      EXPECT_NE(r.out.find("Selftest delay from confirmation to reception: median 0 us, 99th "
                           "percentile 0 us"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_NE(r.out.find("Selftest delay: not measured"), std::string::npos) << r.out;
    }
  }
}

// What goes over the bus, from the log (no confirmations and no status
// events: only the frames received): the pattern covers standard 000, 001, 7FF and extended
// 00000800, 1FFFFFFF with every length 0 to 8, data 00, FF and 55 AA, and
// remote frames; then the load frames, all extended with 8 bytes.
TEST(Selftest, PatternCoversIdentifiersLengthsDataAndRemoteFrames) {
  std::string dir = Folder("selftest-pattern");
  std::string log = dir + "/bus.log";
  Ran r = RunToEnd(Command({"--selftest=0.2", "--log=" + log}, Qzsim("0001")), {NO_REGISTRY});
  ASSERT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  std::vector<std::string> one, zero;
  for (const LogLine &l : ReadLog(log))
    (l.name == "can1" ? one : zero).push_back(l.frame);
  ASSERT_GT(one.size(), 225u);
  ASSERT_GT(zero.size(), 225u);
  EXPECT_EQ(std::vector<std::string>(one.begin(), one.begin() + 225),
            std::vector<std::string>(zero.begin(), zero.begin() + 225))
      << "the same pattern back";
  std::set<std::string> pattern(one.begin(), one.begin() + 225);
  for (const char *id : {"000", "001", "7FF", "00000800", "1FFFFFFF"}) {
    for (unsigned len = 0; len <= 8; ++len) {
      std::string zeros, ones, alternating;
      for (unsigned i = 0; i < len; ++i) {
        zeros += "00";
        ones += "FF";
        alternating += i % 2 == 0 ? "55" : "AA";
      }
      for (const std::string &data : {zeros, ones, alternating})
        EXPECT_TRUE(pattern.count(std::string(id) + "#" + data)) << id << "#" << data;
      std::string remote = std::string(id) + "#R" + (len > 0 ? std::to_string(len) : "");
      EXPECT_TRUE(pattern.count(remote)) << remote;
    }
  }
  // A running counter: eight bytes that all differ, in some frame.
  bool counter = false;
  for (const std::string &f : pattern)
    counter |= f.size() == 4 + 16 && f.substr(4, 2) != f.substr(6, 2) &&
               f.substr(6, 2) != f.substr(8, 2);
  EXPECT_TRUE(counter);
  for (size_t i = 225; i < one.size(); ++i)
    EXPECT_EQ(one[i].size(), 8u + 1 + 16) << one[i];
}

// Each fault qzsim injects: status 1, the first difference, and the reason.
// qzsim counts frames from 1 on the bus: the first 225 are the pattern from
// channel 0, the next 225 the pattern back, then both ways at once.
TEST(Selftest, FailsForEachFaultQzsimInjects) {
  struct Case {
    const char *fault, *modes;
    const char *difference; // the start of the difference line
    const char *reason;
  };
  const Case cases[] = {
      {"drop,100", "1111", "Selftest difference: 0->1 frame 99 (pattern): expected ",
       "frames from channel 0 to channel 1: not each once, in order, byte for byte"},
      {"drop,1000", "1111", "Selftest difference: ", "not each once, in order, byte for byte"},
      // Frame 74 of the pattern is 001#R5; without data the identifier's
      // lowest bit is inverted.
      {"corrupt,300", "1111",
       "Selftest difference: 1->0 frame 74 (pattern): expected 001#R5, received 000#R5",
       "frames from channel 1 to channel 0: not each once"},
      {"corrupt,700", "1001", "Selftest difference: ", "not each once, in order, byte for byte"},
      {"reorder,150", "1111", "Selftest difference: 0->1 frame 149 (pattern): expected ",
       "frames from channel 0 to channel 1: not each once"},
      {"busoff,300,1", "1111",
       "Selftest difference: channel 1's controller: status 0x80 (bus off), error code 0x00",
       "channel 1's controller status changed"},
      // Without error indication the channel falls silent.
      {"busoff,600", "0111", "Selftest difference: ", "heard nothing more of channel"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.modes);
    Ran r = RunToEnd(Command({"--selftest=1"}, Qzsim(c.modes)),
                       {NO_REGISTRY, std::string("QZSIM_FAULT=") + c.fault});
    EXPECT_EQ(r.status.exitCode, 1) << Describe(r.status) << r.out;
    std::string difference = LineOf(r.out, "Selftest difference: ");
    EXPECT_EQ(difference.rfind(c.difference, 0), 0u) << r.out;
    if (difference.find("frame") != std::string::npos) {
      // expected X, received Y: two frames that differ (or nothing)
      size_t e = difference.find("expected "), g = difference.find(", received ");
      ASSERT_TRUE(e != std::string::npos && g != std::string::npos) << difference;
      EXPECT_NE(difference.substr(e + 9, g - e - 9), difference.substr(g + 11)) << difference;
    }
    std::string last = LastLine(r.out);
    EXPECT_EQ(last.rfind("Selftest: FAIL: ", 0), 0u) << r.out;
    EXPECT_NE(last.find(c.reason), std::string::npos) << last;
  }
}

// One channel: no frame is sent, the reason is given.
TEST(Selftest, OneChannelFailsAtOnce) {
  Ran r = RunToEnd(Command({"--selftest"}, QzsimArgs(1, "1111")),
                   {NO_REGISTRY});
  EXPECT_EQ(r.status.exitCode, 1) << Describe(r.status) << r.out;
  EXPECT_EQ(r.out.find("Selftest: pattern"), std::string::npos) << r.out;
  EXPECT_EQ(LastLine(r.out),
            "Selftest: FAIL: the test needs two channels on one bus; the command line sets up one");
  EXPECT_EQ(r.out.find("ZoRuda2-End"), std::string::npos);
}

// The scripted driver takes every frame and delivers what its script says:
// nothing (two channels that do not hear each other), a wrong frame, a frame
// twice, a confirmation of another frame, a refusal, an overflow, the
// driver's loss report. Pattern frames 0 to 3 are 000# (length 0), 4 is
// 000#R, 6 is 000#FF.
TEST(Selftest, FailsForWhatAScriptedDriverGetsWrong) {
  auto rx = [](CanFrame f) { return FrameHex(OID_CANL2_RX_FRAME, 1, f); };
  const CanFrame empty{0, false, false, 0, {}}, remote{0, false, true, 0, {}};
  const std::string first4 = "match 1203140000000000000000 answer " + rx(empty) + "\n";
  const std::string lossReport = "BusOff: channel 1: 7 frames lost since bus on (7 in x, 0 in y)";
  std::string lossHex = "LL02ff\"" + lossReport + "\"00";
  struct Case {
    const char *name, *modes;
    std::string script;
    const char *difference; // "" for none
    const char *reason;
  };
  const Case cases[] = {
      {"silent", "1000", "", "0->1 frame 0 (pattern): expected 000#, received nothing",
       "channel 1 heard nothing of channel 0 in 2.0 s: are both on one bus, at one bit rate?"},
      {"wrong", "1000",
       "match 12031400000100000000ff answer " + rx({0, false, false, 1, {0xFE}}) + "\n",
       "0->1 frame 0 (pattern): expected 000#, received 000#FE",
       "frames from channel 0 to channel 1: not each once, in order, byte for byte"},
      {"twice", "1000",
       first4 + "match 1203140000400000000000 answer " + rx(remote) + " " + rx(remote) + "\n",
       "0->1 frame 5 (pattern): expected 000#00, received 000#R",
       "frames from channel 0 to channel 1: not each once, in order, byte for byte"},
      {"confirmation", "1010",
       "match 1203140000400000000000 answer " +
           FrameHex(OID_CANL2_TX_CONFIRM, 0, {0, false, true, 1, {}}) + "\n",
       "0->1 frame 0 (pattern): expected 000#, confirmed 000#R1",
       "a confirmation on channel 0 is not the frame sent"},
      {"refused", "1000", "match 1203140000400000000000 status 6\n",
       "0->1 frame 4 (pattern): expected 000#R, refused 000#R",
       "channel 0 refused a frame: QZERR_ILLEGALOBJECT"},
      {"overflow", "1000", "match 04030801 answer 04031301\n", "",
       "channel 1's receiver overflowed"},
      {"loss report", "1000", "match 04030801 answer " + lossHex + "\n", "",
       "the driver lost 7 frames of channel 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Folder(std::string("selftest-") + (c.name[0] == 'l' ? "loss" : c.name));
    WriteFile(dir + "/script.txt", c.script);
    Ran r = RunToEnd(Command({"--selftest=1"}, {"scripted", "0", "2", "255", "00", "14", "fa",
                                                c.modes, "255", "00", "14", "fa", c.modes}),
                       {NO_REGISTRY, TEST_DRIVERS,
                        "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
    EXPECT_EQ(r.status.exitCode, 1) << Describe(r.status) << r.out;
    if (*c.difference != '\0') {
      EXPECT_EQ(LineOf(r.out, "Selftest difference: "),
                std::string("Selftest difference: ") + c.difference)
          << r.out;
    }
    EXPECT_EQ(LastLine(r.out), std::string("Selftest: FAIL: ") + c.reason) << r.out;
  }
}

TEST(Selftest, BadValuesAreRefusedAtOnce) {
  for (const char *bad : {"--selftest=abc", "--selftest=-1", "--selftest=3600.5",
                          "--selftest=1.0001", "--selftest=", "--selftest=5s"}) {
    SCOPED_TRACE(bad);
    Ran r = RunToEnd(Command({bad}, Qzsim("1111")), {NO_REGISTRY});
    EXPECT_EQ(r.status.exitCode, 2) << Describe(r.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zoruda2: option --selftest: '", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

} // namespace
