// What the log session tests share beside the files: the command lines of
// qzsim and the scripted driver, and a burst of every kind of object.
#pragma once

#include "tests/session/log_files.h"
#include "tests/support/process.h"

namespace log_test {

using namespace zoruda2_test;

const std::vector<std::string> QZSIM_TWO = QzsimArgs(2, "1111", BTR_125K);
const std::vector<std::string> SCRIPTED_TWO = {"scripted", "0",  "2",  "255", "c3",
                                               "49",       "fa", "0000", "255", "c3",
                                               "49",       "fa", "0000"};

// Every kind of object the log takes, and some it does not, in one burst on
// channel 0's bus on. Channel 1's set-up answer gives a resolution of 10 ms.
// Stamped frames come first: 10 and 210 ms after the open on both channels.
struct Burst {
  std::string script;
  std::vector<std::string> logged; // "name frame"
};

inline Burst EveryKind() {
  std::vector<std::string> items = {
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x200, false, false, 1, {0xA0}}, true, 100),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x201, false, false, 1, {0xA1}}, true, 1),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x200, false, false, 1, {0xA2}}, true, 2100),
      FrameHex(OID_CANL2_TX_CONFIRM, 1, {0x201, false, false, 1, {0xA3}}, true, 21),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x1ABCDEF0, true, false, 2, {1, 2}}),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, true, 4, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x12345678, true, true, 0, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x100, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}}),
      FrameHex(OID_CANL2_TX_CONFIRM, 1, {0x7FF, false, false, 0, {}}),
      StatusHex(0, 0x40, 0xAA),
      StatusHex(1, 0xC0, 0x00),
      StatusHex(0, 0x00, 0xD9),
      "04031301", // receiver overflow, channel 1
      FrameHex(OID_CANL2_RX_FRAME, 2, {0x123, false, false, 1, {0x22}}), // no such channel
      "0502ff7800", // GeneralError "x"
  };
  Burst b;
  b.script = "match 0c030401 answer 060305011027\nmatch 04030800 answer";
  for (const std::string &i : items)
    b.script += " " + i;
  b.script += "\n";
  b.logged = {"can0 200#A0",
              "can1 201#A1",
              "can0 200#A2",
              "can1 201#A3",
              "can0 123#DEADBEEF",
              "can1 1ABCDEF0#0102",
              "can0 123#R4",
              "can1 12345678#R",
              "can0 100#0102030405060708",
              "can1 7FF#",
              "can0 2000008C#000C040A00000000",
              "can1 20000044#000C000000000000",
              "can0 200000A8#0000801900000000",
              "can1 20000004#0001000000000000"};
  return b;
}

// A batch run of the scripted driver with the burst, for the given time.
inline Ran RunScripted(const std::string &dir, const std::string &script,
                       std::vector<std::string> options, const char *seconds = "0.6",
                       std::vector<std::string> extraEnv = {}) {
  WriteFile(dir + "/script.txt", script);
  options.insert(options.begin(), std::string("--batch=") + seconds);
  std::vector<std::string> env = {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  Process p(Command(options, SCRIPTED_TWO), Input::Null, env);
  EXPECT_TRUE(p.Start());
  Ran r{p.Wait(), p.Output(), p.Errors()};
  return r;
}

} // namespace log_test
