/* The C library as a C program uses it, through the shared library:
 * c_api_probe INTERFACE opens the interface (qzsim, by name or path) with
 * both channels at 1 Mbit/s, sends frames on channel 0 and checks that
 * channel 1 receives each once, in order, and that channel 0 confirms
 * them; a missing library is refused with the program's text. Prints
 * "ok" or "FAIL" lines; the exit status is 0 when all passed. */
#include <stdio.h>
#include <string.h>

#include "zoruda2.h"

#define FRAMES 200
#define WAIT_MS 5000

static int failures;

static void check(int ok, const char *what) {
  printf("%s - %s\n", ok ? "ok" : "FAIL", what);
  if (!ok)
    failures++;
}

static unsigned counter(const zr_event *e) {
  return (unsigned)e->data[0] | (unsigned)e->data[1] << 8;
}

/* Takes the channel's events until count frames of the kind came or
 * nothing comes for WAIT_MS; returns how many came in order. */
static unsigned take(uint8_t channel, uint8_t kind, unsigned count) {
  zr_event events[32];
  unsigned next = 0;
  int n, i;
  while (next < count && (n = zr_receive(channel, events, 32, WAIT_MS)) > 0)
    for (i = 0; i < n; i++)
      if (events[i].kind == kind && events[i].id == 0x123 && counter(&events[i]) == next)
        next++;
  return next;
}

int main(int argc, char **argv) {
  zr_open_params params;
  zr_frame frame;
  unsigned i;
  char name[200];
  if (argc != 2) {
    fprintf(stderr, "usage: c_api_probe INTERFACE\n");
    return 2;
  }
  printf("library %s\n", zr_version());

  memset(&params, 0, sizeof params);
  for (i = 0; i < ZR_CHANNELS; i++) {
    zr_channel_params c = {1, 255, 0x00, 0x14, 0xfa,
                           ZR_MODE_ERROR_INDICATION | ZR_MODE_TX_CONFIRMATION |
                               ZR_MODE_TIME_STAMPS};
    params.channel[i] = c;
  }
  params.interface = "no_such_interface";
  check(zr_open(&params) == ZR_ERROR &&
            strncmp(zr_last_error(), "LoadLibrary 126: no_such_interface", 34) == 0,
        "a missing library: LoadLibrary 126 and its name");
  printf("%s\n", zr_last_error());

  params.interface = argv[1];
  if (zr_open(&params) != ZR_OK) {
    printf("FAIL - open: %s\n", zr_last_error());
    return 1;
  }
  zr_interface_name(name, sizeof name);
  printf("interface %s\n", name);
  memset(&frame, 0, sizeof frame);
  frame.id = 0x123;
  frame.dlc = 2;
  for (i = 0; i < FRAMES; i++) {
    frame.data[0] = (uint8_t)i;
    frame.data[1] = (uint8_t)(i >> 8);
    if (zr_send(0, &frame, WAIT_MS) != ZR_OK) {
      printf("FAIL - send %u: %s\n", i, zr_last_error());
      failures++;
      break;
    }
  }
  check(take(1, ZR_FRAME, FRAMES) == FRAMES, "channel 1 received every frame once, in order");
  check(take(0, ZR_CONFIRM, FRAMES) == FRAMES, "channel 0 confirmed every frame, in order");
  check(zr_release(0) == ZR_OK && zr_release(1) == ZR_OK, "both channels given up");
  check(zr_receive(1, NULL, 0, 0) == ZR_ERROR, "the interface is closed");
  return failures == 0 ? 0 : 1;
}
