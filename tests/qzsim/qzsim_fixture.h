// Loads qzsim.so through its three entry points, as the program does, and
// builds requests byte by byte.
#pragma once

#include <gtest/gtest.h>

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

namespace qzsim_test {

using Bytes = std::vector<uint8_t>;

// Requests.
inline Bytes OpenRequest(uint8_t board = 0, const std::string &firmware = "CL21") {
  Bytes b(27, 0);
  b[0] = 27;
  b[2] = 2;
  b[3] = board;
  for (size_t i = 0; i < firmware.size() && i < 9; ++i)
    b[4 + i] = uint8_t(firmware[i]);
  return b;
}
inline Bytes CloseRequest() { return {3, 0, 4}; }
inline Bytes InterfaceInfoRequest() { return {3, 0, 6}; }
inline Bytes DeviceInfoRequest() { return {3, 2, 2}; }
inline Bytes ChannelRequest(uint8_t oid, uint8_t channel) { return {4, 3, oid, channel}; }
constexpr uint8_t CHANNEL_INFO = 2, BUS_ON = 8, BUS_OFF = 10, FIFO_SIZE = 28;
inline Bytes SetupRequest(uint8_t channel, uint8_t btr0, uint8_t btr1, uint8_t modes,
                          uint16_t resolution = 100, uint8_t speedCode = 255) {
  return {12, 3, 4, channel, speedCode, btr0, btr1, 0xFA, modes, 0,
          uint8_t(resolution), uint8_t(resolution >> 8)};
}
// Special modes.
constexpr uint8_t ERROR_INDICATION = 1, AUTO_BUS_ON = 2, TX_CONFIRMATION = 4, TIME_STAMPS = 8;
// Bit rates at the 16 MHz controller clock.
constexpr uint8_t BTR0_1M = 0x00, BTR1_1M = 0x14;
constexpr uint8_t BTR0_500K = 0x00, BTR1_500K = 0x1C;

// Identifier bytes 6-9 of a frame object.
inline Bytes StandardId(uint32_t id) { return {uint8_t(id >> 3), uint8_t(id << 5), 0, 0}; }
inline Bytes ExtendedId(uint32_t id) {
  uint32_t v = id << 3;
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes TransmitRequest(uint8_t channel, uint8_t info, const Bytes &id, const Bytes &data) {
  Bytes b(18, 0);
  b[0] = 18;
  b[1] = 3;
  b[2] = 20;
  b[3] = channel;
  b[5] = info;
  for (size_t i = 0; i < 4; ++i)
    b[6 + i] = id[i];
  for (size_t i = 0; i < data.size() && i < 8; ++i)
    b[10 + i] = data[i];
  return b;
}

inline uint32_t U32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
inline bool Is(const Bytes &b, uint8_t gid, uint8_t oid) {
  return b.size() >= 3 && b[1] == gid && b[2] == oid;
}
inline bool IsFor(const Bytes &b, uint8_t oid, uint8_t channel) {
  return Is(b, 3, oid) && b.size() > 3 && b[3] == channel;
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
