/*
 * Decides which rows of the live model, or of a snapshot taken at a freeze, a drawing shows and in
 * what order, keeping the user's choices of order, filter, hiding, chosen row and following.
 * ViewTableOrder ranks slots once. ViewTableUpdate then walks either the model's id order or that
 * rank, tests each row against the filter and the hide rule, and fills shown and the counts.
 * ViewTableChosen, ViewTableMove and ViewTableFollow work on that shown list by slot, so they see
 * the rows of the last update. ViewFollowLine formats one frame of a row's trail.
 */
#include "console/view/view_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/line_time.h"
#include "protocol/log_frame.h"

namespace {

const ViewModel *Source(const ViewTable *table, const ViewModel *model) {
  return table->frozen ? &table->snapshot : model;
}

int64_t SourceUs(const ViewTable *table, int64_t nowUs) {
  return table->frozen ? table->frozenUs : nowUs;
}

// With the default 5000000 us, a row whose data last changed 5 s before sourceUs is hidden; while
// frozen, sourceUs is the freeze time.
bool Hidden(const ViewTable *table, const ViewRow *row) {
  return table->hiding && table->sourceUs - row->dataChangedUs >= table->hideUs;
}

void Consider(ViewTable *table, unsigned slot) {
  const ViewRow *row = &table->source->rows[slot];
  // The filter is tested first, so a row that is both filtered out and standing still counts only
  // as filtered.
  if (table->filtering && !ViewRowPasses(&table->filter, row))
    ++table->filteredCount;
  else if (Hidden(table, row))
    ++table->hiddenCount;
  else
    table->shown[table->shownCount++] = static_cast<uint16_t>(slot);
}

} // namespace

void ViewTableReset(ViewTable *table) {
  table->order = VIEW_BY_ID;
  table->ranked = 0;
  table->filtering = false;
  table->filterText[0] = '\0';
  table->hiding = false;
  table->hideUs = VIEW_HIDE_DEFAULT_US;
  table->ascii = false;
  table->frozen = false;
  table->selected = VIEW_NO_ROW;
  table->following = false;
  table->keyList = false;
  table->source = nullptr;
  table->shownCount = 0;
  table->hiddenCount = 0;
  table->filteredCount = 0;
}

void ViewTableOrder(ViewTable *table, const ViewModel *model, ViewOrder order, int64_t nowUs) {
  table->order = order;
  table->ranked = 0;
  if (order == VIEW_BY_ID)
    return;
  const ViewModel *source = Source(table, model);
  int64_t now = SourceUs(table, nowUs);
  // Rate or time of the last frame, larger first; then the id order.
  static int64_t value[VIEW_ROWS];
  static uint64_t key[VIEW_ROWS];
  for (unsigned slot = 0; slot < source->rowCount; ++slot) {
    const ViewRow *row = &source->rows[slot];
    value[slot] = order == VIEW_BY_RATE ? ViewWindowSum(&row->frames, now) : row->lastUs;
    key[slot] = row->key;
    table->rank[slot] = static_cast<uint16_t>(slot);
  }
  // Larger value first, ties by key ascending: rates 50, 50 and 10 for keys 0x200, 0x100 and 0x300
  // rank as 0x100, 0x200, 0x300.
  std::sort(table->rank, table->rank + source->rowCount, [](uint16_t a, uint16_t b) {
    return value[a] != value[b] ? value[a] > value[b] : key[a] < key[b];
  });
  // Rows that arrive later get slots at or above ranked, and ViewTableUpdate appends them after
  // the ranked ones.
  table->ranked = source->rowCount;
}

bool ViewTableFilter(ViewTable *table, const char *text, char *reason, size_t reasonSize) {
  if (text[0] == '\0') {
    table->filtering = false;
    table->filterText[0] = '\0';
    return true;
  }
  FrameFilterSet filter;
  // Parsed into a local set, so on failure the table's filter and its text stay as they were.
  if (ParseFrameFilters(text, &filter, reason, reasonSize) != nullptr)
    return false;
  table->filter = filter;
  table->filtering = true;
  // Only the header's copy is cut to VIEW_FILTER_CHARS; the parsed filter uses the whole text.
  snprintf(table->filterText, sizeof table->filterText, "%s", text);
  return true;
}

void ViewTableFreeze(ViewTable *table, const ViewModel *model, bool on, int64_t nowUs) {
  // Only the change to frozen copies the model, so freezing again while frozen keeps the first
  // snapshot and its time.
  if (on && !table->frozen) {
    memcpy(&table->snapshot, model, sizeof *model);
    table->frozenUs = nowUs;
  }
  table->frozen = on;
}

