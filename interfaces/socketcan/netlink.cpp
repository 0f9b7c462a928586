/*
 * Queries and changes network links over rtnetlink, opening a new NETLINK_ROUTE socket for each
 * exchange. A request is built in a fixed Request buffer. StartRequest writes the headers,
 * AddAttribute appends attributes, and EndNest patches a nest's length once its children are in.
 * Exchange sends the request and reads back one answer. QueryLink parses the RTM_NEWLINK reply
 * into a LinkState and takes the driver name from sysfs. SetLinkBitTiming and SetLinkUp ask for an
 * acknowledge and return the errno it carries.
 */
#include "interfaces/socketcan/netlink.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/can/netlink.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// QueryLink's answer must fit here, since Exchange reads it with a single recv.
constexpr size_t BUFFER_SIZE = 16384;

// One request: its bytes, with the header and the link message at the start
// and the attributes appended after them.
struct Request {
  // Aligned so that Header's cast of the first bytes gives an aligned nlmsghdr.
  alignas(nlmsghdr) char bytes[1024];
  nlmsghdr *Header() { return reinterpret_cast<nlmsghdr *>(bytes); }
  ifinfomsg *Info() { return static_cast<ifinfomsg *>(NLMSG_DATA(Header())); }
};

void StartRequest(Request *r, uint16_t type, uint16_t flags, int index) {
  // Zeroing sends attribute padding and unset ifinfomsg fields (flags, change) as 0.
  std::memset(r->bytes, 0, sizeof r->bytes);
  // Attributes start at NLMSG_ALIGN of this length, right after the ifinfomsg.
  r->Header()->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  r->Header()->nlmsg_type = type;
  r->Header()->nlmsg_flags = flags;
  r->Info()->ifi_family = AF_UNSPEC;
  r->Info()->ifi_index = index;
}

// Appends an attribute; returns its offset in the request (for a nest).
size_t AddAttribute(Request *r, unsigned short type, const void *data, size_t length) {
  // Example: a fresh request is 16+16=32 bytes, and IFLA_IFNAME "can0" with its NUL gives rta_len
  // 4+5=9, so nlmsg_len becomes 32+RTA_ALIGN(9)=44.
  size_t at = NLMSG_ALIGN(r->Header()->nlmsg_len);
  rtattr a;
  a.rta_type = type;
  // rta_len counts no padding; the padding goes only into nlmsg_len.
  a.rta_len = uint16_t(RTA_LENGTH(length));
  std::memcpy(r->bytes + at, &a, sizeof a);
  if (length > 0)
    std::memcpy(r->bytes + at + RTA_LENGTH(0), data, length);
  r->Header()->nlmsg_len = uint32_t(at + RTA_ALIGN(a.rta_len));
  return at;
}

// Closes a nest opened at offset at: its length covers what follows it.
void EndNest(Request *r, size_t at) {
  // The nest's length spans its own header and every child appended since, so inner nests must be
  // closed before outer ones.
  uint16_t length = uint16_t(r->Header()->nlmsg_len - at);
  std::memcpy(r->bytes + at + offsetof(rtattr, rta_len), &length, sizeof length);
}

// Sends one request and reads the answer into buffer. Returns the answer's
// length or a negative errno.
int Exchange(nlmsghdr *request, char *buffer, size_t size) {
  // The socket is closed before returning, so nothing carries over between calls; a zeroed
  // sockaddr_nl addresses the kernel.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return -errno;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  int result;
  if (sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
             sizeof kernel) < 0) {
    result = -errno;
  } else {
    ssize_t n;
    do {
      // One datagram is read, retried only on EINTR.
      n = recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    result = n < 0 ? -errno : int(n);
  }
  close(fd);
  return result;
}

// The errno of an acknowledge (0 for success).
int AckError(const char *buffer, int length) {
  // An NLMSG_ERROR carries 0 for an acknowledge or a negative errno, which is negated here; an
  // answer without one gives EPROTO.
  for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buffer);
       NLMSG_OK(h, unsigned(length)); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR)
      return -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
  }
  return EPROTO;
}

void ParseCanData(const rtattr *data, LinkState *state) {
  int length = RTA_PAYLOAD(data);
  for (const rtattr *a = static_cast<const rtattr *>(RTA_DATA(data)); RTA_OK(a, length);
       a = RTA_NEXT(a, length)) {
    // The size checks keep a short attribute from being read past its end.
    if (a->rta_type == IFLA_CAN_BITTIMING && RTA_PAYLOAD(a) >= sizeof(can_bittiming)) {
      can_bittiming bt;
      std::memcpy(&bt, RTA_DATA(a), sizeof bt);
      state->bitrate = bt.bitrate;
      state->samplePoint = bt.sample_point;
      state->sjw = bt.sjw;
    } else if (a->rta_type == IFLA_CAN_CLOCK && RTA_PAYLOAD(a) >= sizeof(can_clock)) {
      can_clock clock;
      std::memcpy(&clock, RTA_DATA(a), sizeof clock);
      state->clockHz = clock.freq;
    }
  }
}

