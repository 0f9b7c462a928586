/*
 * Keeps the state the view draws. Per channel, it holds the bus state, totals, losses and rolling
 * rx, tx and bit counts. Per channel, identifier, format and remote flag, it holds a row with the
 * latest data, counts, period and a ring of recent frames; a message ring is kept as well. In
 * ViewFrame, a frame is counted on its channel and its row is found by binary search over a sorted
 * key array. A new row is inserted while there is room, then the row is updated and the frame
 * appended to its trail. Rows stay in the slot they were made in, while keys and order are kept
 * sorted together, so order[i] is the slot of the i-th key. ViewReset must run first.
 */
#include "console/view/view_model.h"

#include <cstring>

#include "protocol/frame_bits.h"

namespace {

// Marks a window that has counted nothing yet.
constexpr int64_t NO_TENTH = INT64_MIN;

int64_t TenthOf(int64_t us) {
  // Floor division, so negative times fall into the tenth below. If VIEW_TENTH_US were 100000, -1
  // and -100000 would give -1 and -100001 would give -2. Adding 1 before negating avoids negating
  // the lowest value.
  return us >= 0 ? us / VIEW_TENTH_US : -((-(us + 1)) / VIEW_TENTH_US) - 1;
}

unsigned SlotOf(int64_t tenth) {
  // In C++, % keeps the sign of the dividend, so negative tenths get VIEW_SLOTS added.
  int64_t slot = tenth % static_cast<int64_t>(VIEW_SLOTS);
  return static_cast<unsigned>(slot < 0 ? slot + VIEW_SLOTS : slot);
}

void WindowClear(ViewWindow *window) {
  window->newest = NO_TENTH;
  memset(window->counts, 0, sizeof window->counts);
}

// Counts n at the time; the tenths that passed since the newest one are
// emptied first. At most VIEW_SLOTS slots are touched.
void WindowAdd(ViewWindow *window, int64_t us, uint32_t n) {
  int64_t tenth = TenthOf(us);
  // A first count, or a gap of VIEW_SLOTS tenths or more, clears every slot at once, which bounds
  // the work. A count dated before the newest tenth goes into the newest slot.
  if (window->newest == NO_TENTH || tenth - window->newest >= VIEW_SLOTS) {
    memset(window->counts, 0, sizeof window->counts);
    window->newest = tenth;
  } else if (tenth > window->newest) {
    // Each skipped tenth's slot still holds counts from VIEW_SLOTS tenths earlier, so it is
    // emptied.
    for (int64_t t = window->newest + 1; t <= tenth; ++t)
      window->counts[SlotOf(t)] = 0;
    window->newest = tenth;
  }
  window->counts[SlotOf(window->newest)] += n;
}

// Standard before extended, then the identifier, then data before remote.
uint64_t KeyOf(uint8_t channel, const CanFrame *frame) {
  // Bit 0 is the remote flag, bits 1 to 29 the identifier, bit 31 the extended flag and bits 32 up
  // the channel, so rows sort by channel first. Masking the identifier keeps stray bits out of the
  // flag bits.
  uint64_t id = frame->id & (frame->extended ? 0x1FFFFFFFu : 0x7FFu);
  return (uint64_t{channel} << 32) | (uint64_t{frame->extended} << 31) | (id << 1) |
         uint64_t{frame->remote};
}

// The position of the first key not below key.
unsigned LowerBound(const ViewModel *model, uint64_t key) {
  // Returns rowCount when every key is below key.
  unsigned low = 0, high = model->rowCount;
  while (low < high) {
    unsigned middle = low + (high - low) / 2;
    if (model->keys[middle] < key)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

ViewRow *InsertRow(ViewModel *model, unsigned at, uint64_t key, uint8_t channel,
                   const CanFrame *frame) {
  // A new row takes the next free slot, and only keys and order shift, so a row's slot, and the
  // trail beside it, never move. The caller ensures rowCount < VIEW_ROWS.
  unsigned slot = model->rowCount;
  unsigned after = model->rowCount - at;
  memmove(model->keys + at + 1, model->keys + at, after * sizeof model->keys[0]);
  memmove(model->order + at + 1, model->order + at, after * sizeof model->order[0]);
  model->keys[at] = key;
  model->order[at] = static_cast<uint16_t>(slot);
  ++model->rowCount;
  ViewRow *row = &model->rows[slot];
  memset(row, 0, sizeof *row);
  row->key = key;
  row->channel = channel;
  row->extended = frame->extended;
  row->remote = frame->remote;
  row->id = static_cast<uint32_t>(frame->id & (frame->extended ? 0x1FFFFFFFu : 0x7FFu));
  // VIEW_NEVER keeps new bytes from being shown as changed, and periodUs -1 shows "-" until the
  // next frame arrives.
  for (int64_t &changed : row->changedUs)
    changed = VIEW_NEVER;
  row->periodUs = -1;
  WindowClear(&row->frames);
  ViewTrail *trail = &model->trails[slot];
  // Starting at VIEW_TRAIL - 1 makes the first Trail call wrap to slot 0.
  trail->newest = VIEW_TRAIL - 1;
  trail->held = 0;
  return row;
}

void Trail(ViewTrail *trail, const CanFrame *frame, bool sent, int64_t us) {
  trail->newest = static_cast<uint8_t>(trail->newest + 1 == VIEW_TRAIL ? 0 : trail->newest + 1);
  ViewTrailFrame *f = &trail->frames[trail->newest];
  f->us = us;
  f->dlc = frame->dlc;
  f->sent = sent;
  memcpy(f->data, frame->data, sizeof f->data);
  if (trail->held < VIEW_TRAIL)
    ++trail->held;
}

// first: the row has just been made (a cleared count does not make a row new).
void UpdateRow(ViewRow *row, bool first, const CanFrame *frame, bool sent, int64_t us) {
  unsigned length = FrameDataBytes(frame);
  if (!first) {
    // before is how many bytes the row showed last time: none for a remote frame, and at most
    // FRAME_DATA_WIDTH. Bytes beyond that count as changed, and so does a new dlc even when the
    // bytes are equal.
    unsigned before = row->remote ? 0 : (row->dlc > FRAME_DATA_WIDTH ? FRAME_DATA_WIDTH : row->dlc);
    bool changed = frame->dlc != row->dlc;
    for (unsigned i = 0; i < length; ++i)
      if (i >= before || row->data[i] != frame->data[i]) {
        row->changedUs[i] = us;
        changed = true;
      }
    // dataChangedUs, lastUs and periodUs move only for a later time, so a frame out of order is
    // counted but never gives a negative or zero period.
    if (changed && us > row->dataChangedUs)
      row->dataChangedUs = us;
    if (us > row->lastUs) {
      row->periodUs = us - row->lastUs;
      row->lastUs = us;
    }
  } else {
    row->lastUs = us;
    row->dataChangedUs = us;
  }
  ++row->count;
  row->dlc = frame->dlc;
  row->sent = sent;
  // Clearing before the copy makes the bytes past a shorter frame read as zero.
  memset(row->data, 0, sizeof row->data);
  memcpy(row->data, frame->data, length);
  WindowAdd(&row->frames, us, 1);
}

bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

void AddLine(ViewModel *model, const char *text, size_t length) {
  char line[VIEW_MESSAGE_CHARS + 1];
  // The line is cut to VIEW_MESSAGE_CHARS and unprintable characters become '?' before the
  // comparison, so the repeat test sees the stored form.
  size_t kept = length < VIEW_MESSAGE_CHARS ? length : VIEW_MESSAGE_CHARS;
  for (size_t i = 0; i < kept; ++i)
    line[i] = Printable(text[i]) ? text[i] : '?';
  line[kept] = '\0';
  ViewMessage *newest = &model->messages[model->messageNewest];
  // A repeat of the newest message only raises its repeats; messagesTotal counts stored lines
  // alone.
  if (model->messageCount > 0 && strcmp(newest->text, line) == 0) {
    ++newest->repeats;
    return;
  }
  // messageNewest starts at VIEW_MESSAGES - 1 after ViewReset, so the first message lands in slot
  // 0.
  model->messageNewest = (model->messageNewest + 1) % VIEW_MESSAGES;
  newest = &model->messages[model->messageNewest];
  memcpy(newest->text, line, kept + 1);
  newest->repeats = 1;
  if (model->messageCount < VIEW_MESSAGES)
    ++model->messageCount;
  ++model->messagesTotal;
}

// After a call that may change the channel's state: its history.
void StateChanged(ViewChannel *c, ViewChannelState before, int64_t us) {
  ViewChannelState after = ViewStateOf(c);
  if (after == before)
    return;
  // stateSinceUs changes only on a real change of state, and busOffs counts each entry into bus
  // off.
  c->stateSinceUs = us;
  if (after == VIEW_BUS_OFF)
    ++c->busOffs;
}

} // namespace

void ViewReset(ViewModel *model, unsigned channels) {
  // channels is cut to CHANNEL_COUNT, but every CHANNEL_COUNT entry is cleared. Row slots are not
  // cleared, only rowCount, because InsertRow clears each slot as it hands it out.
  model->channels = channels < CHANNEL_COUNT ? channels : CHANNEL_COUNT;
  for (ViewChannel &c : model->channel) {
    memset(&c, 0, sizeof c);
    WindowClear(&c.rx);
    WindowClear(&c.tx);
    WindowClear(&c.bits);
    c.stateSinceUs = VIEW_NEVER;
  }
  model->rowCount = 0;
  model->unstoredFrames = 0;
  model->messageCount = 0;
  model->messageNewest = VIEW_MESSAGES - 1;
  model->messagesTotal = 0;
}

void ViewFrame(ViewModel *model, uint8_t channel, const CanFrame *frame, bool sent,
               int64_t timeUs) {
  // Frames on channels past the count, and frames of new keys once all VIEW_ROWS rows are taken,
  // only raise unstoredFrames.
  if (channel >= model->channels) {
    ++model->unstoredFrames;
    return;
  }
  ViewChannel *c = &model->channel[channel];
  // The channel counts come before the row lookup, so a frame that finds no room in the table
  // still counts on its channel.
  WindowAdd(sent ? &c->tx : &c->rx, timeUs, 1);
  ++(sent ? c->txTotal : c->rxTotal);
  WindowAdd(&c->bits, timeUs, CanFrameBits(frame));

  uint64_t key = KeyOf(channel, frame);
  unsigned at = LowerBound(model, key);
  ViewRow *row;
  bool first = false;
  if (at < model->rowCount && model->keys[at] == key) {
    row = &model->rows[model->order[at]];
  } else if (model->rowCount < VIEW_ROWS) {
    row = InsertRow(model, at, key, channel, frame);
    first = true;
  } else {
    ++model->unstoredFrames;
    return;
  }
  UpdateRow(row, first, frame, sent, timeUs);
  // row - model->rows is the row's slot, which also indexes trails.
  Trail(&model->trails[row - model->rows], frame, sent, timeUs);
}

void ViewBusOn(ViewModel *model, uint8_t channel, int64_t timeUs) {
  if (channel >= model->channels)
    return;
  ViewChannel *c = &model->channel[channel];
  ViewChannelState before = ViewStateOf(c);
  c->on = true;
  // Bus on clears status and chipError, so a bus-off status from before does not carry over.
  c->status = 0;
  c->chipError = 0;
  StateChanged(c, before, timeUs);
}

void ViewBusOff(ViewModel *model, uint8_t channel, int64_t timeUs) {
  if (channel >= model->channels)
    return;
  ViewChannel *c = &model->channel[channel];
  ViewChannelState before = ViewStateOf(c);
  c->on = false;
  StateChanged(c, before, timeUs);
}

void ViewStatus(ViewModel *model, uint8_t channel, uint8_t status, uint8_t chipError,
                int64_t timeUs) {
  if (channel >= model->channels)
    return;
  ViewChannel *c = &model->channel[channel];
  ViewChannelState before = ViewStateOf(c);
  c->status = status;
  c->chipError = chipError;
  StateChanged(c, before, timeUs);
}

void ViewClearCounts(ViewModel *model) {
  for (unsigned i = 0; i < model->rowCount; ++i) {
    ViewRow *row = &model->rows[i];
    row->count = 0;
    row->periodUs = -1;
    WindowClear(&row->frames);
  }
}

void ViewBitrate(ViewModel *model, uint8_t channel, uint32_t bitrate) {
  if (channel < model->channels)
    model->channel[channel].bitrate = bitrate;
}

void ViewQueueDropped(ViewModel *model, uint8_t channel, uint32_t total) {
  if (channel >= model->channels)
    return;
  ViewChannel *c = &model->channel[channel];
  // total is a running count. The first report only sets the baseline, and later ones add the
  // difference, which survives a wrap: seen 4294967290 and total 5 add 11.
  if (c->queueBaseline)
    c->queueLost += static_cast<uint32_t>(total - c->queueSeen); // modulo 2^32
  c->queueSeen = total;
  c->queueBaseline = true;
}

void ViewOverflow(ViewModel *model, uint8_t channel, uint32_t lost, bool uncounted) {
  if (channel >= model->channels)
    return;
  ViewChannel *c = &model->channel[channel];
  ++c->overflows;
  c->overflowFrames += lost;
  // Once set, uncounted stays set.
  c->overflowUncounted = c->overflowUncounted || uncounted;
}

uint64_t ViewDriverFrames(const ViewChannel *channel) {
  // The larger of the two counts, not their sum.
  return channel->driverLost > channel->overflowFrames ? channel->driverLost
                                                       : channel->overflowFrames;
}

void ViewDriverLost(ViewModel *model, uint8_t channel, uint64_t lost) {
  if (channel < model->channels)
    model->channel[channel].driverLost += lost;
}

void ViewAddMessage(ViewModel *model, const char *text, size_t length) {
  size_t start = 0;
  // Splits the text at newlines; i == length ends the last piece. Empty pieces are skipped, so
  // "a\n\nb\n" adds "a" and "b".
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n')
      continue;
    if (i > start)
      AddLine(model, text + start, i - start);
    start = i + 1;
  }
}

const ViewRow *ViewRowAt(const ViewModel *model, unsigned i) {
  return &model->rows[model->order[i]];
}

const ViewTrailFrame *ViewTrailAt(const ViewTrail *trail, unsigned k) {
  // k 0 is the newest frame; callers keep k below held.
  return &trail->frames[(trail->newest + VIEW_TRAIL - k) % VIEW_TRAIL];
}

bool ViewTrailBefore(const ViewTrail *trail, unsigned k, int64_t *us) {
  // Gives the time of the frame held just before the k-th newest; false for the oldest held frame.
  if (k + 1 >= trail->held)
    return false;
  *us = ViewTrailAt(trail, k + 1)->us;
  return true;
}

const ViewMessage *ViewMessageAt(const ViewModel *model, unsigned i) {
  // i 0 is the newest message.
  return &model->messages[(model->messageNewest + VIEW_MESSAGES - i) % VIEW_MESSAGES];
}

uint32_t ViewWindowSum(const ViewWindow *window, int64_t nowUs) {
  if (window->newest == NO_TENTH)
    return 0;
  int64_t now = TenthOf(nowUs);
  uint32_t sum = 0;
  // Sums the VIEW_TENTHS tenths before now's tenth, leaving out the one still filling. Only tenths
  // still held in the ring are read: not after newest and within VIEW_SLOTS of it. A window that
  // has gone quiet therefore adds nothing.
  for (int64_t t = now - VIEW_TENTHS; t < now; ++t)
    if (t <= window->newest && t > window->newest - VIEW_SLOTS)
      sum += window->counts[SlotOf(t)];
  return sum;
}

bool ViewByteChanged(const ViewRow *row, unsigned i, int64_t nowUs) {
  int64_t changed = row->changedUs[i];
  // A byte counts as changed when its change was less than VIEW_CHANGE_US before nowUs.
  return changed != VIEW_NEVER && nowUs - changed < VIEW_CHANGE_US;
}

ViewChannelState ViewStateOf(const ViewChannel *channel) {
  if (!channel->on)
    return VIEW_OFF;
  // Bus off is tested before warning, so a status with both bits shows bus off.
  if (channel->status & CHIP_STATUS_BUS_OFF)
    return VIEW_BUS_OFF;
  if (channel->status & CHIP_STATUS_WARNING)
    return VIEW_WARNING;
  return VIEW_ON;
}

uint32_t ViewLoadTenths(const ViewChannel *channel, int64_t nowUs) {
  if (channel->bitrate == 0)
    return 0;
  uint64_t bits = ViewWindowSum(&channel->bits, nowUs);
  // Gives the load in tenths of a percent, rounded by adding half the bitrate: 499000 bits at
  // 500000 bit/s give (499000000 + 250000) / 500000 = 998.
  return static_cast<uint32_t>((bits * 1000 + channel->bitrate / 2) / channel->bitrate);
}
