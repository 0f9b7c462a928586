/*
 * Plays a text log of CAN frames onto the device's channels for --play. The option handlers store
 * the path, map, pass count, gap and no-time setting. CheckPlayOptions then reads the whole file
 * once: it refuses bad lines, places interface names on channels, and counts the frames and the
 * length of one pass. In each run the file is opened again and the transmit batch is held from
 * loop begin. A stream starts once every channel the log uses is on the bus; Next pulls the frames
 * line by line and Done hears each outcome. If this second reading differs from the check, the
 * play stops and gives the reason.
 */
#include "console/play.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/options.h"
#include "console/print.h"
#include "console/transmit.h"
#include "platform/compiler.h"
#include "platform/file_read.h"

namespace {

// The most --play-map assignments kept.
constexpr unsigned MAP_MAX = 8;
// The largest --play-gap, one hour in microseconds.
constexpr uint64_t MAX_GAP_US = 3600ull * 1000000u;
// Seconds of a time stamp: at most 12 digits, so that microseconds fit.
constexpr unsigned MAX_SECOND_DIGITS = 12;
// What a line names its file by in messages.
constexpr int SHOWN_PATH_CHARS = 60;
constexpr size_t READ_CHUNK = 16384;
constexpr size_t PATH_CHARS = 1023;

struct MapEntry {
  char name[PLAY_NAME_CHARS + 1];
  uint8_t channel;
  bool seen; // the log has a frame of this interface
};

// ---- settings ----
char g_path[PATH_CHARS + 1];
bool g_wanted;
MapEntry g_map[MAP_MAX];
unsigned g_mapCount;
uint64_t g_loops = 1; // 0: until stopped
// The least spacing between two frames' deadlines, taken from --play-gap, in microseconds.
uint64_t g_gapUs;
bool g_noTime;

// ---- what the check found ----
// Without a map: the log's first two interface names, for channels 0 and 1.
char g_names[CHANNEL_COUNT][PLAY_NAME_CHARS + 1];
unsigned g_nameCount;
uint64_t g_frames;   // frames to send per pass
bool g_uses[CHANNEL_COUNT];
// The last deadline of the check's timing started at zero, under the same gap and no-time rules as
// the play.
int64_t g_lengthUs;  // of one pass

// ---- reading ----
struct Reader {
  // pos and end bound the unread bytes of buffer; atEnd is set once a read has returned nothing;
  // lineNumber counts lines since the last Rewind.
  ReadFileHandle file = NO_READ_FILE;
  char buffer[READ_CHUNK];
  size_t pos, end;
  bool atEnd;
  bool failed;
  uint64_t lineNumber;
};
Reader g_reader;
char g_line[PLAY_LINE_CHARS + 1];

// ---- the play in a run ----
enum PlayEnd { END_DONE, END_BUS_OFF, END_RUN, END_CHANGED };
struct PlayState {
  int stream = TX_NO_STREAM;
  // True while this play holds the transmit batch, from PlayLoopBegin until Ended releases it.
  bool holding;
  PlayTiming timing;
  uint64_t passes;
  uint64_t passFrames; // frames of the current pass so far
  uint64_t sent[CHANNEL_COUNT];
  uint64_t refused;
  uint64_t skipped;
  bool refusalShown;
  // How far past its deadline a sent frame went out, in microseconds, never below zero.
  int64_t lastLate, maxLate;
  char changed[ERROR_TEXT_CHARS + 1]; // why the second reading went wrong
};
PlayState g_play;

// The file as messages name it: its last SHOWN_PATH_CHARS characters.
const char *ShownPath() {
  // A static buffer: each call overwrites the text the previous call returned.
  static char shown[SHOWN_PATH_CHARS + 4];
  size_t length = strlen(g_path);
  if (length <= SHOWN_PATH_CHARS)
    return g_path;
  // Shows "..." and the last 57 characters, 60 in all; a 100-character path is shown from its 44th
  // character.
  snprintf(shown, sizeof shown, "...%s", g_path + length - (SHOWN_PATH_CHARS - 3));
  return shown;
}

void Rewind(Reader *r) {
  r->pos = r->end = 0;
  r->atEnd = false;
  r->failed = false;
  r->lineNumber = 0;
  // A failed rewind is left in r->failed for the caller to find.
  if (!ReadFileRewind(r->file))
    r->failed = true;
}

// The next line, without its line end (a CR before it is dropped too). False
// at the end of the file or on a read error (r->failed). A line longer than
// PLAY_LINE_CHARS is cut there and *tooLong set.
bool NextLine(Reader *r, char *line, size_t *length, bool *tooLong) {
  size_t n = 0;
  bool any = false;
  *tooLong = false;
  for (;;) {
    // Refills only when the buffer is used up; atEnd keeps a read that has already returned
    // nothing from being tried again.
    if (r->pos == r->end) {
      if (r->atEnd)
        break;
      long got = ReadFileSome(r->file, r->buffer, sizeof r->buffer);
      if (got < 0) {
        r->failed = true;
        return false;
      }
      if (got == 0) {
        r->atEnd = true;
        break;
      }
      r->pos = 0;
      r->end = static_cast<size_t>(got);
    }
    // Set once bytes have been read for this call, so a last line without a newline still counts,
    // while an end with nothing left returns false.
    any = true;
    const char *from = r->buffer + r->pos;
    size_t left = r->end - r->pos;
    const char *newline = static_cast<const char *>(memchr(from, '\n', left));
    size_t take = newline != nullptr ? static_cast<size_t>(newline - from) : left;
    size_t room = PLAY_LINE_CHARS - n;
    // Extra characters are dropped, but reading goes on to the newline, so the next call starts at
    // the next line.
    if (take > room) {
      *tooLong = true;
      take = room;
    }
    memcpy(line + n, from, take);
    n += take;
    if (newline != nullptr) {
      r->pos += static_cast<size_t>(newline - from) + 1;
      break;
    }
    r->pos = r->end;
  }
  if (!any)
    return false;
  // "abc\r\n" gives "abc" with length 3.
  if (n > 0 && line[n - 1] == '\r')
    --n;
  line[n] = '\0';
  *length = n;
  ++r->lineNumber;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next run of characters other than blanks after *p, and its length;
// *p moves past it.
const char *NextWord(const char **p, size_t *length) {
  const char *q = *p;
  // Stops at the end of the string too, giving an empty word of length 0 there.
  while (IsBlank(*q))
    ++q;
  const char *word = q;
  while (*q != '\0' && !IsBlank(*q))
    ++q;
  *length = static_cast<size_t>(q - word);
  *p = q;
  return word;
}

int MapIndex(const char *name) {
  for (unsigned i = 0; i < g_mapCount; ++i)
    if (strcmp(g_map[i].name, name) == 0)
      return static_cast<int>(i);
  return -1;
}

int NameIndex(const char *name) {
  for (unsigned i = 0; i < g_nameCount; ++i)
    if (strcmp(g_names[i], name) == 0)
      return static_cast<int>(i);
  return -1;
}

const char *OpenProblem(ReadFileOpenResult result) {
  switch (result) {
  case READ_FILE_OPENED:
    return nullptr;
  case READ_FILE_MISSING:
    return "no such file";
  case READ_FILE_DIRECTORY:
    return "a folder, not a log";
  case READ_FILE_NOT_REGULAR:
    return "not a regular file (a log is read twice: checked, then played)";
  case READ_FILE_DENIED:
    return "no right to read it";
  case READ_FILE_FAILED:
    break;
  }
  return "cannot be opened";
}

bool Refuse(char *reason, const char *format, ...) ZR_PRINTF_FORMAT(2, 3);
// Writes at most OPTION_REASON_SIZE bytes and always returns false, so a caller can return its
// result directly.
bool Refuse(char *reason, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(reason, OPTION_REASON_SIZE, format, args);
  va_end(args);
  return false;
}

// The whole file, once: every line good, every name placed.
bool CheckFile(char *reason) {
  const char *path = ShownPath();
  ReadFileOpenResult opened = ReadFileOpen(g_path, &g_reader.file);
  if (opened != READ_FILE_OPENED)
    return Refuse(reason, "%s: %s", path, OpenProblem(opened));
  // Resets the buffer positions and the line count before the first read.
  Rewind(&g_reader);
  PlayTiming timing;
  // Timing started at zero: after the loop, the last deadline is the length of one pass.
  PlayTimingStart(&timing, 0);
  uint64_t skipped = 0;
  bool ok = true;
  size_t length;
  bool tooLong;
  while (ok && NextLine(&g_reader, g_line, &length, &tooLong)) {
    uint64_t number = g_reader.lineNumber;
    if (tooLong) {
      ok = Refuse(reason, "%s line %" PRIu64 ": longer than %zu characters", path, number,
                  PLAY_LINE_CHARS);
      break;
    }
    PlayLine line;
    const char *why;
    // A false return without a reason is a line that is not a frame (empty, or not starting with
    // '(') and is skipped; with a reason, the file is refused and the loop ends through ok.
    if (!ParsePlayLine(g_line, length, &line, &why)) {
      if (why != nullptr)
        ok = Refuse(reason, "%s line %" PRIu64 ": %s", path, number, why);
      continue;
    }
    int mapped = MapIndex(line.name);
    // Marked seen before error frames are skipped, so a mapped name whose lines are all error
    // frames still counts as present.
    if (mapped >= 0)
      g_map[mapped].seen = true;
    // Error frames are counted as skipped and never sent.
    if (line.frame.canId & CANID_ERR_FLAG) {
      ++skipped;
      continue;
    }
    int channel;
    if (g_mapCount > 0) {
      if (mapped < 0) {
        ++skipped;
        continue;
      }
      channel = g_map[mapped].channel;
    } else {
      channel = NameIndex(line.name);
      // Without a map, the first two names in file order take channels 0 and 1 (vcan1 first, then
      // can0, puts vcan1 on 0); a third name refuses the file.
      if (channel < 0 && g_nameCount == CHANNEL_COUNT) {
        ok = Refuse(reason,
                    "%s line %" PRIu64 ": a third interface, %s (%s and %s play on channels 0 "
                    "and 1; choose with --play-map)",
                    path, number, line.name, g_names[0], g_names[1]);
        break;
      }
      if (channel < 0) {
        channel = static_cast<int>(g_nameCount);
        memcpy(g_names[g_nameCount++], line.name, sizeof line.name);
      }
    }
    g_uses[channel] = true;
    ++g_frames;
    PlayDeadline(&timing, line.timeUs, g_noTime, static_cast<int64_t>(g_gapUs));
  }
  // A read error refuses the file only if no line was refused before it.
  if (ok && g_reader.failed)
    ok = Refuse(reason, "%s: read error %lu", path, ReadFileLastError());
  for (unsigned i = 0; ok && i < g_mapCount; ++i)
    if (!g_map[i].seen)
      ok = Refuse(reason, "--play-map names %s, which %s does not have", g_map[i].name, path);
  if (ok && g_frames == 0)
    ok = Refuse(reason, "%s has no frame to play (%" PRIu64 " skipped)", path, skipped);
  // The span of the file's frames under the gap and no-time rules, shown by PrintStart.
  g_lengthUs = timing.previous;
  // Closed after the check; each run opens the file again in PlayRunBegin.
  ReadFileClose(g_reader.file);
  g_reader.file = NO_READ_FILE;
  return ok;
}

// ---- the play ----

// Appends to a line of size bytes that holds *n characters.
void Append(char *line, size_t size, size_t *n, const char *format, ...) ZR_PRINTF_FORMAT(4, 5);
void Append(char *line, size_t size, size_t *n, const char *format, ...) {
  // Once the line is full, *n stays at size - 1, and later appends add nothing.
  if (*n >= size)
    return;
  va_list args;
  va_start(args, format);
  int k = vsnprintf(line + *n, size - *n, format, args);
  va_end(args);
  if (k > 0)
    *n = *n + static_cast<size_t>(k) < size ? *n + static_cast<size_t>(k) : size - 1;
}

// Builds a line such as "Play done: 120 frames on channel 0, 80 on channel 1, 0 refused, 3
// skipped; late by …", listing only the channels the log uses.
void PrintEnd(PlayEnd how) {
  char line[320];
  size_t n = 0;
  switch (how) {
  case END_DONE:
    Append(line, sizeof line, &n, "Play done: ");
    break;
  case END_BUS_OFF:
    Append(line, sizeof line, &n, "Play stopped (bus off): ");
    break;
  case END_RUN:
    Append(line, sizeof line, &n, "Play stopped (end of the run): ");
    break;
  case END_CHANGED:
    Append(line, sizeof line, &n, "Play stopped (%s): ", g_play.changed);
    break;
  }
  bool firstChannel = true;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    if (!g_uses[c])
      continue;
    Append(line, sizeof line, &n, firstChannel ? "%" PRIu64 " frames on channel %u"
                                               : ", %" PRIu64 " on channel %u",
           g_play.sent[c], c);
    firstChannel = false;
  }
  Append(line, sizeof line, &n, ", %" PRIu64 " refused, %" PRIu64 " skipped", g_play.refused,
         g_play.skipped);
  // The lateness figures appear only after at least one frame was sent on channel 0 or 1.
  if (g_play.sent[0] + g_play.sent[1] > 0)
    Append(line, sizeof line, &n, "; late by %.3f ms at the last frame, %.3f ms at most",
           g_play.lastLate / 1000.0, g_play.maxLate / 1000.0);
  PrintFormat("%s\n", line);
}

void Ended(PlayEnd how) {
  PrintEnd(how);
  // The held batch is released once, whatever ended the play.
  if (g_play.holding) {
    g_play.holding = false;
    TxBatchReleaseSoon();
  }
}

// The log changed since it was checked: the play stops with the reason.
bool Changed(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);
bool Changed(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_play.changed, sizeof g_play.changed, format, args);
  va_end(args);
  // The stream handle is dropped before the end is reported; callers in Next then return this
  // false, so no frame is supplied.
  g_play.stream = TX_NO_STREAM;
  Ended(END_CHANGED);
  return false;
}

