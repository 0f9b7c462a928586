// Opening and closing the interface, setting channels up: the program's
// start-up and end of a run (console/startup.cpp, its run loop), in the same
// order and through the same binding, reader and queue, with time limits
// where the program waits for the user instead.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/state.h"
#include "driver/binding.h"
#include "driver/exchanges.h"
#include "platform/conventions.h"
#include "platform/diagnostic.h"
#include "platform/file_read.h"
#include "platform/library.h"
#include "receive/queue.h"
#include "receive/reader.h"

std::mutex g_control;

namespace {

// Limits of the waits for the driver's answers.
constexpr uint32_t OPEN_LIMIT_MS = 30000; // a firmware download may take a while
constexpr uint32_t INFO_LIMIT_MS = 5000;
constexpr unsigned DEVICE_INFO_POLLS = 10; // the program's 100 ms polls
constexpr uint32_t SETUP_LIMIT_MS = 2000;
// After a GeneralError the set-up answer has this long to follow it.
constexpr uint32_t SETUP_AFTER_ERROR_MS = 200;
// A release waits this long for the frames in the transmit FIFO to leave.
constexpr uint32_t RELEASE_SEND_LIMIT_MS = 2000;

char g_interface[LIBRARY_PATH_CHARS + 1]; // as the caller named it
uint8_t g_board;
char g_libraryPath[LIBRARY_PATH_CHARS + 1];
char g_interfaceName[OBJECT_BUFFER_SIZE];
uint32_t g_generalBefore; // general errors before the set-up request
uint8_t g_setupChannel;   // the channel whose set-up answer is awaited
uint8_t g_releaseChannel; // the channel whose frames are awaited on the bus

// The folders a bare library name was looked for in before the program's
// own places, for the reason of a failed load.
char g_lookedIn[2 * LIBRARY_PATH_CHARS + 8];

// The notes the binding gave during this thread's zr_open (the loader's
// words), instead of the process's standard error.
thread_local char t_notes[LAST_ERROR_SIZE];

void TakeNote(const char *text) {
  size_t used = strlen(t_notes);
  snprintf(t_notes + used, sizeof t_notes - used, "%s%s", used > 0 ? "; " : "", text);
}

bool HasFolder(const char *path) {
  return strchr(path, '/') != nullptr || strchr(path, '\\') != nullptr;
}

bool FileThere(const char *path) {
  ReadFileHandle file;
  if (ReadFileOpen(path, &file) != READ_FILE_OPENED)
    return false;
  ReadFileClose(file);
  return true;
}

// The library in the folder when it is there, with the system's separator.
bool FoundIn(const char *folder, InterfaceLookup *lookup) {
  char candidate[sizeof lookup->libraryPath];
  size_t n = strlen(folder);
  const char separator[] = {PATH_SEPARATOR, '\0'};
  bool ends = folder[n - 1] == '/' || folder[n - 1] == '\\';
  int written = snprintf(candidate, sizeof candidate, "%s%s%s", folder, ends ? "" : separator,
                         lookup->libraryPath);
  if (written <= 0 || static_cast<size_t>(written) >= sizeof candidate || !FileThere(candidate))
    return false;
  memcpy(lookup->libraryPath, candidate, sizeof candidate);
  return true;
}

// The library's path, with the system's one separator, and the open
// request's firmware code. A bare library name is looked for in the caller's
// folder, then beside this library, then where the program looks
// (platform/library.h).
void Resolve(const zr_open_params *params, InterfaceLookup *lookup) {
  g_lookedIn[0] = '\0';
  if (HasFolder(params->interface)) {
    snprintf(lookup->libraryPath, sizeof lookup->libraryPath, "%s", params->interface);
    strcpy(lookup->firmwareCode, "CL21");
    PathUseSeparator(lookup->libraryPath);
    return;
  }
  ResolveInterface(params->interface, lookup);
  if (HasFolder(lookup->libraryPath)) {
    PathUseSeparator(lookup->libraryPath);
    return;
  }
  char own[LIBRARY_PATH_CHARS + 1];
  const char *folders[] = {params->library_folder,
                           LibraryOwnFolder(own, sizeof own) ? own : nullptr};
  for (const char *folder : folders) {
    if (folder == nullptr || folder[0] == '\0')
      continue;
    if (FoundIn(folder, lookup)) {
      PathUseSeparator(lookup->libraryPath);
      return;
    }
    size_t used = strlen(g_lookedIn);
    snprintf(g_lookedIn + used, sizeof g_lookedIn - used, "%s%s", used > 0 ? ", " : "", folder);
  }
}

// Why the library did not load or bind: the step and its code, the loader's
// words (or the file), and where a bare name was looked for.
void LoadFailed(const char *step, const char *path) {
  if (strncmp(step, "LoadLibrary", 11) != 0)
    FormatLastError("%s: %s%s%s", step, path, t_notes[0] != '\0' ? "; " : "", t_notes);
  else if (HasFolder(path))
    FormatLastError("%s: %s", step, t_notes[0] != '\0' ? t_notes : path);
  else
    FormatLastError("%s: %s (looked for %s in %s%sbeside the program, in ../lib/zoruda2 from "
                    "there, then by the system's search)",
                    step, t_notes[0] != '\0' ? t_notes : path, path, g_lookedIn,
                    g_lookedIn[0] != '\0' ? ", " : "");
}

// The program's end of a run: reader stopped, what it queued dropped, close
// request, library released.
void CloseInterface() {
  StopReader();
  {
    std::lock_guard<std::mutex> lock(g_state.lock);
    while (Take([](const ObjectBuffer) {})) {
    }
    ResetChannels();
  }
  ErrorText text;
  CloseDriver(text);
  ReleaseDriver();
  CloseReceiveEvent();
}

bool OpenInterface(const zr_open_params *params) {
  InterfaceLookup lookup;
  t_notes[0] = '\0';
  DiagnosticTo(TakeNote);
  Resolve(params, &lookup);
  memcpy(g_libraryPath, lookup.libraryPath, sizeof g_libraryPath);
  g_interfaceName[0] = '\0';
  ErrorText text;
  LoadDriver(lookup.libraryPath, text);
  if (!ErrorTextEmpty(text)) {
    ReleaseDriver();
    LoadFailed(text, lookup.libraryPath);
    return false;
  }
  ObjectBuffer answer;
  Answer opened = OpenDriver(params->board, lookup.firmwareCode, "", answer, text, OPEN_LIMIT_MS);
  if (opened == Answer::None && ErrorTextEmpty(text))
    FormatErrorText(text, "DriverOpen: no answer in %u s", OPEN_LIMIT_MS / 1000);
  int64_t openedUs = DriverOpenTakenUs();
  if (ErrorTextEmpty(text) && RequestInterfaceInfo(answer, text, INFO_LIMIT_MS) ==
                                  Answer::Expected)
    snprintf(g_interfaceName, sizeof g_interfaceName, "%.*s",
             static_cast<int>(OBJECT_BUFFER_SIZE - II_LONG_NAME),
             reinterpret_cast<const char *>(answer + II_LONG_NAME));
  if (ErrorTextEmpty(text)) {
    RequestDeviceInfo(text);
    if (ErrorTextEmpty(text))
      PollDriverObject(DEVICE_INFO_POLLS, answer, text);
  }
  if (ErrorTextEmpty(text)) {
    std::lock_guard<std::mutex> lock(g_state.lock);
    ResetChannels();
    FrameClockOpen(&g_state.clock, openedUs);
  }
  if (ErrorTextEmpty(text))
    StartReader(text);
  if (!ErrorTextEmpty(text)) {
    SetLastError(text);
    CloseInterface();
    return false;
  }
  return true;
}

bool SetupAnswered(unsigned) { return g_state.channel[g_setupChannel].setupAnswered; }

bool SetupAnsweredOrError(unsigned) {
  return SetupAnswered(ANSWER_WAITER) || g_state.generalCount != g_generalBefore;
}

// The program's set-up of one channel, then bus on. The channel counts as
// used from the set-up request on, so that what the driver says about it
// reaches its caller.
bool SetUpChannel(uint8_t ch, const zr_channel_params &p) {
  uint8_t request[LEN_SETUP];
  BuildTxFifoSizeRequest(request, ch);
  if (!WriteRequest(request))
    return false;
  std::unique_lock<std::mutex> lock(g_state.lock);
  ChannelState &c = g_state.channel[ch];
  c.used = true;
  c.setupAnswered = false;
  c.handConfirmations = (p.modes & ZR_MODE_TX_CONFIRMATION) != 0;
  c.sent = 0;
  c.confirmed = 0;
  g_setupChannel = ch;
  g_generalBefore = g_state.generalCount;
  lock.unlock();
  // Confirmations always: a release waits for them (see AllSent).
  BuildSetupRequest(request, ch, p.speed_code, p.btr0, p.btr1, p.conf_reg,
                    static_cast<uint8_t>(p.modes | MODE_TX_CONFIRMATION));
  bool written = WriteRequest(request);
  lock.lock();
  bool answered = written && WaitFor(lock, ANSWER_WAITER, SetupAnsweredOrError, SETUP_LIMIT_MS);
  if (answered && !SetupAnswered(ANSWER_WAITER))
    answered = WaitFor(lock, ANSWER_WAITER, SetupAnswered, SETUP_AFTER_ERROR_MS);
  if (written && !answered) {
    // A GeneralError instead of the answer says why (a missing channel).
    if (g_state.generalCount != g_generalBefore)
      SetLastError(g_state.generalText[(g_state.generalCount - 1) % GENERAL_TEXTS]);
    else
      FormatLastError("CanL2Setup: channel %u: no set-up answer in %u s", ch,
                      SETUP_LIMIT_MS / 1000);
  }
  if (!answered) {
    c.used = false;
    c.count = 0;
    return false;
  }
  lock.unlock();
  BuildBusOnRequest(request, ch);
  if (WriteRequest(request))
    return true;
  lock.lock();
  c.used = false;
  c.count = 0;
  return false;
}

// Every frame the driver took has been confirmed: none waits in its
// transmit FIFO, where a bus off would drop it.
bool AllSent(unsigned) {
  const ChannelState &c = g_state.channel[g_releaseChannel];
  return static_cast<int32_t>(c.confirmed - c.sent) >= 0;
}

bool AnyUsed() {
  for (const ChannelState &c : g_state.channel)
    if (c.used)
      return true;
  return false;
}

// Marks the library closed, so that no call goes to the driver any more,
// and waits for the threads inside to leave.
void BeginClose() {
  std::lock_guard<std::mutex> writes(g_write);
  std::unique_lock<std::mutex> lock(g_state.lock);
  g_state.open = false;
  g_state.closing = true;
  while (g_state.inside > 0) {
    WakeAll();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

void EndClose() {
  std::lock_guard<std::mutex> lock(g_state.lock);
  g_state.closing = false;
}

void CloseLocked() {
  if (!DriverLoaded())
    return;
  BeginClose();
  CloseInterface();
  EndClose();
}

// A failed zr_open leaves nothing of its own: the channels it set up before
// `failed` go off the bus again, and an interface with no channel in use
// is closed.
void GiveUpChannels(const zr_open_params *params, uint8_t failed) {
  for (uint8_t ch = 0; ch < failed; ++ch) {
    if (!params->channel[ch].used)
      continue;
    uint8_t request[LEN_CHANNEL_REQUEST];
    BuildBusOffRequest(request, ch);
    WriteRequest(request);
    std::lock_guard<std::mutex> lock(g_state.lock);
    g_state.channel[ch].used = false;
    g_state.channel[ch].count = 0;
  }
  std::unique_lock<std::mutex> lock(g_state.lock);
  bool others = AnyUsed();
  lock.unlock();
  if (!others)
    CloseLocked();
}

// What zr_open refuses before anything is loaded or written.
bool ParamsRefused(const zr_open_params *params) {
  if (params == nullptr) {
    SetLastError("no parameters: params is NULL");
    return true;
  }
  if (params->interface == nullptr || params->interface[0] == '\0') {
    SetLastError("no interface named");
    return true;
  }
  bool any = false;
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    const zr_channel_params &p = params->channel[ch];
    any = any || p.used;
    if (p.used && (p.modes & ~MODE_ALL) != 0) {
      FormatLastError("channel %u: unknown mode bits 0x%02X (ZR_MODE_* are 0x01 to 0x08)", ch,
                      p.modes & ~MODE_ALL);
      return true;
    }
  }
  if (!any)
    SetLastError("no channel to set up: channel[0].used and channel[1].used are 0");
  return !any;
}

} // namespace

extern "C" int zr_open(const zr_open_params *params) {
  std::lock_guard<std::mutex> control(g_control);
  if (ParamsRefused(params))
    return ZR_ERROR;
  bool fresh = !DriverLoaded();
  if (!fresh && (strcmp(params->interface, g_interface) != 0 || params->board != g_board)) {
    FormatLastError("%.250s board %u is open already (one interface per process)", g_interface,
                    g_board);
    return ZR_ERROR;
  }
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    std::lock_guard<std::mutex> lock(g_state.lock);
    if (params->channel[ch].used && g_state.channel[ch].used) {
      FormatLastError("channel %u is in use already", ch);
      return ZR_ERROR;
    }
  }
  if (fresh) {
    if (!WakeEventsInit()) {
      SetLastError("Unable to create an event");
      return ZR_ERROR;
    }
    snprintf(g_interface, sizeof g_interface, "%s", params->interface);
    g_board = params->board;
    if (!OpenInterface(params))
      return ZR_ERROR;
    std::lock_guard<std::mutex> lock(g_state.lock);
    g_state.open = true;
  }
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    if (params->channel[ch].used && !SetUpChannel(ch, params->channel[ch])) {
      // Keep the set-up's reason: what follows does not change it.
      char reason[LAST_ERROR_SIZE];
      snprintf(reason, sizeof reason, "%s", zr_last_error());
      GiveUpChannels(params, ch);
      SetLastError(reason);
      return ZR_ERROR;
    }
  }
  return ZR_OK;
}