void ViewTableUpdate(ViewTable *table, const ViewModel *model, int64_t nowUs) {
  table->source = Source(table, model);
  table->sourceUs = SourceUs(table, nowUs);
  table->shownCount = 0;
  table->hiddenCount = 0;
  table->filteredCount = 0;
  const ViewModel *source = table->source;
  if (table->order == VIEW_BY_ID) {
    for (unsigned i = 0; i < source->rowCount; ++i)
      Consider(table, source->order[i]);
    return;
  }
  // The source may hold fewer rows than were ranked, for instance after switching between snapshot
  // and model, so both the count and each slot are checked against rowCount.
  unsigned ranked = table->ranked < source->rowCount ? table->ranked : source->rowCount;
  for (unsigned i = 0; i < ranked; ++i)
    if (table->rank[i] < source->rowCount)
      Consider(table, table->rank[i]);
  // Slots past ranked, the rows that came after the ranking, are taken in slot order.
  for (unsigned slot = ranked; slot < source->rowCount; ++slot)
    Consider(table, slot);
}

int ViewTableChosen(const ViewTable *table) {
  if (table->selected == VIEW_NO_ROW)
    return -1;
  for (unsigned i = 0; i < table->shownCount; ++i)
    if (table->shown[i] == table->selected)
      return static_cast<int>(i);
  return -1;
}

void ViewTableMove(ViewTable *table, int by) {
  if (table->shownCount == 0)
    return;
  // With five rows shown and the choice at 3, by +10 clamps to 4; with none chosen, by -1 gives 4
  // and by 1 gives 0, and by 0 also takes the last.
  int last = static_cast<int>(table->shownCount) - 1;
  int at = ViewTableChosen(table);
  if (at < 0)
    at = by > 0 ? 0 : last;
  else
    at = std::clamp(at + by, 0, last);
  // selected holds a slot, not a place in the list, so the choice stays on its row when the order
  // or the filter changes.
  table->selected = table->shown[at];
}

void ViewTableFollow(ViewTable *table) {
  if (table->following) {
    table->following = false;
    return;
  }
  // With nothing shown, following does not start.
  if (ViewTableChosen(table) < 0) {
    if (table->shownCount == 0)
      return;
    table->selected = table->shown[0];
  }
  table->following = true;
}

bool ViewRowPasses(const FrameFilterSet *filter, const ViewRow *row) {
  // Rebuilds a SocketCAN-style id carrying its extended and remote flags, so candump filters that
  // test those flags match.
  uint32_t canId =
      row->id | (row->extended ? CANID_EFF_FLAG : 0) | (row->remote ? CANID_RTR_FLAG : 0);
  return FramePasses(filter, canId);
}

size_t ViewFollowLine(const ViewRow *row, const ViewTrail *trail, unsigned k, char *out,
                      size_t size) {
  const ViewTrailFrame *f = ViewTrailAt(trail, k);
  char time[LINE_TIME_SIZE], delta[LINE_TIME_SIZE];
  LineTimes times;
  // A fresh LineTimes for the absolute time, then another reset so the delta depends only on this
  // frame and, when the trail has one, the frame before it, which primes the state.
  LineTimesReset(&times);
  FormatLineTime('a', &times, row->channel, f->us, nullptr, time);
  int64_t before;
  LineTimesReset(&times);
  if (ViewTrailBefore(trail, k, &before))
    FormatLineTime('d', &times, row->channel, before, nullptr, delta);
  FormatLineTime('d', &times, row->channel, f->us, nullptr, delta);
  // Clamped to FRAME_DATA_WIDTH so the data loop never reads past the trail frame's bytes.
  unsigned length = f->dlc > FRAME_DATA_WIDTH ? FRAME_DATA_WIDTH : f->dlc;
  int n = snprintf(out, size, "%s %s  %s%u  %0*X   [%u] ", time, delta, f->sent ? "TX" : "RX",
                   row->channel, row->extended ? 8 : 3, row->id, length);
  // snprintf returns the length it would have written; clamping to size - 1 keeps at on the
  // terminating zero when the line was cut.
  size_t at = n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
  if (row->remote) {
    n = snprintf(out + at, size - at, " remote request");
    at += n < 0 ? 0 : std::min(static_cast<size_t>(n), size - at - 1);
  } else {
    // Each byte adds three characters, such as " DE", and needs a fourth for the zero; bytes that
    // would not fit are left off.
    for (unsigned i = 0; i < length && at + 3 < size; ++i)
      at += static_cast<size_t>(snprintf(out + at, size - at, " %02X", f->data[i]));
  }
  return at;
}
