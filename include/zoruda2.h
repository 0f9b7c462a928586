/* libzoruda2 (zoruda2api.dll on Windows): a CAN interface's driver library
 * through ZoRuda2's own binding, reader thread and receive queue, for
 * programs other than zoruda2 (the python-can interface is one).
 * The contract is docs/c-api.md.
 *
 * A plain C header, for C and C++. Every function uses the platform's
 * default C calling convention (cdecl on 32-bit Windows: ctypes.CDLL, not
 * WinDLL).
 *
 * One interface per process: the binding and the queue are process-wide.
 * Its two channels may be used at once, from two threads: one thread
 * receiving per channel, any thread sending.
 *
 * A pointer argument that is NULL, and an out buffer of size 0, are refused:
 * the function returns ZR_ERROR and zr_last_error() says which. The library
 * writes nothing to the process's standard output or error: what went wrong
 * is in zr_last_error().
 */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. Functions that can fail return ZR_OK or a negative value, and
 * zr_last_error() then says why in the words of the zoruda2 program. */
#define ZR_OK 0
#define ZR_ERROR (-1)
#define ZR_FIFO_FULL (-2) /* zr_send: the driver's transmit FIFO stayed full (status 2) */

/* A board has these channels, numbered from 0. */
#define ZR_CHANNELS 2

/* Special-mode bits of a channel (the program's <Modes>, first character
 * the lowest bit). */
#define ZR_MODE_ERROR_INDICATION 0x01 /* controller status events */
#define ZR_MODE_AUTO_BUS_ON 0x02
#define ZR_MODE_TX_CONFIRMATION 0x04 /* each sent frame comes back as ZR_CONFIRM */
#define ZR_MODE_TIME_STAMPS 0x08     /* times from the driver's stamps */

/* One channel's set-up, as the program's command line takes it. */
typedef struct zr_channel_params {
  uint8_t used;       /* 1: set this channel up and put it on the bus; 0: leave it */
  uint8_t speed_code; /* the program's <SpeedCode>, normally 255 */
  uint8_t btr0;       /* SJA1000 bus timing at 16 MHz: 0x00 0x1c is 500 kbit/s */
  uint8_t btr1;
  uint8_t conf_reg;   /* normally 0xfa */
  uint8_t modes;      /* ZR_MODE_* */
} zr_channel_params;

typedef struct zr_open_params {
  /* A registered interface name ("qzsim", "socketcan"), looked up as the
   * program does, or a library path (anything with '/' or '\' in it). */
  const char *interface;
  /* Where a library name without a folder (the registry's default
   * <name>.so) is looked for first; NULL or "": only where the program
   * looks (beside the running executable, ../lib/zoruda2 from there, then
   * the system's search). */
  const char *library_folder;
  uint8_t board;
  zr_channel_params channel[ZR_CHANNELS];
} zr_open_params;

/* What zr_receive hands over. */
#define ZR_FRAME 1         /* a received frame */
#define ZR_CONFIRM 2       /* a transmit confirmation: a frame this channel sent */
#define ZR_STATUS 3        /* a controller status event; also its error frame */
#define ZR_OVERFLOW 4      /* the driver's receiver overflow; also its error frame */
#define ZR_LOST 5          /* count objects of the channel dropped before the caller got them */
#define ZR_GENERAL_ERROR 6 /* a GeneralError of the driver: zr_event_text */

/* Flags of an event's frame. */
#define ZR_EXTENDED 0x01    /* 29-bit identifier */
#define ZR_REMOTE 0x02      /* remote frame */
#define ZR_ERROR_FRAME 0x04 /* id holds the error classes, data the details */
#define ZR_STAMPED 0x08     /* the time comes from the driver's time stamp */
#define ZR_UNCOUNTED 0x10   /* ZR_OVERFLOW: more frames were lost there than count says */

