// What the live table shows of its model (view_model.h), as the user has
// asked: the order of the rows, a filter, rows hidden while their data stand
// still, an ASCII column, the table frozen, a chosen row and its trail
// followed. No output, no clock: times come from the caller, as the model's.
//
// Orders. By id: the model's own order. By rate (the most frames of the last
// second first) and by age (the newest frame first): the rows are ranked
// once, when the order is chosen (ties in id order), and keep that place for
// as long as the order holds; rows that come later follow the ranked ones,
// in the order they came. Rows never trade places within one order: to rank
// them anew, choose the order again.
//
// Filter: candump's filters (display/frame_filter.h) on the rows' channel
// identifiers, flags included; error masks have nothing to match here. Hide:
// rows whose data have not changed (ViewRow::dataChangedUs) for hideUs.
// Both only leave rows out of the drawing; the model counts on.
//
// Freeze: the model is copied as it is (the snapshot) and the rows are shown
// from the copy, at the time of the freeze, while the model goes on counting
// the bus; the header's figures stay live.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/view/view_model.h"
#include "display/frame_filter.h"

enum ViewOrder : uint8_t { VIEW_BY_ID, VIEW_BY_RATE, VIEW_BY_AGE };
constexpr unsigned VIEW_ORDERS = 3;
constexpr int64_t VIEW_HIDE_DEFAULT_US = 5000000;
// The longest filter text kept for the header (a prompt's line).
constexpr unsigned VIEW_FILTER_CHARS = 63;
constexpr uint16_t VIEW_NO_ROW = 0xFFFF;
// A follow line: a time, a delta and candump's frame line.
constexpr size_t VIEW_FOLLOW_LINE_SIZE = 128;

struct ViewTable {
  ViewOrder order;
  unsigned ranked;          // rows ranked when the order was chosen
  uint16_t rank[VIEW_ROWS]; // their slots, in the order
  bool filtering;
  FrameFilterSet filter;
  char filterText[VIEW_FILTER_CHARS + 1];
  bool hiding;
  int64_t hideUs;
  bool ascii;
  bool frozen;
  int64_t frozenUs;
  ViewModel snapshot;
  uint16_t selected; // the chosen row's slot; VIEW_NO_ROW: none
  bool following;    // the chosen row's trail in place of the rows
  bool keyList;      // the list of keys in place of the rows
  // Made by ViewTableUpdate for a drawing:
  const ViewModel *source;   // the model, or the snapshot while frozen
  int64_t sourceUs;          // the time the rows are shown at
  uint16_t shown[VIEW_ROWS]; // the rows shown, as slots, in order
  unsigned shownCount;
  unsigned hiddenCount;   // left out for data standing still
  unsigned filteredCount; // left out by the filter
};

// Everything as without the keys: by id, nothing filtered or hidden (hiding
// set to VIEW_HIDE_DEFAULT_US), no ASCII, not frozen, no row chosen.
void ViewTableReset(ViewTable *table);

// Chooses the order and ranks the rows the table shows now.
void ViewTableOrder(ViewTable *table, const ViewModel *model, ViewOrder order, int64_t nowUs);

// A filter text: true when taken (an empty one ends filtering); otherwise
// the reason in reason (reasonSize bytes) and the filter stays as it was.
bool ViewTableFilter(ViewTable *table, const char *text, char *reason, size_t reasonSize);

// Freezes the rows as the model has them now, or lets them go on.
void ViewTableFreeze(ViewTable *table, const ViewModel *model, bool on, int64_t nowUs);

// The rows to draw at nowUs, into shown and the counts.
void ViewTableUpdate(ViewTable *table, const ViewModel *model, int64_t nowUs);

// The chosen row's place among those shown; -1 when none is chosen or it
// is not shown.
int ViewTableChosen(const ViewTable *table);

// Moves the choice by `by` rows among those shown (the last update's),
// stopping at the first and the last; with no row chosen (or one not shown),
// Down chooses the first row and Up the last.
void ViewTableMove(ViewTable *table, int by);

// Follows the chosen row (the first shown when none is), or stops
// following.
void ViewTableFollow(ViewTable *table);

// Whether the row passes the filter.
bool ViewRowPasses(const FrameFilterSet *filter, const ViewRow *row);

// The k-th newest frame of the row's trail (k < held) as a line: its time as
// candump -t a writes it, then the line candump -t d prints for it with the
// channel's name ("RX0", "TX0") where candump has the interface's:
//   "(1734000000.123456) (000.010000)  RX0  123   [4]  DE AD BE EF"
// The delta is to the frame before it in the trail (0 for the row's first
// frame, and for a frame dated before the one before it). Returns the
// length.
size_t ViewFollowLine(const ViewRow *row, const ViewTrail *trail, unsigned k, char *out,
                      size_t size);