bool Next(unsigned, TxFrame *frame) {
  size_t length;
  bool tooLong;
  for (;;) {
    // The end of the file completes a pass. The play ends once g_loops passes are done; otherwise
    // the reader rewinds and the next pass begins.
    if (!NextLine(&g_reader, g_line, &length, &tooLong)) {
      if (g_reader.failed)
        return Changed("read error after line %" PRIu64, g_reader.lineNumber);
      ++g_play.passes;
      // The check found at least one frame, so a pass without one means the file changed. Without
      // this test, an endless play would rewind forever.
      if (g_play.passFrames == 0)
        return Changed("a pass without frames: the file changed");
      g_play.passFrames = 0;
      if (g_loops != 0 && g_play.passes >= g_loops) {
        g_play.stream = TX_NO_STREAM;
        Ended(END_DONE);
        return false;
      }
      Rewind(&g_reader);
      // Makes PlayDeadline re-anchor on the new pass's first stamp, so deadlines go on from the
      // previous one instead of going back in time.
      g_play.timing.newPass = true;
      continue;
    }
    uint64_t number = g_reader.lineNumber;
    if (tooLong)
      return Changed("line %" PRIu64 " too long: the file changed", number);
    PlayLine line;
    const char *why;
    if (!ParsePlayLine(g_line, length, &line, &why)) {
      if (why != nullptr)
        return Changed("line %" PRIu64 ": %s", number, why);
      continue;
    }
    if (line.frame.canId & CANID_ERR_FLAG) {
      ++g_play.skipped;
      continue;
    }
    int channel;
    if (g_mapCount > 0) {
      int mapped = MapIndex(line.name);
      if (mapped < 0) {
        ++g_play.skipped;
        continue;
      }
      channel = g_map[mapped].channel;
    } else if ((channel = NameIndex(line.name)) < 0) {
      return Changed("line %" PRIu64 ": new interface %s: the file changed", number, line.name);
    }
    frame->channel = static_cast<uint8_t>(channel);
    CanFrameFromTextFrame(&line.frame, &frame->frame);
    frame->deadlineUs =
        PlayDeadline(&g_play.timing, line.timeUs, g_noTime, static_cast<int64_t>(g_gapUs));
    ++g_play.passFrames;
    return true;
  }
}

