#include "driver/exchanges.h"

#include "driver/binding.h"
#include "platform/interrupt.h"
#include "platform/sleep.h"
#include "protocol/frame_clock.h"

namespace {

constexpr uint32_t ANSWER_POLL_MS = 10;
constexpr uint32_t OBJECT_POLL_MS = 100;

int64_t g_openTakenUs;

// Writes the request and waits, until an interrupt or limitMs, for the
// driver's next object, which is the answer when it has the expected header.
// takenUs: when the write returned, on the wall clock.
Answer RequestAndAwaitAnswer(const uint8_t *request, uint8_t expectedOid, ObjectBuffer answer,
                             ErrorText text, uint32_t limitMs, int64_t *takenUs = nullptr) {
  bool written = WriteDriverObject(request, text);
  if (takenUs != nullptr)
    *takenUs = FrameClockWallUs();
  if (!written)
    return Answer::None;
  bool answered;
  uint32_t waited = 0;
  do {
    SleepMs(ANSWER_POLL_MS);
    answered = ReadDriverObject(answer, text);
    waited = limitMs == NO_ANSWER_LIMIT ? 0 : waited + ANSWER_POLL_MS;
  } while (!answered && ErrorTextEmpty(text) && !InterruptRequested() && waited < limitMs);
  if (!answered) // a read error, or an interrupt (the text is then empty)
    return Answer::None;
  if (answer[OBJ_GID] == GID_DRIVER && answer[OBJ_OID] == expectedOid)
    return Answer::Expected;
  return Answer::Unexpected;
}

} // namespace

Answer OpenDriver(uint8_t boardNumber, const char *firmwareCode, const char *secondText,
                  ObjectBuffer answer, ErrorText text, uint32_t limitMs) {
  ObjectBuffer request;
  BuildOpenRequest(request, boardNumber, firmwareCode, secondText);
  Answer outcome =
      RequestAndAwaitAnswer(request, OID_DRIVER_OPEN_ANSWER, answer, text, limitMs, &g_openTakenUs);
  // The open error string: SetErrorText reads at most the 80 characters it
  // keeps, so an unterminated text stays inside the buffer.
  if (outcome == Answer::Expected)
    SetErrorText(text, reinterpret_cast<const char *>(answer + TEXT_OBJECT_TEXT));
  return outcome;
}

int64_t DriverOpenTakenUs() { return g_openTakenUs; }

Answer RequestInterfaceInfo(ObjectBuffer answer, ErrorText text, uint32_t limitMs) {
  ObjectBuffer request;
  BuildInterfaceInfoRequest(request);
  return RequestAndAwaitAnswer(request, OID_DRIVER_INTERFACE_INFO, answer, text, limitMs);
}

void RequestDeviceInfo(ErrorText text) {
  uint8_t request[LEN_NO_PAYLOAD];
  BuildDeviceInfoRequest(request);
  WriteDriverObject(request, text);
}

void CloseDriver(ErrorText text) {
  uint8_t request[LEN_NO_PAYLOAD];
  BuildCloseRequest(request);
  WriteDriverObject(request, text);
}

bool PollDriverObject(unsigned count, ObjectBuffer object, ErrorText text) {
  while (!ReadDriverObject(object, text)) {
    if (count == 0)
      return false;
    --count;
    SleepMs(OBJECT_POLL_MS);
  }
  return true;
}
