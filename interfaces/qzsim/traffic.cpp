/*
 * Reads the QZSIM_TRAFFIC text into a TrafficSpec by checking its fields in turn. The first bad
 * field ends parsing with a message, and only a fully valid setting sets enabled.
 */
#include "interfaces/qzsim/traffic.h"

#include "interfaces/qzsim/setting.h"

namespace qzsim {

std::string ParseTraffic(const char *text, TrafficSpec &spec) {
  // Reset first, so a failed or empty setting leaves the defaults with enabled false.
  spec = TrafficSpec();
  std::vector<std::string> fields = SettingFields(text);
  if (fields.empty())
    return "";
  if (fields.size() > 4)
    return "QZSIM_TRAFFIC: more than 4 fields";

  unsigned long value = 0;
  if (SettingIs(fields[0], "full")) {
    spec.full = true;
  } else if (SettingNumber(fields[0], 10, value) && value >= 1 && value <= 1000000) {
    spec.rate = uint32_t(value);
  } else {
    return "QZSIM_TRAFFIC: rate '" + fields[0].substr(0, 20) + "' is not full or 1-1000000";
  }

  // The third field is read before the second because it sets the identifier limit: "10,0x800" is
  // refused, while "10,0x800,ext" is accepted.
  if (fields.size() > 2) {
    if (SettingIs(fields[2], "ext"))
      spec.extended = true;
    else if (!SettingIs(fields[2], "std"))
      return "QZSIM_TRAFFIC: '" + fields[2].substr(0, 20) + "' is not std or ext";
  }
  if (fields.size() > 1) {
    uint32_t limit = spec.extended ? 0x1FFFFFFF : 0x7FF;
    if (!SettingNumber(fields[1], 0, value) || value > limit)
      return "QZSIM_TRAFFIC: identifier '" + fields[1].substr(0, 20) + "' out of range";
    spec.id = uint32_t(value);
  }
  if (fields.size() > 3) {
    if (!SettingNumber(fields[3], 10, value) || value < 4 || value > 8)
      return "QZSIM_TRAFFIC: length '" + fields[3].substr(0, 20) + "' is not 4-8";
    spec.length = uint8_t(value);
  }
  spec.enabled = true;
  return "";
}

}  // namespace qzsim