void Done(unsigned, const TxFrame *frame, TxOutcome outcome, int64_t atUs, const ErrorText text) {
  if (outcome == TX_SENT) {
    ++g_play.sent[frame->channel];
    int64_t late = atUs - frame->deadlineUs;
    // A frame sent before its deadline counts as 0 late.
    if (late < 0)
      late = 0;
    g_play.lastLate = late;
    if (late > g_play.maxLate)
      g_play.maxLate = late;
  } else if (outcome == TX_REFUSED) {
    ++g_play.refused;
    if (!g_play.refusalShown)
      PrintFormat("Play: line %" PRIu64 " refused on channel %u: %s\n", g_reader.lineNumber,
                  frame->channel, text);
    g_play.refusalShown = true;
  }
}

// The stream's source: Next supplies frames and Done hears their outcomes.
const TxSource SOURCE = {Next, Done};

// Only channels the log uses are checked; an unused channel may stay off the bus.
bool ChannelsOnBus() {
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    if (g_uses[c] && !TxOnBus(c))
      return false;
  return true;
}

void PrintStart() {
  char line[320];
  size_t n = 0;
  // The pass length is shown in seconds, followed by the map's assignments if a map was given,
  // otherwise the names the check placed.
  Append(line, sizeof line, &n, "Play: %s: %" PRIu64 " frames in %.3f s", ShownPath(), g_frames,
         g_lengthUs / 1e6);
  for (unsigned i = 0; i < g_mapCount; ++i)
    Append(line, sizeof line, &n, ", %s on channel %u", g_map[i].name, g_map[i].channel);
  for (unsigned i = 0; g_mapCount == 0 && i < g_nameCount; ++i)
    Append(line, sizeof line, &n, ", %s on channel %u", g_names[i], i);
  if (g_loops == 0)
    Append(line, sizeof line, &n, ", over and over");
  else if (g_loops > 1)
    Append(line, sizeof line, &n, ", %" PRIu64 " times", g_loops);
  PrintFormat("%s\n", line);
}

