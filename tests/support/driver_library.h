// A driver library loaded by a test through its three entry points, as the
// program loads it (dlopen, QZSETEVENT/QZWROBJECT/QZRDOBJECT, an eventfd as
// the event), and requests built by the object codec. The fixture of the
// tests of qzsim, socketcan, the scripted driver and the contract that every
// driver library keeps.
//
//   class MyDriver : public zoruda2_test::DriverLibraryTest {
//     void SetUp() override { LoadDriver(PATH); RegisterEvent(); }
//   };
//   EXPECT_EQ(Write(OpenRequest()), QZ_OK);
//   std::vector<Bytes> answers = ReadAll();
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "protocol/objects.h"

namespace zoruda2_test {

using Bytes = std::vector<uint8_t>;

// ---- requests, built by the codec ----

inline Bytes Object(const uint8_t *obj) { return Bytes(obj, obj + obj[OBJ_LEN]); }
inline Bytes OpenRequest(uint8_t board = 0, const std::string &firmware = "CL21") {
  ObjectBuffer b;
  BuildOpenRequest(b, board, firmware.c_str(), nullptr);
  return Object(b);
}
inline Bytes CloseRequest() {
  ObjectBuffer b;
  BuildCloseRequest(b);
  return Object(b);
}
inline Bytes InterfaceInfoRequest() {
  ObjectBuffer b;
  BuildInterfaceInfoRequest(b);
  return Object(b);
}
inline Bytes DeviceInfoRequest() {
  ObjectBuffer b;
  BuildDeviceInfoRequest(b);
  return Object(b);
}
constexpr uint8_t CHANNEL_INFO = OID_CANL2_CHANNEL_INFO_REQ, BUS_ON = OID_CANL2_BUS_ON,
                  BUS_OFF = OID_CANL2_BUS_OFF, FIFO_SIZE = OID_CANL2_TX_FIFO_SIZE;
// One of the four channel requests, by its OID.
inline Bytes ChannelRequest(uint8_t oid, uint8_t channel) {
  ObjectBuffer b;
  switch (oid) {
  case CHANNEL_INFO: BuildChannelInfoRequest(b, channel); break;
  case BUS_ON: BuildBusOnRequest(b, channel); break;
  case BUS_OFF: BuildBusOffRequest(b, channel); break;
  default: BuildTxFifoSizeRequest(b, channel); break;
  }
  return Object(b);
}
// A set-up request; the program always asks for a time-stamp resolution of
// 100 us, a test may ask for another.
inline Bytes SetupRequest(uint8_t channel, uint8_t btr0, uint8_t btr1, uint8_t modes,
                          uint16_t resolution = 100, uint8_t speedCode = 255) {
  ObjectBuffer b;
  BuildSetupRequest(b, channel, speedCode, btr0, btr1, 0xFA, modes);
  PutU16(b + SETUP_TS_RES, resolution);
  return Object(b);
}
// Special modes.
constexpr uint8_t ERROR_INDICATION = MODE_ERROR_INDICATION, AUTO_BUS_ON = MODE_AUTO_BUS_ON,
                  TX_CONFIRMATION = MODE_TX_CONFIRMATION, TIME_STAMPS = MODE_TIME_STAMPS;
// Bit rates at the 16 MHz controller clock.
constexpr uint8_t BTR0_1M = 0x00, BTR1_1M = 0x14;
constexpr uint8_t BTR0_500K = 0x00, BTR1_500K = 0x1C;

// Identifier bytes 6-9 of a frame object.
inline Bytes StandardId(uint32_t id) {
  Bytes b(4);
  EncodeCanId(false, id, b.data());
  return b;
}
inline Bytes ExtendedId(uint32_t id) {
  Bytes b(4);
  EncodeCanId(true, id, b.data());
  return b;
}
// A transmit request with exactly this frame information and these
// identifier bytes, also bits that are not the identifier's (which a driver
// must ignore).
inline Bytes TransmitRequest(uint8_t channel, uint8_t info, const Bytes &id, const Bytes &data) {
  ObjectBuffer b;
  BuildTransmitRequest(b, channel, info, id.data(), data.data(), data.size());
  b[FRAME_INFO] = info;
  std::copy(id.begin(), id.end(), b + FRAME_ID);
  return Object(b);
}

// ---- reading objects ----

inline uint32_t U32(const Bytes &b, size_t at) { return GetU32(b.data() + at); }
inline bool Is(const Bytes &b, uint8_t gid, uint8_t oid) {
  return b.size() >= 3 && b[OBJ_GID] == gid && b[OBJ_OID] == oid;
}
inline bool IsFor(const Bytes &b, uint8_t oid, uint8_t channel) {
  return Is(b, GID_CANL2, oid) && b.size() > CH_CHANNEL && b[CH_CHANNEL] == channel;
}
// The text of an object from byte `at` to its terminator or its end.
inline std::string TextAt(const Bytes &b, size_t at) {
  if (at >= b.size())
    return "";
  const char *p = reinterpret_cast<const char *>(b.data() + at);
  return std::string(p, strnlen(p, b.size() - at));
}

// The signals added to an eventfd since the last call (0 when none).
inline uint64_t Signals(int event) {
  eventfd_t value = 0;
  return eventfd_read(event, &value) == 0 ? value : 0;
}

// ---- the fixture ----

class DriverLibraryTest : public ::testing::Test {
protected:
  void TearDown() override {
    UnloadDriver();
    if (event_ >= 0)
      close(event_);
    event_ = -1;
  }