void ParseLinkInfo(const rtattr *info, LinkState *state) {
  int length = RTA_PAYLOAD(info);
  const rtattr *data = nullptr;
  for (const rtattr *a = static_cast<const rtattr *>(RTA_DATA(info)); RTA_OK(a, length);
       a = RTA_NEXT(a, length)) {
    // The copy stops at the kernel's NUL or the payload's end, cut to fit kind and always
    // terminated.
    if (a->rta_type == IFLA_INFO_KIND)
      std::snprintf(state->kind, sizeof state->kind, "%.*s", int(RTA_PAYLOAD(a)),
                    static_cast<const char *>(RTA_DATA(a)));
    else if (a->rta_type == IFLA_INFO_DATA)
      data = a;
  }
  // Every CAN controller's interface is of kind "can"; its bit timing is
  // reported once one has been set.
  state->hasBitTiming = std::strcmp(state->kind, "can") == 0;
  // IFLA_INFO_DATA may come before IFLA_INFO_KIND, so it is parsed only after the loop, once the
  // kind is known.
  if (data != nullptr && state->hasBitTiming)
    ParseCanData(data, state);
}

// The kernel driver of a device-backed interface, from sysfs.
bool DeviceDriver(const char *name, char *driver, size_t size) {
  char path[96];
  char target[256];
  std::snprintf(path, sizeof path, "/sys/class/net/%s/device/driver", name);
  // readlink does not terminate its result, so one byte is kept for the NUL.
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0)
    return false;
  target[n] = 0;
  const char *slash = std::strrchr(target, '/');
  // The last path component, at most 31 characters to fit driver.
  std::snprintf(driver, size, "%.31s", slash != nullptr ? slash + 1 : target);
  return true;
}

} // namespace

int QueryLink(const char *name, LinkState *state) {
  // Zeroed first, so every early return leaves index 0 and empty strings.
  std::memset(state, 0, sizeof *state);
  size_t nameLength = std::strlen(name);
  // No interface can have this name: the call returns 0 with index 0.
  if (nameLength == 0 || nameLength >= IFNAMSIZ)
    return 0;
  Request request;
  StartRequest(&request, RTM_GETLINK, NLM_F_REQUEST, 0);
  AddAttribute(&request, IFLA_IFNAME, name, nameLength + 1);
  // One buffer per thread, kept off the stack and never shared between concurrent calls.
  static thread_local char buffer[BUFFER_SIZE];
  int length = Exchange(request.Header(), buffer, sizeof buffer);
  if (length < 0)
    return -length;
  for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buffer);
       NLMSG_OK(h, unsigned(length)); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
      // ENODEV means no such interface, which is reported as 0 with index 0.
      return error == ENODEV ? 0 : error;
    }
    if (h->nlmsg_type != RTM_NEWLINK)
      continue;
    const ifinfomsg *info = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
    state->index = info->ifi_index;
    state->isCan = info->ifi_type == ARPHRD_CAN;
    state->up = (info->ifi_flags & IFF_UP) != 0;
    int attributes = int(IFLA_PAYLOAD(h));
    for (const rtattr *a = IFLA_RTA(info); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
      if (a->rta_type == IFLA_LINKINFO)
        ParseLinkInfo(a, state);
      else if (a->rta_type == IFLA_TXQLEN && RTA_PAYLOAD(a) >= 4)
        std::memcpy(&state->txQueueLen, RTA_DATA(a), 4);
    }
    // Without a sysfs driver, the kind stands in, else "unknown".
    if (!DeviceDriver(name, state->driver, sizeof state->driver))
      std::snprintf(state->driver, sizeof state->driver, "%s",
                    state->kind[0] != 0 ? state->kind : "unknown");
    return 0;
  }
  // Neither a link nor an error came back.
  return EPROTO;
}

int SetLinkBitTiming(int index, uint32_t bitrate, uint32_t samplePoint, uint32_t sjw) {
  Request request;
  StartRequest(&request, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
  // Opened empty; EndNest sets its length once the CAN data is in.
  size_t linkInfo = AddAttribute(&request, IFLA_LINKINFO, nullptr, 0);
  // Sent without a NUL.
  AddAttribute(&request, IFLA_INFO_KIND, "can", 3);
  size_t data = AddAttribute(&request, IFLA_INFO_DATA, nullptr, 0);
  // Zeroed, so every timing field except these three goes out as 0.
  can_bittiming bt = {};
  bt.bitrate = bitrate;
  bt.sample_point = samplePoint;
  bt.sjw = sjw;
  AddAttribute(&request, IFLA_CAN_BITTIMING, &bt, sizeof bt);
  EndNest(&request, data);
  EndNest(&request, linkInfo);
  char buffer[1024];
  int length = Exchange(request.Header(), buffer, sizeof buffer);
  return length < 0 ? -length : AckError(buffer, length);
}

int SetLinkUp(int index, bool up) {
  Request request;
  StartRequest(&request, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
  // ifi_change limits the change to IFF_UP, so no other flag is touched.
  request.Info()->ifi_flags = up ? IFF_UP : 0;
  request.Info()->ifi_change = IFF_UP;
  char buffer[1024];
  int length = Exchange(request.Header(), buffer, sizeof buffer);
  return length < 0 ? -length : AckError(buffer, length);
}