void Start() {
  // Does nothing unless the play is wanted, its file is open in this run, its stream is not
  // running and every used channel is on the bus; each PlayBusOn tries again.
  if (!g_wanted || g_reader.file == NO_READ_FILE || TxStreamRunning(g_play.stream) ||
      !ChannelsOnBus())
    return;
  // holding is kept across the reset because the batch hold from PlayLoopBegin is still in force.
  bool holding = g_play.holding;
  g_play = PlayState{};
  g_play.holding = holding;
  Rewind(&g_reader);
  // The first frame is due now; later deadlines follow the stamps from there.
  PlayTimingStart(&g_play.timing, TxNowUs());
  PrintStart();
  g_play.stream = TxStreamStart(&SOURCE, 0);
}

void Stop(PlayEnd how) {
  if (!TxStreamRunning(g_play.stream))
    return;
  TxStreamStop(g_play.stream);
  g_play.stream = TX_NO_STREAM;
  Ended(how);
}

} // namespace

void PlayTimingStart(PlayTiming *t, int64_t start) {
  *t = PlayTiming{};
  t->first = true;
  t->start = start;
}

// Example with start 1000 and stamps 5000, 5300, 5200 at gap 0: deadlines are 1000, 1300, then
// 1300, since 5200 is earlier than the previous stamp and re-anchors on the previous deadline.
// With a gap of 100, the third becomes 1400.
int64_t PlayDeadline(PlayTiming *t, int64_t stamp, bool noTime, int64_t gapUs) {
  int64_t d;
  // The first frame is due at the start, and its stamp becomes the reference.
  if (t->first) {
    d = t->start;
    t->refStamp = stamp;
    t->refDeadline = d;
  } else if (noTime) {
    d = t->previous;
  } else {
    // A new pass or a stamp that goes back re-anchors on the previous deadline, so deadlines never
    // go backwards.
    if (t->newPass || stamp < t->lastStamp) {
      t->refStamp = stamp;
      t->refDeadline = t->previous;
    }
    d = t->refDeadline + (stamp - t->refStamp);
  }
  // The gap is a least spacing from the previous deadline; a larger difference in stamps is kept.
  if (!t->first && d < t->previous + gapUs)
    d = t->previous + gapUs;
  t->first = false;
  t->newPass = false;
  t->lastStamp = stamp;
  t->previous = d;
  return d;
}

