// The C library's tests on the scripted driver: a script per test, the
// record of what was written, objects as the script's hex, and events
// received with a limit that only a fault reaches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/objects.h"
#include "tests/support/program_run.h"

extern "C" {
#include "zoruda2.h"
}

namespace zoruda2_test {

inline std::string HexOf(const uint8_t *object) {
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < object[OBJ_LEN]; ++i) {
    snprintf(two, sizeof two, "%02x", object[i]);
    hex += two;
  }
  return hex;
}

inline std::string FrameHex(uint8_t oid, uint8_t channel, const CanFrame &frame, bool stamped,
                            uint32_t stamp) {
  ObjectBuffer o;
  BuildFrameObject(o, oid, channel, &frame, stamped, stamp);
  return HexOf(o);
}

inline std::string StatusHex(uint8_t channel, uint8_t status, uint8_t chipError, bool stamped,
                             uint32_t stamp) {
  ObjectBuffer o;
  BuildChipStatus(o, channel, status, chipError, stamped, stamp);
  return HexOf(o);
}

inline std::string OverflowHex(uint8_t channel) {
  ObjectBuffer o;
  BuildReceiverOverflow(o, channel);
  return HexOf(o);
}

inline std::string CountedOverflowHex(uint8_t channel, uint32_t lost, bool uncounted) {
  ObjectBuffer o;
  BuildCountedOverflow(o, channel, lost, uncounted);
  return HexOf(o);
}

inline std::string GeneralErrorHex(const char *text) {
  ObjectBuffer o;
  BuildGeneralError(o, text);
  return HexOf(o);
}

// A received frame of the channel whose first four data bytes count.
inline std::string CountedFrameHex(uint8_t channel, uint32_t counter) {
  CanFrame f{0x100u + channel, false, false, 4, {}};
  PutU32(f.data, counter);
  return FrameHex(OID_CANL2_RX_FRAME, channel, f, false, 0);
}

inline uint32_t Counter(const zr_event &e) { return GetU32(e.data); }

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ApiTest : public ::testing::Test {
protected:
  void TearDown() override { zr_close(); }

  // The script of the next load of the driver (every open loads it).
  void Script(const std::string &text) {
    ScriptedRun run = PrepareScriptedRun(TEST_WORK_DIR, text);
    setenv("SCRIPTED_DRIVER_SCRIPT", run.script.c_str(), 1);
    setenv("SCRIPTED_DRIVER_RECORD", run.record.c_str(), 1);
    setenv("ZORUDA2_REGISTRY", TEST_WORK_DIR "/no-registry.reg", 1);
    record_ = run.record;
  }

  // What the driver was given so far, one object a line.
  std::string Record() {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static zr_channel_params Channel(uint8_t modes = 0x0F) {
    return zr_channel_params{1, 255, 0x00, 0x1c, 0xfa, modes};
  }

  static zr_open_params Params(zr_channel_params p, uint8_t ch = 0) {
    zr_open_params o{};
    o.interface = SCRIPTED_DRIVER;
    o.board = 0;
    o.channel[ch] = p;
    return o;
  }

  static int Open(uint8_t ch) {
    zr_open_params o = Params(Channel(), ch);
    return zr_open(&o);
  }

  // Up to count events of the channel; stops once nothing more comes for
  // a few seconds, which happens only when events are missing.
  static std::vector<zr_event> Receive(uint8_t ch, size_t count, uint32_t quietMs = 3000) {
    std::vector<zr_event> got;
    zr_event batch[64];
    while (got.size() < count) {
      unsigned want = static_cast<unsigned>(std::min<size_t>(64, count - got.size()));
      int n = zr_receive(ch, batch, want, quietMs);
      if (n <= 0)
        break;
      got.insert(got.end(), batch, batch + n);
    }
    return got;
  }

private:
  std::string record_;
};

} // namespace zoruda2_test
