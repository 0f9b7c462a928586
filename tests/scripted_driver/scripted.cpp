// scripted.so: a driver library whose behaviour a test scripts, for the paths
// a well-behaved interface never takes.
//
// Environment, read when the library is loaded:
//   SCRIPTED_DRIVER_SCRIPT  the script file (unset: no rules, defaults only)
//   SCRIPTED_DRIVER_RECORD  a file to which every written object is appended,
//                           one line per object: its LEN bytes as lower-case
//                           hex pairs separated by blanks ("03 00 04")
//
// Without a matching rule the driver plays a well-behaved interface:
//   open 0/2          -> 04 00 03 00 (open, empty text)
//   0/6               -> an InterfaceInfo
//   2/2               -> a DeviceInfo whose FirmwareCode is that of the last open
//   3/2 channel 0, 1  -> a ChannelInfo; other channels -> a GeneralError
//   3/4               -> set-up answer, resolution 100 us
//   3/28              -> transmit-FIFO-size answer, size 16
//   anything else     -> nothing
// and every write returns status 0. Objects are never validated.
//
// Script: one rule per line (grammar in scripted_script.h): a selector
// (a write's number, a prefix of the object, the load, a signal period) and
// the actions (status, answer items, none, nosignal, delay).
//
// All rules that match a write apply, in file order: the status is the last
// one given (0 if none); the items are those of every "answer" together; if
// no matching rule says "answer" or "none", the default answer is queued when
// the status is 0 and nothing otherwise.
//
// The event registered with QZSETEVENT (an eventfd; another handle gets
// status 3) is signalled once each time queued items turn an empty queue into
// a non-empty one, so a burst of items queued by one write arrives on one
// signal. A close request (0/4) forgets the event. A script that cannot be read or parsed ends the process
// with a message on standard error.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>
#include <condition_variable>

#include "protocol/objects.h"
#include "interfaces/driver_api.h"
#include "tests/scripted_driver/scripted_script.h"

namespace {

using namespace scripted;


// An item holding the object the codec built in obj.
Item Built(const uint8_t *obj) {
  Item item;
  item.bytes.assign(obj, obj + obj[OBJ_LEN]);
  return item;
}

class ScriptedDriver {
public:
  ScriptedDriver() {
    rules_ = ParseScript(std::getenv("SCRIPTED_DRIVER_SCRIPT"));
    if (const char *record = std::getenv("SCRIPTED_DRIVER_RECORD"))
      recordPath_ = record;
    for (const Rule &rule : rules_) {
      if (rule.kind == Rule::LOAD)
        queue_.insert(queue_.end(), rule.items.begin(), rule.items.end());
      if (rule.kind == Rule::SIGNAL)
        signalMs_ = std::max(1u, rule.signalMs);
    }
  }
  ~ScriptedDriver() {
    StopSignalling();
    ForgetEvent();
  }

  uint32_t SetEvent(intptr_t handle) {
    std::lock_guard<std::mutex> lock(mu_);
    if (handle == handle_ && event_ != NO_DRIVER_EVENT)
      return QZ_OK;
    DriverEvent event = DriverEventHold(handle);
    if (event == NO_DRIVER_EVENT)
      return QZERR_SET_EVENT;
    ForgetEvent();
    event_ = event;
    handle_ = handle;
    if (signalMs_ != 0)
      StartSignalling(handle);
    return QZ_OK;
  }

  uint32_t Write(const uint8_t *object) {
    if (object == nullptr)
      return QZERR_ILLEGALOBJECT;
    unsigned delayMs = 0;
    uint32_t status = WriteLocked(object, &delayMs);
    if (delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    return status;
  }

  uint32_t WriteLocked(const uint8_t *object, unsigned *delayMs) {
    std::lock_guard<std::mutex> lock(mu_);
    unsigned number = ++writes_;
    size_t len = object[0];
    Record(object, len);

    uint32_t status = 0;
    bool replaced = false;
    bool noSignal = false;
    std::vector<Item> items;
    for (const Rule &rule : rules_) {
      if (!Matches(rule, number, object, len))
        continue;
      if (rule.hasStatus)
        status = rule.status;
      if (rule.replacesAnswer)
        replaced = true;
      noSignal = noSignal || rule.noSignal;
      *delayMs = std::max(*delayMs, rule.delayMs);
      items.insert(items.end(), rule.items.begin(), rule.items.end());
    }
    if (!replaced && status == 0)
      items = DefaultAnswer(object, len);
    if (len >= 3 && object[OBJ_GID] == GID_DRIVER && object[OBJ_OID] == OID_DRIVER_CLOSE) {
      StopSignalling();
      ForgetEvent();
    }

    bool wasEmpty = queue_.empty();
    queue_.insert(queue_.end(), items.begin(), items.end());
    if (wasEmpty && !queue_.empty() && !noSignal)
      DriverEventSignal(event_);
    return status;
  }

  uint32_t Read(uint8_t *buffer) {
    if (buffer == nullptr)
      return QZERR_ILLEGALOBJECT;
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty())
      return QZERR_RD_NO_OBJ_AVAILABLE;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.readStatus)
      return item.status;
    std::memcpy(buffer, item.bytes.data(), item.bytes.size());
    return 0;
  }

private:
  static bool Matches(const Rule &rule, unsigned number, const uint8_t *object, size_t len) {
    if (rule.kind == Rule::WRITE)
      return rule.writeNumber == number;
    if (rule.kind != Rule::MATCH || rule.prefix.size() > std::max<size_t>(len, 1))
      return false;
    for (size_t i = 0; i < rule.prefix.size(); ++i)
      if (rule.prefix[i] >= 0 && rule.prefix[i] != object[i])
        return false;
    return true;
  }