bool ParsePlayLine(const char *text, size_t length, PlayLine *line, const char **reason) {
  *reason = nullptr;
  memset(line, 0, sizeof *line);
  // Returns false with a null reason, so callers skip such lines without complaint.
  if (length == 0 || text[0] != '(')
    return false;
  // A zero byte would end the C string early, so the whole given length is searched first.
  if (memchr(text, '\0', length) != nullptr) {
    *reason = "a zero byte in the line";
    return false;
  }
  const char *const STAMP = "the time stamp must be (SECONDS.MICROSECONDS), six decimals";
  const char *p = text + 1;
  uint64_t seconds = 0, micros = 0;
  unsigned digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    // Twelve digits of seconds keep seconds × 1000000 + micros below the int64 limit.
    if (digits == MAX_SECOND_DIGITS) {
      *reason = "the time stamp has more than 12 digits of seconds";
      return false;
    }
    seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (digits == 0 || *p++ != '.') {
    *reason = STAMP;
    return false;
  }
  for (digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits)
    micros = micros * 10 + static_cast<uint64_t>(*p - '0');
  // Exactly six digits after the point: "(12.5)" is refused, while "(12.500000)" gives 12500000
  // µs.
  if (digits != 6 || *p++ != ')') {
    *reason = STAMP;
    return false;
  }
  line->timeUs = static_cast<int64_t>(seconds * 1000000u + micros);
  // The interface name must follow the time stamp after at least one blank.
  if (!IsBlank(*p)) {
    *reason = "a blank and the interface name must follow the time stamp";
    return false;
  }
  size_t nameLength;
  const char *name = NextWord(&p, &nameLength);
  if (nameLength == 0) {
    *reason = "no interface name after the time stamp";
    return false;
  }
  if (nameLength > PLAY_NAME_CHARS) {
    *reason = "an interface name has at most 15 characters";
    return false;
  }
  memcpy(line->name, name, nameLength);
  size_t frameLength;
  // Only the first word after the name is read as the frame; anything after it is not looked at.
  const char *frame = NextWord(&p, &frameLength);
  if (frameLength == 0) {
    *reason = "no frame after the interface name";
    return false;
  }
  char frameText[PLAY_LINE_CHARS + 1];
  memcpy(frameText, frame, frameLength);
  frameText[frameLength] = '\0';
  if (const char *why = ParseFrameText(frameText, &line->frame)) {
    *reason = why;
    return false;
  }
  return true;
}

