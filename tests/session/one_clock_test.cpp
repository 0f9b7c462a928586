// One clock for every time a frame is given: the frame lines of --time=a,
// the log and the C library's events agree to the microsecond.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/session/log_files.h"
#include "tests/support/process.h"
#include "tests/support/program_run.h"

using namespace zoruda2_test;
using namespace log_test;

namespace {

// "RX0 ID:... Time:(1797171395.203568)": the line's time in microseconds,
// -1 for a line without one.
int64_t ScreenTime(const std::string &line) {
  size_t at = line.find("Time:(");
  long long s, us;
  if (at == std::string::npos || sscanf(line.c_str() + at, "Time:(%lld.%6lld)", &s, &us) != 2)
    return -1;
  return s * 1000000 + us;
}

std::vector<std::string> FrameLines(const std::string &out) {
  std::vector<std::string> lines;
  for (const std::string &line : Lines(out))
    if (line.rfind("RX", 0) == 0 || line.rfind("TX", 0) == 0)
      lines.push_back(line);
  return lines;
}

// qzsim's remote node on both channels, and frames of the program's own:
// the console takes them in bursts, late and early, as it does.
TEST(OneClock, TheScreenAndTheLogGiveEachFrameTheSameTime) {
  std::string dir = Folder("one_clock_qzsim");
  std::string log = dir + "/bus.log";
  Ran r = RunToEnd(Command({"--batch=1", "--time=a", "--log=" + log, "--send=0:123#01@1ms"},
                           QzsimArgs(2, "1111")),
                   {NO_REGISTRY, "QZSIM_TRAFFIC=500"});
  ASSERT_EQ(r.status.exitCode, 0) << r.out << r.err;
  std::vector<std::string> screen = FrameLines(r.out);
  std::vector<LogLine> logged = ReadLog(log);
  ASSERT_GT(screen.size(), 500u) << r.out;
  ASSERT_EQ(screen.size(), logged.size());
  size_t differ = 0;
  for (size_t i = 0; i < screen.size(); ++i)
    if (ScreenTime(screen[i]) != logged[i].us && differ++ < 3)
      ADD_FAILURE() << screen[i] << "\n  logged (" << logged[i].us << ") " << logged[i].frame;
  EXPECT_EQ(differ, 0u) << "of " << screen.size() << " frames";
}

// The same objects from the scripted driver, taken by the program and by the
// C library on a wall clock that stands still (the same for both): each
// object's time on the screen, in the log and in its event is the same, and
// is the driver's stamp from the zero the first stamped object fixes.
TEST(OneClock, TheProgramAndTheCLibraryGiveEachObjectTheSameTime) {
  const int64_t wall = 1797000000123456;
  auto hex = [](auto build) {
    ObjectBuffer o{};
    build(o);
    return Hex(o);
  };
  auto frame = [&](uint8_t oid, uint8_t ch, uint32_t id, bool stamped, uint32_t stamp) {
    return hex([&](uint8_t *o) {
      CanFrame f{id, false, false, 1, {uint8_t(id)}};
      BuildFrameObject(o, oid, ch, &f, stamped, stamp);
    });
  };
  // Channel 1 counts in 10 us, channel 0 in 100 us. The status event fixes
  // the zero 3 s before the clock; the last frame lies 10 s after it.
  std::string items =
      hex([](uint8_t *o) { BuildChipStatus(o, 0, 0x00, 0, true, 30000); }) + " " +
      frame(OID_CANL2_RX_FRAME, 0, 0x100, true, 30001) + " " +
      frame(OID_CANL2_RX_FRAME, 1, 0x101, true, 300020) + " " +
      hex([](uint8_t *o) { BuildReceiverOverflow(o, 1); }) + " " +
      frame(OID_CANL2_TX_CONFIRM, 0, 0x102, true, 30003) + " " +
      frame(OID_CANL2_RX_FRAME, 1, 0x102, true, 300031) + " " +
      frame(OID_CANL2_RX_FRAME, 0, 0x103, false, 0) + " " +
      frame(OID_CANL2_RX_FRAME, 0, 0x104, true, 130000);
  ScriptedRun run = PrepareScriptedRun(
      Folder("one_clock_scripted"),
      "match 0c030401 answer 060305010a00\nmatch 04030801 answer " + items + "\n");
  std::vector<std::string> env = ScriptedEnv(run);
  env.push_back("LD_PRELOAD=" FIXED_WALL_CLOCK);
  env.push_back("ZORUDA2_TEST_WALL_US=" + std::to_string(wall));
  const char *asan = getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");

  // Channel, kind (ZR_FRAME, ZR_CONFIRM, ZR_STATUS, ZR_OVERFLOW) and id: the
  // object's time.
  const std::map<std::string, int64_t> want = {
      {"0 3 4", wall},          {"0 1 100", wall + 100}, {"1 1 101", wall + 200},
      {"1 4 4", wall + 200},    {"0 2 102", wall + 300}, {"1 1 102", wall + 310},
      {"0 1 103", wall + 300},  {"0 1 104", wall + 10000000}};

  std::string log = TEST_WORK_DIR "/log/one_clock_scripted/run.log";
  Ran program =
      RunToEnd(Command({"--batch=1", "--time=a", "--log=" + log, "--log-errors"},
                       {"scripted", "0", "2", "255", "00", "14", "fa", "1011", "255", "00", "14",
                        "fa", "1011"}),
               env);
  ASSERT_EQ(program.status.exitCode, 0) << program.out << program.err;
  std::map<std::string, int64_t> screen, logged;
  for (const std::string &line : FrameLines(program.out)) {
    char key[32];
    snprintf(key, sizeof key, "%c %d %X", line[2], line[0] == 'T' ? 2 : 1,
             unsigned(std::stoul(line.substr(line.find("=0x") + 3, 8), nullptr, 16)));
    screen[key] = ScreenTime(line);
  }
  for (const LogLine &line : ReadLog(log)) {
    unsigned id = unsigned(std::stoul(line.frame.substr(0, line.frame.find('#')), nullptr, 16));
    char key[32];
    if (id & 0x20000000u) // a status event, or an overflow: "20000004#0001..."
      snprintf(key, sizeof key, "%c %d 4", line.name.back(),
               line.frame.compare(8, 5, "#0001") == 0 ? 4 : 3);
    else // a log line is the same for a frame received and one confirmed
      snprintf(key, sizeof key, "%c %d %X", line.name.back(),
               screen.count(std::string(1, line.name.back()) + " 2 " + line.frame.substr(0, 3))
                   ? 2
                   : 1,
               id);
    logged[key] = line.us;
  }

  Process probe({EVENT_TIMES, ZORUDA2_TEST_DRIVER_DIR "/scripted.so"}, Input::Null, env);
  ASSERT_TRUE(probe.Start());
  ASSERT_EQ(probe.Wait().exitCode, 0) << probe.Output() << probe.Errors();
  std::map<std::string, int64_t> events;
  for (const std::string &line : Lines(probe.Output())) {
    unsigned ch, kind, id;
    long long s, us;
    ASSERT_EQ(sscanf(line.c_str(), "%u %u %X %lld.%6lld", &ch, &kind, &id, &s, &us), 5) << line;
    char key[32];
    snprintf(key, sizeof key, "%u %u %X", ch, kind, kind >= 3 ? 4u : id);
    events[key] = s * 1000000 + us;
  }

  for (const auto &[key, us] : want) {
    SCOPED_TRACE(key);
    EXPECT_EQ(events[key], us) << "the C library";
    if (key[2] == '1' || key[2] == '2') { // frames and confirmations: the screen's lines
      EXPECT_EQ(screen[key], us) << "the screen\n" << program.out;
    }
    EXPECT_EQ(logged[key], us) << "the log";
  }
  EXPECT_EQ(events.size(), want.size()) << probe.Output();
}

} // namespace
