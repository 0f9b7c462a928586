// What the kernel knows about a network interface, and the two changes the
// driver makes to a CAN interface (bit timing, link up/down), over rtnetlink.
#pragma once
#include <cstdint>
#include <net/if.h>

struct LinkState {
  int index;             // 0: no such interface
  bool isCan;            // its hardware type is CAN
  bool up;               // administratively up
  char kind[16];         // "can", "vcan", "vxcan", ... ("" when none)
  char driver[32];       // the kernel driver behind it, else its kind
  bool hasBitTiming;     // a CAN controller (kind "can"), not a virtual interface
  uint32_t bitrate;      // bit/s, 0 when not configured
  uint32_t samplePoint;  // tenths of a percent, 0 when not reported
  uint32_t sjw;
  uint32_t clockHz;      // controller clock, 0 when none
  uint32_t txQueueLen;
};

// Fills *state for the interface name. Returns 0, or an errno value when the
// kernel cannot be asked (no such interface gives index 0 and returns 0).
int QueryLink(const char *name, LinkState *state);

// Sets the bit rate, sample point (tenths of a percent) and SJW; the kernel
// computes the rest for its controller. Needs CAP_NET_ADMIN and the link
// down. Returns 0 or the kernel's errno (EPERM, EBUSY, EOPNOTSUPP, ...).
int SetLinkBitTiming(int index, uint32_t bitrate, uint32_t samplePoint, uint32_t sjw);

// Brings the link up or down. Returns 0 or an errno value.
int SetLinkUp(int index, bool up);