bool TakePlayOption(const char *value, char *reason) {
  size_t length = strlen(value);
  if (length == 0 || length > PATH_CHARS)
    return Refuse(reason, "the file name must have 1 to %zu characters", PATH_CHARS);
  memcpy(g_path, value, length + 1);
  g_wanted = true;
  return true;
}

bool TakePlayMapOption(const char *value, char *reason) {
  const char *p = value;
  for (;;) {
    const char *equals = strchr(p, '=');
    const char *comma = strchr(p, ',');
    size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - p) : 0;
    // Each assignment is NAME=chN. A comma before the next '=' means an assignment without '='.
    // For "can0=ch1,vcan=ch0", can0 goes to channel 1 and p moves four characters past "ch1" to
    // "vcan".
    if (equals == nullptr || (comma != nullptr && comma < equals) || nameLength == 0)
      return Refuse(reason, "'%.60s': assignments are NAME=chN, separated by commas (can0=ch1)",
                    value);
    if (nameLength > PLAY_NAME_CHARS)
      return Refuse(reason, "'%.*s': an interface name has at most 15 characters",
                    static_cast<int>(nameLength > 60 ? 60 : nameLength), p);
    const char *ch = equals + 1;
    // Only ch0 or ch1 followed by the end or a comma is taken; "ch10" fails the fourth-character
    // test.
    if (ch[0] != 'c' || ch[1] != 'h' || (ch[2] != '0' && ch[2] != '1') ||
        (ch[3] != '\0' && ch[3] != ','))
      return Refuse(reason, "'%.60s': a channel is ch0 or ch1", value);
    MapEntry entry{};
    memcpy(entry.name, p, nameLength);
    entry.channel = static_cast<uint8_t>(ch[2] - '0');
    // g_map is not cleared here, so names from an earlier --play-map value are compared too.
    if (MapIndex(entry.name) >= 0)
      return Refuse(reason, "%s is assigned twice", entry.name);
    if (g_mapCount == MAP_MAX)
      return Refuse(reason, "at most %u assignments", MAP_MAX);
    g_map[g_mapCount++] = entry;
    if (ch[3] == '\0')
      return true;
    p = ch + 4;
  }
}

