// Loads qzsim.so through its three entry points, as the program does, and
// builds requests through the object codec.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "protocol/objects.h"

namespace qzsim_test {

using Bytes = std::vector<uint8_t>;

// Requests, built by the codec.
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

inline uint32_t U32(const Bytes &b, size_t at) { return GetU32(b.data() + at); }
inline bool Is(const Bytes &b, uint8_t gid, uint8_t oid) {
  return b.size() >= 3 && b[OBJ_GID] == gid && b[OBJ_OID] == oid;
}
inline bool IsFor(const Bytes &b, uint8_t oid, uint8_t channel) {
  return Is(b, GID_CANL2, oid) && b.size() > CH_CHANNEL && b[CH_CHANNEL] == channel;
}

// The library, loaded for one test, with an eventfd registered.
class Qzsim : public ::testing::Test {
protected:
  void SetUp() override {
    lib_ = dlopen(QZSIM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    setEvent_ = reinterpret_cast<uint32_t (*)(intptr_t)>(dlsym(lib_, "QZSETEVENT"));
    write_ = reinterpret_cast<uint32_t (*)(const uint8_t *)>(dlsym(lib_, "QZWROBJECT"));
    read_ = reinterpret_cast<uint32_t (*)(uint8_t *)>(dlsym(lib_, "QZRDOBJECT"));
    ASSERT_TRUE(setEvent_ && write_ && read_);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(event_, 0);
    ASSERT_EQ(setEvent_(event_), 0u);
  }
  void TearDown() override {
    if (write_)
      write_(CloseRequest().data());
    if (lib_)
      dlclose(lib_);
    if (event_ >= 0)
      close(event_);
    unsetenv("QZSIM_TRAFFIC");
  }

  uint32_t Write(Bytes object) {
    object.resize(256, 0);
    return write_(object.data());
  }
  // Every object waiting now.
  std::vector<Bytes> ReadAll() {
    std::vector<Bytes> all;
    uint8_t buffer[256];
    uint32_t status;
    while ((status = read_(buffer)) == 0)
      all.push_back(Bytes(buffer, buffer + buffer[0]));
    EXPECT_EQ(status, 1u);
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
      if (poll(&p, 1, 100) > 0) {
        eventfd_t value;
        eventfd_read(event_, &value);
      }
    }
  }
  // Collects until `count` objects satisfy `which`.
  std::vector<Bytes> CollectCount(const std::function<bool(const Bytes &)> &which, size_t count) {
    return Collect([&](const std::vector<Bytes> &all) {
      size_t n = 0;
      for (const Bytes &b : all)
        n += which(b) ? 1 : 0;
      return n >= count;
    });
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

  void *lib_ = nullptr;
  int event_ = -1;
  uint32_t (*setEvent_)(intptr_t) = nullptr;
  uint32_t (*write_)(const uint8_t *) = nullptr;
  uint32_t (*read_)(uint8_t *) = nullptr;
};

}  // namespace qzsim_test
