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
// Each name is one interface name of at most IFNAMSIZ-1 characters; a longer
// one is cut.
void ChannelNames(unsigned board, char names[2][IFNAMSIZ]);

// Reads "<a>,<b>" into the names it gives (a part left empty keeps its
// name). Returns false when the text holds no comma.
bool ParseChannelPair(const char *text, char names[2][IFNAMSIZ]);