bool TakePlayLoopOption(const char *value, char *reason) {
  // "i" plays until stopped, stored as 0 passes.
  if (strcmp(value, "i") == 0) {
    g_loops = 0;
    return true;
  }
  uint64_t n;
  // A whole number of passes from 1 to UINT32_MAX, with nothing after it.
  const char *end = ReadDecimal(value, 0, UINT32_MAX, &n);
  if (end == nullptr || *end != '\0' || n == 0)
    return Refuse(reason, "'%.40s': a number of passes, 1 or more, or i for ever", value);
  g_loops = n;
  return true;
}

bool TakePlayGapOption(const char *value, char *reason) {
  // Read with three decimals, so a value of "2.5" milliseconds becomes 2500 µs.
  const char *end = ReadDecimal(value, 3, MAX_GAP_US, &g_gapUs); // microseconds
  if (end == nullptr || *end != '\0')
    return Refuse(reason, "'%.40s': milliseconds, 0 to 3600000, at most three decimals", value);
  return true;
}

bool TakePlayNoTimeOption(const char *, char *) {
  g_noTime = true;
  return true;
}

bool CheckPlayOptions(char *reason) {
  if (!g_wanted) {
    // Any play setting given without --play is refused rather than ignored.
    if (g_mapCount > 0 || g_loops != 1 || g_gapUs != 0 || g_noTime)
      return Refuse(reason, "--play-map, --play-loop, --play-gap and --play-no-time need --play");
    return true;
  }
  return CheckFile(reason);
}

void PlayRunBegin(const RunConfig *config, ErrorText text) {
  if (!g_wanted)
    return;
  // A channel the log uses but the run does not set up is an error; an error text already set is
  // kept.
  for (unsigned c = config->channelCount; c < CHANNEL_COUNT; ++c)
    if (g_uses[c] && ErrorTextEmpty(text)) {
      FormatErrorText(text, "--play: channel %u is not set up (choose with --play-map)", c);
      return;
    }
  g_play = PlayState{};
  // The file was closed after the check, so each run opens it again.
  ReadFileOpenResult opened = ReadFileOpen(g_path, &g_reader.file);
  if (opened != READ_FILE_OPENED && ErrorTextEmpty(text))
    FormatErrorText(text, "--play: %s: %s", ShownPath(), OpenProblem(opened));
}

void PlayLoopBegin() {
  // Holds the transmit batch only when the file opened; Ended releases the hold.
  if (g_wanted && g_reader.file != NO_READ_FILE) {
    g_play.holding = true;
    TxBatchHold();
  }
}

// Each channel coming on retries Start, which waits until all used channels are on.
void PlayBusOn(uint8_t) { Start(); }

void PlayBusOff(uint8_t channel) {
  // A bus off on a channel the play does not use leaves the play running.
  if (channel < CHANNEL_COUNT && g_uses[channel])
    Stop(END_BUS_OFF);
}

void PlayLoopEnd() { Stop(END_RUN); }

void PlayRunEnd() {
  // Closed at every run end; the next run opens it again in PlayRunBegin.
  ReadFileClose(g_reader.file);
  g_reader.file = NO_READ_FILE;
}