extern "C" int zr_release(uint8_t channel) {
  std::lock_guard<std::mutex> control(g_control);
  std::unique_lock<std::mutex> lock(g_state.lock);
  if (channel >= CHANNEL_COUNT || !g_state.open || !g_state.channel[channel].used) {
    FormatLastError("channel %u is not in use", channel);
    return ZR_ERROR;
  }
  g_releaseChannel = channel;
  WaitFor(lock, ANSWER_WAITER, AllSent, RELEASE_SEND_LIMIT_MS);
  lock.unlock();
  uint8_t request[LEN_CHANNEL_REQUEST];
  BuildBusOffRequest(request, channel);
  bool off = WriteRequest(request);
  lock.lock();
  ChannelState &c = g_state.channel[channel];
  c.used = false;
  c.count = 0;
  c.ringLost = 0;
  WakeAll();
  bool last = !AnyUsed();
  lock.unlock();
  if (last)
    CloseLocked();
  return off ? ZR_OK : ZR_ERROR;
}

extern "C" void zr_close(void) {
  std::lock_guard<std::mutex> control(g_control);
  CloseLocked();
}

extern "C" int zr_interfaces(char *out, size_t size) {
  constexpr unsigned MOST = 64;
  static char names[MOST][REGISTERED_NAME_CHARS + 1];
  std::lock_guard<std::mutex> control(g_control);
  if (CopyOut("", out, size) != ZR_OK)
    return ZR_ERROR;
  t_notes[0] = '\0';
  DiagnosticTo(TakeNote);
  unsigned count = RegisteredInterfaces(names, MOST);
  size_t used = 0;
  for (unsigned i = 0; i < count; ++i) {
    size_t length = strlen(names[i]);
    if (used + length + 1 >= size) {
      out[0] = '\0';
      FormatLastError("%u interface names do not fit in %zu bytes", count, size);
      return ZR_ERROR;
    }
    memcpy(out + used, names[i], length);
    out[used + length] = '\n';
    used += length + 1;
  }
  out[used] = '\0';
  return static_cast<int>(count);
}

extern "C" int zr_library_path(char *out, size_t size) {
  std::lock_guard<std::mutex> control(g_control);
  return CopyOut(g_libraryPath, out, size);
}

extern "C" int zr_interface_name(char *out, size_t size) {
  std::lock_guard<std::mutex> control(g_control);
  return CopyOut(g_interfaceName, out, size);
}
