#include "driver/exchanges.h"

#include "display/display.h"
#include "display/print.h"
#include "driver/binding.h"
#include "protocol/objects.h"
#include "platform/interrupt.h"
#include "platform/sleep.h"

namespace {

constexpr uint32_t ANSWER_POLL_MS = 10;
constexpr uint32_t DISPLAY_POLL_MS = 100;

// Writes the request and waits, without a limit but an interrupt
// (platform/interrupt.h), for the driver's next object. Returns true with the
// answer in buffer when one came and has the expected header; otherwise the
// text says why, or the object was reported as not expected, or the wait was
// interrupted, and the text is empty.
bool Exchange(const uint8_t *request, uint8_t expectedOid, ObjectBuffer answer, ErrorText text) {
  if (!WriteObject(request, text))
    return false;
  bool answered;
  do {
    SleepMs(ANSWER_POLL_MS);
    answered = ReadObject(answer, text);
  } while (!answered && ErrorTextEmpty(text) && !InterruptRequested());
  if (!answered) // a read error, or an interrupt (the text is then empty)
    return false;
  if (answer[OBJ_GID] == GID_DRIVER && answer[OBJ_OID] == expectedOid)
    return true;
  PrintFormat("not expected object LEN:0x%02x GID:0x%02x OID:0x%02x\n", answer[OBJ_LEN],
              answer[OBJ_GID], answer[OBJ_OID]);
  return false;
}

} // namespace

void OpenDriver(uint8_t boardNumber, const char *firmwareCode, const char *secondText,
                ErrorText text) {
  ObjectBuffer request;
  BuildOpenRequest(request, boardNumber, firmwareCode, secondText);
  ObjectBuffer answer;
  if (!Exchange(request, OID_DRIVER_OPEN_ANSWER, answer, text))
    return;
  // The open error string: SetErrorText reads at most the 80 characters it
  // keeps, so an unterminated text stays inside the buffer.
  SetErrorText(text, reinterpret_cast<const char *>(answer + 3));
}

void GetInterfaceInfo(ErrorText text) {
  ObjectBuffer request;
  BuildInterfaceInfoRequest(request);
  ObjectBuffer answer;
  if (Exchange(request, OID_DRIVER_INTERFACE_INFO, answer, text))
    DisplayInterfaceInfo(answer);
}

void RequestDeviceInfo(ErrorText text) {
  uint8_t request[LEN_NO_PAYLOAD];
  BuildDeviceInfoRequest(request);
  WriteObject(request, text);
}

void CloseDriver(ErrorText text) {
  uint8_t request[LEN_NO_PAYLOAD];
  BuildCloseRequest(request);
  WriteObject(request, text);
}

void PollAndDisplayQzObject(unsigned count, ErrorText text) {
  ObjectBuffer object;
  // ReadObject clears the buffer first: a short object shows zeros.
  while (!ReadObject(object, text)) {
    if (count == 0) {
      PrintText("PollAndDisplayQzObject - timeout\n");
      return;
    }
    --count;
    SleepMs(DISPLAY_POLL_MS);
  }
  DisplayObject(object);
}