  // Loads the library and binds its entry points; a test goes on only when
  // that worked (ASSERT_NO_FATAL_FAILURE, or the fixture's SetUp).
  void LoadDriver(const std::string &path) {
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    setEvent_ = reinterpret_cast<uint32_t (*)(intptr_t)>(dlsym(lib_, "QZSETEVENT"));
    write_ = reinterpret_cast<uint32_t (*)(const uint8_t *)>(dlsym(lib_, "QZWROBJECT"));
    read_ = reinterpret_cast<uint32_t (*)(uint8_t *)>(dlsym(lib_, "QZRDOBJECT"));
    ASSERT_TRUE(setEvent_ && write_ && read_) << path << ": an entry point is missing";
  }
  void UnloadDriver() {
    if (lib_ != nullptr)
      dlclose(lib_);
    lib_ = nullptr;
    setEvent_ = nullptr;
    write_ = nullptr;
    read_ = nullptr;
  }
  // An eventfd, registered as the program registers its event.
  void RegisterEvent() {
    if (event_ < 0)
      event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(event_, 0);
    ASSERT_EQ(setEvent_(event_), QZ_OK);
  }
  uint64_t Signals() { return Signals(event_); }
  static uint64_t Signals(int event) { return zoruda2_test::Signals(event); }

  // Writes a request from a 256-byte buffer, as the program does.
  uint32_t Write(Bytes object) {
    object.resize(OBJECT_BUFFER_SIZE, 0);
    return write_(object.data());
  }
  // The next object, or an empty one with the read's status in *status.
  Bytes Read(uint32_t *status = nullptr) {
    uint8_t buffer[OBJECT_BUFFER_SIZE] = {};
    uint32_t s = read_(buffer);
    if (status != nullptr)
      *status = s;
    return s == QZ_OK ? Bytes(buffer, buffer + buffer[OBJ_LEN]) : Bytes();
  }
  // Every object waiting now; the read after the last says none waits.
  std::vector<Bytes> ReadAll() {
    std::vector<Bytes> all;
    uint32_t status = QZ_OK;
    for (Bytes b = Read(&status); status == QZ_OK; b = Read(&status))
      all.push_back(b);
    EXPECT_EQ(status, QZERR_RD_NO_OBJ_AVAILABLE);
    return all;
  }
  // Reads objects as the event announces them until done(all read so far)
  // holds. A generous bound only guards against a hang.
  std::vector<Bytes> Collect(const std::function<bool(const std::vector<Bytes> &)> &done,
                             std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::vector<Bytes> all;
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (Bytes &b : ReadAll())
        all.push_back(std::move(b));
      if (done(all))
        return all;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "gave up waiting after " << all.size() << " objects";
        return all;
      }
      pollfd p{event_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0)
        Signals();
    }
  }
  // Collects until `count` objects satisfy `which`.
  std::vector<Bytes> CollectCount(const std::function<bool(const Bytes &)> &which, size_t count) {
    return Collect([&](const std::vector<Bytes> &all) {
      return size_t(std::count_if(all.begin(), all.end(), which)) >= count;
    });
  }

  void *lib_ = nullptr;
  int event_ = -1;
  uint32_t (*setEvent_)(intptr_t) = nullptr;
  uint32_t (*write_)(const uint8_t *) = nullptr;
  uint32_t (*read_)(uint8_t *) = nullptr;
};

} // namespace zoruda2_test