/* One event: 32 bytes, no padding. */
typedef struct zr_event {
  double time;      /* seconds since 1970, on the clock of zoruda2 --log */
  uint32_t id;      /* identifier; error classes for ZR_ERROR_FRAME */
  uint32_t count;   /* ZR_LOST: objects lost; ZR_OVERFLOW: frames the driver counted
                       lost there; ZR_GENERAL_ERROR: text number */
  uint8_t kind;     /* ZR_FRAME ... */
  uint8_t channel;
  uint8_t flags;    /* ZR_EXTENDED ... */
  uint8_t dlc;      /* data length, 0-8 (a remote frame's: the length asked for) */
  uint8_t data[8];  /* the bytes past dlc are 0 */
  uint8_t status;   /* ZR_STATUS: the status byte (0x80 bus off, 0x40 warning) */
  uint8_t chip_error; /* ZR_STATUS: the SJA1000 error code capture */
  uint8_t reserved[2];
} zr_event;

/* A frame to send. A value out of its range is refused, never cut to fit. */
typedef struct zr_frame {
  uint32_t id;     /* standard: 0-0x7FF; with ZR_EXTENDED: 0-0x1FFFFFFF */
  uint8_t flags;   /* ZR_EXTENDED, ZR_REMOTE; no other bit */
  uint8_t dlc;     /* 0-8 data bytes; a remote frame's: the length it asks for */
  uint8_t data[8]; /* the bytes past dlc are not sent */
} zr_frame;

/* Opens the interface and sets up and puts on the bus each used channel
 * (at least one; its modes ZR_MODE_* only). With the interface open already
 * (the same interface and board), only sets up the used channels, which
 * must not be in use. The set-up always
 * asks the driver for transmit confirmations (zr_release waits for them);
 * they are handed over only with ZR_MODE_TX_CONFIRMATION. */
int zr_open(const zr_open_params *params);

/* Gives the channel up: waits (at most 2 s) until the frames sent have been
 * confirmed, since a bus off drops what is still in the transmit FIFO, then
 * takes it off the bus. The last channel given up closes the interface. */
int zr_release(uint8_t channel);

/* Closes the interface, whatever channels are in use. Harmless when closed. */
void zr_close(void);

int zr_bus_on(uint8_t channel);
int zr_bus_off(uint8_t channel);

/* Writes a transmit request. A frame the console's --send would refuse is
 * refused with the same reason (ZR_ERROR; nothing goes to the driver). A
 * full transmit FIFO (status 2) is tried again every millisecond for up to
 * timeout_ms, then ZR_FIFO_FULL. */
int zr_send(uint8_t channel, const zr_frame *frame, uint32_t timeout_ms);

/* Up to max events of the channel, oldest first, waiting up to timeout_ms
 * for the first. Returns their number, 0 when none came in time, ZR_ERROR
 * when the channel is not in use (or was given up meanwhile). */
int zr_receive(uint8_t channel, zr_event *events, unsigned max, uint32_t timeout_ms);

/* The text of a ZR_GENERAL_ERROR event, copied into out (size bytes, cut to
 * fit). The last 32 texts are kept; an older one is "(text no longer kept)". */
int zr_event_text(const zr_event *event, char *out, size_t size);

/* Why the last failed call of this thread failed. */
const char *zr_last_error(void);

/* The driver library's path as the last zr_open resolved it, and the
 * interface's long name from its InterfaceInfo (empty before); copied as
 * zr_event_text copies. */
int zr_library_path(char *out, size_t size);
int zr_interface_name(char *out, size_t size);

/* The BTR0/BTR1 that give a bit rate in bit/s exactly, for an SJA1000 at
 * 16 MHz: those of zoruda2 --help's table for its rates, otherwise the
 * setting sampled nearest 87.5 % (8 to 25 quanta, the most among equals,
 * synchronisation jump width 1). ZR_ERROR for a rate no setting gives. */
int zr_bit_timing(uint32_t bitrate, uint8_t *btr0, uint8_t *btr1);

/* The interfaces the registry names (docs/registry.md), each followed by a
 * line feed, into out; returns how many, or ZR_ERROR when they do not fit.
 * qzsim is not among them unless registered: it needs no entry. */
int zr_interfaces(char *out, size_t size);

/* The library's version: the program's, as "zoruda2 --version" prints it
 * after the name (major.minor.patch, such as "0.5.0"). */
const char *zr_version(void);

#ifdef __cplusplus
}
#endif
