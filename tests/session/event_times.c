/* The C library's times of a driver's objects: event_times LIBRARY opens
 * both channels of the driver library at that path (error indication,
 * transmit confirmation and time stamps on), takes their events until
 * neither channel has had one for half a second, and prints a line for
 * each frame, confirmation, status event and overflow, oldest first per
 * channel: "<channel> <kind> <id in hex> <seconds since 1970>.<micros>". */
#include <stdio.h>
#include <string.h>

#include "zoruda2.h"

#define QUIET_ROUNDS 5

int main(int argc, char **argv) {
  zr_open_params params;
  zr_event events[64];
  unsigned ch, quiet = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: event_times LIBRARY\n");
    return 2;
  }
  memset(&params, 0, sizeof params);
  params.interface = argv[1];
  for (ch = 0; ch < ZR_CHANNELS; ch++) {
    zr_channel_params c = {1, 255, 0x00, 0x14, 0xfa,
                           ZR_MODE_ERROR_INDICATION | ZR_MODE_TX_CONFIRMATION |
                               ZR_MODE_TIME_STAMPS};
    params.channel[ch] = c;
  }
  if (zr_open(&params) != ZR_OK) {
    fprintf(stderr, "event_times: %s\n", zr_last_error());
    return 1;
  }
  while (quiet < QUIET_ROUNDS) {
    int got = 0;
    for (ch = 0; ch < ZR_CHANNELS; ch++) {
      int n = zr_receive((uint8_t)ch, events, 64, 50), i;
      for (i = 0; i < n; i++) {
        const zr_event *e = &events[i];
        if (e->kind >= ZR_FRAME && e->kind <= ZR_OVERFLOW)
          printf("%u %u %X %.6f\n", e->channel, e->kind, (unsigned)e->id, e->time);
      }
      got += n > 0 ? n : 0;
    }
    quiet = got > 0 ? 0 : quiet + 1;
  }
  zr_close();
  return 0;
}
