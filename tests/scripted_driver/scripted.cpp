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
// Script: one rule per line, '#' starts a comment. A rule is a selector
// followed by actions.
//
//   Selectors
//     write N       the N-th object written since the library was loaded
//                   (counting from 1)
//     match HEX     every written object that begins with these bytes; byte 0
//                   is LEN, "??" matches any byte
//     load          objects waiting from the moment the library is loaded
//                   (only "answer" applies; no event is signalled for them)
//     signal every MS   no selector: from the registration of an event until
//                   the close request is written, a thread of the driver
//                   signals the handle the program passed (not the driver's
//                   own hold) every MS milliseconds, and once more when the
//                   close request is written. A handle that is no longer an
//                   event then is reported on standard error
//                   ("scripted: signal: ...").
//   Actions
//     status N      the write returns N
//     answer ITEM.. queue these items instead of the default answer
//     none          queue nothing: the request is never answered
//     nosignal      queue without signalling the event
//     delay MS      the write returns MS milliseconds later (other calls go
//                   on meanwhile)
//   Items
//     HEX           one object with exactly these bytes (LEN is not checked,
//                   so LEN 0 or texts without terminator are possible). Inside
//                   it, "LL" stands for the item's own length and "text" (in
//                   double quotes) for the characters of the text, without a
//                   terminator: LL0003"no board"00 is an open answer.
//     HEX*N         the same object N times
//     !N            a read that returns status N instead of an object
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

namespace {

struct Item {
  std::vector<uint8_t> bytes;
  bool readStatus = false;  // a read that returns status instead of an object
  uint32_t status = 0;
};

struct Rule {
  enum Kind { WRITE, MATCH, LOAD, SIGNAL } kind = MATCH;
  unsigned writeNumber = 0;
  unsigned signalMs = 0;
  std::vector<int> prefix;  // -1 matches any byte
  bool hasStatus = false;
  uint32_t status = 0;
  bool replacesAnswer = false;  // "answer" or "none"
  std::vector<Item> items;
  bool noSignal = false;
  unsigned delayMs = 0;
  int line = 0;
};

[[noreturn]] void ScriptError(int line, const std::string &what) {
  std::fprintf(stderr, "scripted: script line %d: %s\n", line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> Tokens(const std::string &line, int lineNumber) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  bool inToken = false;
  for (char c : line) {
    if (quoted) {
      current += c;
      if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '#')
      break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (inToken)
        tokens.push_back(current);
      current.clear();
      inToken = false;
      continue;
    }
    inToken = true;
    current += c;
    if (c == '"')
      quoted = true;
  }
  if (quoted)
    ScriptError(lineNumber, "unterminated text");
  if (inToken)
    tokens.push_back(current);
  return tokens;
}

unsigned Number(const std::string &token, int line) {
  char *end = nullptr;
  unsigned long v = std::strtoul(token.c_str(), &end, 0);
  if (token.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(token[0])))
    ScriptError(line, "'" + token + "' is not a number");
  return unsigned(v);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool IsAction(const std::string &token) {
  return token == "status" || token == "answer" || token == "none" || token == "nosignal" ||
         token == "delay";
}

// Hex pairs, "??" (when wildcards are allowed: -1), "LL" (-2) and quoted texts.
std::vector<int> HexBytes(const std::string &token, bool wildcards, int line) {
  std::vector<int> out;
  for (size_t i = 0; i < token.size();) {
    if (token[i] == '"') {
      size_t close = token.find('"', i + 1);
      for (size_t k = i + 1; k < close; ++k)
        out.push_back(static_cast<unsigned char>(token[k]));
      i = close + 1;
      continue;
    }
    if (i + 1 >= token.size())
      ScriptError(line, "odd number of hex digits in '" + token + "'");
    std::string pair = token.substr(i, 2);
    if (pair == "??" && wildcards) {
      out.push_back(-1);
    } else if (pair == "LL" && !wildcards) {
      out.push_back(-2);
    } else {
      int hi = HexDigit(pair[0]), lo = HexDigit(pair[1]);
      if (hi < 0 || lo < 0)
        ScriptError(line, "'" + pair + "' is not a hex byte in '" + token + "'");
      out.push_back(hi * 16 + lo);
    }
    i += 2;
  }
  return out;
}

std::vector<Item> ParseItem(const std::string &token, int line) {
  Item item;
  if (token[0] == '!') {
    item.readStatus = true;
    item.status = Number(token.substr(1), line);
    return {item};
  }
  std::string object = token;
  unsigned count = 1;
  size_t star = token.rfind('*');
  if (star != std::string::npos && token.find('"', star) == std::string::npos) {
    object = token.substr(0, star);
    count = Number(token.substr(star + 1), line);
  }
  std::vector<int> bytes = HexBytes(object, false, line);
  if (bytes.size() > 255)
    ScriptError(line, "an object is at most 255 bytes");
  for (int b : bytes)
    item.bytes.push_back(uint8_t(b == -2 ? int(bytes.size()) : b));
  return std::vector<Item>(count, item);
}

std::vector<Rule> ParseScript(const char *path) {
  std::vector<Rule> rules;
  if (path == nullptr || *path == '\0')
    return rules;
  std::ifstream in(path);
  if (!in)
    ScriptError(0, std::string("cannot read ") + path);
  std::string text;
  int lineNumber = 0;
  while (std::getline(in, text)) {
    ++lineNumber;
    std::vector<std::string> t = Tokens(text, lineNumber);
    if (t.empty())
      continue;
    Rule rule;
    rule.line = lineNumber;
    size_t i = 0;
    if (t[0] == "write" && t.size() > 1) {
      rule.kind = Rule::WRITE;
      rule.writeNumber = Number(t[1], lineNumber);
      i = 2;
    } else if (t[0] == "match" && t.size() > 1) {
      rule.kind = Rule::MATCH;
      rule.prefix = HexBytes(t[1], true, lineNumber);
      i = 2;
    } else if (t[0] == "load") {
      rule.kind = Rule::LOAD;
      i = 1;
    } else if (t[0] == "signal" && t.size() == 3 && t[1] == "every") {
      rule.kind = Rule::SIGNAL;
      rule.signalMs = Number(t[2], lineNumber);
      i = 3;
    } else {
      ScriptError(lineNumber, "expected 'write N', 'match HEX' or 'load'");
    }
    while (i < t.size()) {
      const std::string &action = t[i++];
      if (action == "status" && i < t.size()) {
        rule.hasStatus = true;
        rule.status = Number(t[i++], lineNumber);
      } else if (action == "none") {
        rule.replacesAnswer = true;
      } else if (action == "nosignal") {
        rule.noSignal = true;
      } else if (action == "delay" && i < t.size()) {
        rule.delayMs = Number(t[i++], lineNumber);
      } else if (action == "answer") {
        rule.replacesAnswer = true;
        while (i < t.size() && !IsAction(t[i])) {
          std::vector<Item> items = ParseItem(t[i++], lineNumber);
          rule.items.insert(rule.items.end(), items.begin(), items.end());
        }
      } else {
        ScriptError(lineNumber, "unknown action '" + action + "'");
      }
    }
    rules.push_back(rule);
  }
  return rules;
}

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

