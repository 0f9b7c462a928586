// Any bytes as an object from the driver: formatting and printing must stay
// inside the 256-byte object and the text buffer, and the text must keep its
// shape; the same for the object's log line, whose frame must read back as
// it was written. The same bytes as a --filter text: read within the text.
// The object and the texts live in heap blocks of exactly their size so that
// AddressSanitizer sees one byte too far.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "display/display.h"
#include "display/frame_filter.h"
#include "display/log_line.h"
#include "platform/output.h"

namespace {

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

bool IsRawDump(const uint8_t *obj, const char *text, size_t length) {
  return length == 7 + 3u * obj[OBJ_LEN] && memcmp(text, "QzObj:", 6) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The printed texts are of no interest; libFuzzer reports on stderr.
  if (!freopen("/dev/null", "w", stdout))
    return 1;
  OutInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto obj = std::make_unique<uint8_t[]>(OBJECT_BUFFER_SIZE);
  memset(obj.get(), 0, OBJECT_BUFFER_SIZE);
  memcpy(obj.get(), data, size < OBJECT_BUFFER_SIZE ? size : OBJECT_BUFFER_SIZE);
  auto text = std::make_unique<char[]>(OBJECT_TEXT_SIZE);

  size_t length = FormatObject(obj.get(), text.get());
  Check(length < OBJECT_TEXT_SIZE);
  Check(text[length] == '\0');
  if (length == 0) {
    Check(obj[OBJ_GID] == GID_DRIVER && obj[OBJ_OID] == OID_DRIVER_OPEN_ANSWER && obj[3] == 0);
  } else {
    Check(text[length - 1] == '\n');
  }
  uint8_t gid = obj[OBJ_GID];
  if (gid == GID_RAW || gid > GID_CANL2)
    Check(IsRawDump(obj.get(), text.get(), length));

  DisplayObject(obj.get());

  TextFrame frame{};
  if (ObjectLogFrame(obj.get(), &frame)) {
    auto line = std::make_unique<char[]>(LOG_LINE_SIZE);
    size_t n = FormatLogLine(UINT64_MAX, "fifteen_chars_x", &frame, line.get());
    Check(n < LOG_LINE_SIZE && line[n] == '\0' && line[n - 1] == '\n');
    line[n - 1] = '\0';
    const char *text = strchr(strchr(line.get(), ' ') + 1, ' ') + 1;
    TextFrame back;
    Check(ParseFrameText(text, &back) == nullptr);
    char again[FRAME_TEXT_SIZE];
    FormatFrameText(&back, again);
    Check(strcmp(again, text) == 0);
  }

  auto filters = std::make_unique<char[]>(size + 1);
  memcpy(filters.get(), data, size);
  filters[size] = '\0';
  FrameFilterSet set;
  char reason[160];
  if (ParseFrameFilters(filters.get(), &set, reason, sizeof reason) == nullptr) {
    Check(set.count >= 1 && set.count <= MAX_FRAME_FILTERS);
    FramePasses(&set, frame.canId);
  } else {
    Check(strlen(reason) < sizeof reason);
  }
  return 0;
}