  std::vector<Item> DefaultAnswer(const uint8_t *o, size_t len) {
    if (len < 3)
      return {};
    uint8_t gid = o[OBJ_GID], oid = o[OBJ_OID], channel = len > 3 ? o[CH_CHANNEL] : 0;
    ObjectBuffer b;
    if (gid == GID_DRIVER && oid == OID_DRIVER_OPEN) {
      if (len >= OPEN_SECOND_TEXT) {
        const char *code = reinterpret_cast<const char *>(o + OPEN_FIRMWARE_CODE);
        firmware_.assign(code, strnlen(code, OPEN_FIRMWARE_CODE_WIDTH));
      }
      BuildOpenAnswer(b, "");
    } else if (gid == GID_DRIVER && oid == OID_DRIVER_INTERFACE_INFO_REQ) {
      BuildInterfaceInfo(b, 1, 0, 0, "SCRIPTED", "script", "scripted test interface");
    } else if (gid == GID_GLOB && oid == OID_GLOB_DEVICE_INFO_REQ) {
      BuildDeviceInfo(b, firmware_.c_str(), "SCRIPT", "0.1", "scripted firmware");
    } else if (gid == GID_CANL2 && oid == OID_CANL2_CHANNEL_INFO_REQ) {
      if (channel > 1)
        BuildGeneralError(b, ("no channel " + std::to_string(channel)).c_str());
      else
        BuildChannelInfo(b, channel, 1, 0xFA, 16000);  // SJA1000 at 16 MHz
    } else if (gid == GID_CANL2 && oid == OID_CANL2_SETUP) {
      BuildSetupAnswer(b, channel, 100);
    } else if (gid == GID_CANL2 && oid == OID_CANL2_TX_FIFO_SIZE) {
      BuildTxFifoSizeAnswer(b, channel, 16);
    } else {
      return {};
    }
    return {Built(b)};
  }

  void Record(const uint8_t *object, size_t len) {
    if (recordPath_.empty())
      return;
    std::string line;
    char hex[4];
    for (size_t i = 0; i < len; ++i) {
      std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", object[i]);
      line += hex;
    }
    line += '\n';
    if (FILE *f = std::fopen(recordPath_.c_str(), "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }

  // "signal every": signals the program's own handle until the close request,
  // as a driver may. Each signal takes a fresh hold on the handle, so a handle
  // that the program has closed, or that now names another file, shows.
  void StartSignalling(intptr_t handle) {
    StopSignalling();
    signalStop_ = false;
    signalThread_ = std::thread([this, handle] {
      std::unique_lock<std::mutex> lock(signalMu_);
      for (;;) {
        SignalProgram(handle);
        if (signalStop_)
          return; // the last signal comes as the close request is written
        signalCv_.wait_for(lock, std::chrono::milliseconds(signalMs_));
      }
    });
  }

  void StopSignalling() {
    if (!signalThread_.joinable())
      return;
    {
      std::lock_guard<std::mutex> lock(signalMu_);
      signalStop_ = true;
    }
    signalCv_.notify_all();
    signalThread_.join();
  }

  static void SignalProgram(intptr_t handle) {
    DriverEvent event = DriverEventHold(handle);
    if (event == NO_DRIVER_EVENT) {
      std::fprintf(stderr, "scripted: signal: handle %ld is no longer an event\n",
                   static_cast<long>(handle));
      return;
    }
    DriverEventSignal(event);
    DriverEventRelease(event);
  }

  void ForgetEvent() {
    DriverEventRelease(event_);
    event_ = NO_DRIVER_EVENT;
    handle_ = NO_DRIVER_EVENT;
  }

  std::mutex mu_;
  std::vector<Rule> rules_;
  std::string recordPath_;
  std::deque<Item> queue_;
  unsigned writes_ = 0;
  std::string firmware_ = "CL21";
  intptr_t handle_ = NO_DRIVER_EVENT;  // the event as the program registered it
  DriverEvent event_ = NO_DRIVER_EVENT;
  unsigned signalMs_ = 0; // "signal every"; 0: off
  std::thread signalThread_;
  std::mutex signalMu_;
  std::condition_variable signalCv_;
  bool signalStop_ = false;
};

ScriptedDriver *g_driver = nullptr;

__attribute__((constructor)) void Load() { g_driver = new ScriptedDriver(); }
__attribute__((destructor)) void Unload() {
  delete g_driver;
  g_driver = nullptr;
}

}  // namespace

QZ_ENTRY_CDECL(uint32_t) QZSETEVENT(intptr_t event) { return g_driver->SetEvent(event); }

QZ_ENTRY_CDECL(uint32_t) QZWROBJECT(const uint8_t *object) { return g_driver->Write(object); }

QZ_ENTRY_CDECL(uint32_t) QZRDOBJECT(uint8_t *buffer) { return g_driver->Read(buffer); }

