// Which SocketCAN interfaces are channel 0 and 1 of a board.
#pragma once
#include <cstddef>
#include <net/if.h>

// Names for board N, in this order of precedence:
//   1. the environment variable SOCKETCAN_BOARD<N>="<channel 0>,<channel 1>"
//      (either part may be empty, e.g. ",vcan1");
//   2. the registry key SOFTWARE\Orvento\Quazel\socketcan\Board<N>, values
//      "Channel0" and "Channel1";
//   3. can<2N> and can<2N+1>.
// An interface name has at most IFNAMSIZ-1 (15) characters. A longer one is
// never cut (that would name another interface): false, with the reason in
// `error` naming the board, the name (its start, when long) and where it came
// from, short enough for an open answer.
bool ChannelNames(unsigned board, char names[2][IFNAMSIZ], char *error, size_t errorSize);
