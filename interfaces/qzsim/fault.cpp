/*
 * Turns the QZSIM_FAULT text into a FaultSpec and keeps the FaultInjector's frame count, which
 * Reset zeroes at each open and Hits advances once for each frame handed to Pass.
 */
#include "interfaces/qzsim/fault.h"

#include "interfaces/qzsim/setting.h"

namespace qzsim {

namespace {

constexpr unsigned long MAX_EVERY = 1000000000;

}  // namespace

std::string ParseFault(const char *text, FaultSpec &spec) {
  // Each error path resets spec again, so a caller that ignores the returned text still gets no
  // fault rather than half a setting.
  spec = FaultSpec();
  std::vector<std::string> fields = SettingFields(text);
  if (fields.empty())
    return "";
  const std::string &kind = fields[0];
  if (SettingIs(kind, "drop"))
    spec.kind = FaultKind::Drop;
  else if (SettingIs(kind, "corrupt"))
    spec.kind = FaultKind::Corrupt;
  else if (SettingIs(kind, "reorder"))
    spec.kind = FaultKind::Reorder;
  else if (SettingIs(kind, "busoff"))
    spec.kind = FaultKind::BusOff;
  else if (SettingIs(kind, "noack"))
    spec.kind = FaultKind::NoAck;
  else
    return "QZSIM_FAULT: '" + kind.substr(0, 16) +
           "' is not drop, corrupt, reorder, busoff or noack";
  if (spec.kind == FaultKind::NoAck) {
    if (fields.size() == 1)
      return "";
    spec = FaultSpec();
    return "QZSIM_FAULT: noack takes no number";
  }
  // Only busoff may carry the channel field: "drop,5,1" has three fields and is refused.
  size_t most = spec.kind == FaultKind::BusOff ? 3 : 2;
  unsigned long value = 0;
  if (fields.size() < 2 || fields.size() > most || !SettingNumber(fields[1], 10, value) ||
      value < 1 || value > MAX_EVERY) {
    spec = FaultSpec();
    return "QZSIM_FAULT: " + kind.substr(0, 10) + (most == 3 ? ",N[,CH]" : ",N") +
           " with N from 1 to 1000000000";
  }
  spec.every = value;
  if (fields.size() == 3) {
    if (!SettingNumber(fields[2], 10, value) || value >= CHANNELS) {
      spec = FaultSpec();
      return "QZSIM_FAULT: busoff's channel '" + fields[2].substr(0, 10) + "' is not 0 or 1";
    }
    spec.channel = unsigned(value);
  }
  return "";
}

void FaultInjector::Reset(const FaultSpec &spec) {
  spec_ = spec;
  frames_ = 0;
  holding_ = false;
}

bool FaultInjector::Hits() {
  ++frames_;
  // With N = 3, frames 3, 6 and 9 hit; every stays 0 for none and noack, so those never hit.
  return spec_.every != 0 && frames_ % spec_.every == 0;  // noack counts no frame
}

CanFrame Corrupted(const CanFrame &frame) {
  CanFrame changed = frame;
  // A frame without data bytes gets its identifier's lowest bit flipped instead, so the delivered
  // frame differs from the sent one either way.
  if (FrameDataBytes(&frame) > 0)
    changed.data[0] ^= 0xFF;
  else
    changed.id ^= 1;
  return changed;
}

}  // namespace qzsim
