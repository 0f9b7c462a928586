// qzsim used as the program uses it: a reader thread on the event while the
// main thread writes, and the library loaded and unloaded run after run.
#include "qzsim_fixture.h"

#include <atomic>
#include <thread>

#include "tests/support/proc_count.h"

using namespace qzsim_test;

namespace {

// The reader thread of the program, reduced: wait for the event, register it
// again, read until nothing is waiting.
class Reader {
public:
  Reader(uint32_t (*setEvent)(intptr_t), uint32_t (*read)(uint8_t *), int event)
      : setEvent_(setEvent), read_(read), event_(event), thread_([this] { Run(); }) {}
  ~Reader() {
    stop_ = true;
    eventfd_write(event_, 1);
    thread_.join();
  }
  unsigned Count(uint8_t gid, uint8_t oid, uint8_t channel) const {
    return counts_[gid & 3][oid][channel & 1].load();
  }
  unsigned Errors() const { return errors_.load(); }

private:
  void Run() {
    uint8_t buffer[256];
    while (!stop_) {
      pollfd p{event_, POLLIN, 0};
      if (poll(&p, 1, 2000) > 0) {
        eventfd_t value;
        eventfd_read(event_, &value);
      }
      setEvent_(event_);
      uint32_t status = 1;
      while (!stop_ && (status = read_(buffer)) == 0)
        ++counts_[buffer[1] & 3][buffer[2]][buffer[3] & 1];
      if (!stop_ && status != 1)
        ++errors_;
    }
  }
  uint32_t (*setEvent_)(intptr_t);
  uint32_t (*read_)(uint8_t *);
  int event_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> counts_[4][256][2];  // zero from C++20 on
  std::atomic<unsigned> errors_{0};
  std::thread thread_;
};

TEST_F(Qzsim, ReaderThreadReadsWhileTheMainThreadWrites) {
  setenv("QZSIM_TRAFFIC", "3000,0x7f0", 1);
  Open();
  const unsigned frames = 1500, queries = 30;
  {
    Reader reader(setEvent_, read_, event_);
    ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TX_CONFIRMATION | ERROR_INDICATION)), 0u);
    ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TIME_STAMPS)), 0u);
    unsigned sent = 0, asked = 0;
    while (sent < frames) {
      uint32_t status = Write(TransmitRequest(0, 0x02, StandardId(0x10), {uint8_t(sent), 0x11}));
      if (status == 0) {
        ++sent;
        if (sent % (frames / queries) == 0) {
          ASSERT_EQ(Write(ChannelRequest(CHANNEL_INFO, 1)), 0u);
          ++asked;
        }
      } else {
        ASSERT_EQ(status, 2u);
        std::this_thread::yield();
      }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reader.Count(3, 21, 0) < frames || reader.Count(3, 27, 1) < frames ||
            reader.Count(3, 3, 1) < asked) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reader.Count(3, 21, 0), frames) << "confirmations";
    EXPECT_GE(reader.Count(3, 27, 1), frames) << "channel 0's frames and the node's";
    EXPECT_EQ(reader.Count(3, 3, 1), asked);
    EXPECT_EQ(reader.Count(3, 13, 0), 1u) << "bus on";
    EXPECT_EQ(reader.Count(3, 19, 0) + reader.Count(3, 19, 1), 0u) << "the reader kept up";
    EXPECT_EQ(reader.Errors(), 0u);
  }
}

TEST_F(Qzsim, CloseWhileTheReaderReads) {
  setenv("QZSIM_TRAFFIC", "full", 1);
  Open();
  Reader reader(setEvent_, read_, event_);
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reader.Count(3, 25, 0) < 1000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(Write(CloseRequest()), 0u);
  unsigned after = reader.Count(3, 25, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(reader.Count(3, 25, 0), after) << "nothing arrives after the close";
  uint8_t buffer[256];
  EXPECT_EQ(read_(buffer), 1u);
}


// Run after run the library is loaded, opened, busy, and unloaded with or
// without a close request; it must leave no thread, descriptor or mapping.
TEST(QzsimLifecycle, RepeatedLoadAndUnloadLeavesNothingBehind) {
  setenv("QZSIM_TRAFFIC", "full", 1);
  int fdsBefore = 0, threadsBefore = 0;
  // The first run also brings up what stays for the process (a sanitizer's
  // own thread, for one); counting starts after it.
  for (int run = -1; run < 100; ++run) {
    if (run == 0) {
      fdsBefore = SampleProcess().fds;
      threadsBefore = SampleProcess().threads;
    }
    SCOPED_TRACE("run " + std::to_string(run));
    void *lib = dlopen(QZSIM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto setEvent = reinterpret_cast<uint32_t (*)(intptr_t)>(dlsym(lib, "QZSETEVENT"));
    auto write = reinterpret_cast<uint32_t (*)(const uint8_t *)>(dlsym(lib, "QZWROBJECT"));
    auto read = reinterpret_cast<uint32_t (*)(uint8_t *)>(dlsym(lib, "QZRDOBJECT"));
    int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_EQ(setEvent(event), 0u);
    Bytes open = OpenRequest();
    open.resize(256);
    ASSERT_EQ(write(open.data()), 0u);
    for (uint8_t channel : {0, 1}) {
      Bytes setup = SetupRequest(channel, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TX_CONFIRMATION);
      setup.resize(256);
      ASSERT_EQ(write(setup.data()), 0u);
      Bytes tx = TransmitRequest(channel, 0x01, StandardId(1), {1});
      tx.resize(256);
      ASSERT_EQ(write(tx.data()), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    uint8_t buffer[256];
    ASSERT_EQ(read(buffer), 0u) << "the open answer";
    if (run % 2 == 0) {
      Bytes close = CloseRequest();
      ASSERT_EQ(write(close.data()), 0u);
    }
    close(event);  // before the unload, as the program's reader does
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(QZSIM_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "really unloaded";
  }
  EXPECT_EQ(SampleProcess().fds, fdsBefore);
  EXPECT_EQ(SampleProcess().threads, threadsBefore);
  unsetenv("QZSIM_TRAFFIC");
}

}  // namespace
