/*
 * Configures the device from a short form: an interface name with a bit rate option and optional
 * --board, --channels and --modes. The option handlers store what they read in g_settings.
 * CheckShortForm then checks the combination, and ShortFormConfig builds a RunConfig with each
 * channel's bit timing. Once the device has answered about its channels, ShortFormChannels settles
 * the count and records its source in g_from. ShortFormLine reads g_from to write the settings as
 * one line, so it comes after ShortFormChannels.
 */
#include "console/short_form.h"

#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/print.h"
#include "platform/output.h"
#include "protocol/bit_timing.h"
#include "protocol/objects.h"

namespace {

constexpr uint8_t SHORT_FORM_SPEED_CODE = 255;
// The SJA1000's configuration at 16 MHz, for a channel whose default the
// device does not tell.
constexpr uint8_t DEFAULT_CONF_REG = 0xfa;
// All four modes are on, which ModesMask turns into 0x0f.
constexpr char DEFAULT_MODES[] = "1111";
constexpr unsigned MODES_CHARS = 4;
// A rate is read to the bit/s: six decimals of "1.5M".
constexpr unsigned RATE_DECIMALS = 6;
// Rates are read as millionths, so "6.25k" is 6250000 before its unit is applied.
constexpr uint64_t MICRO = 1000000;
// Times MICRO this is ReadDecimal's limit, which keeps number / MICRO * unit within 64 bits, at
// most 10^16.
constexpr uint64_t MAX_RATE_NUMBER = 10000000000ull; // far above any bus

// Holds what the option handlers read. Each *Given flag is set as soon as its option is seen, even
// when its value is refused.
struct Settings {
  bool bitrateGiven, boardGiven, channelsGiven, modesGiven;
  uint32_t rates[CHANNEL_COUNT];
  unsigned rateCount;
  uint8_t board;
  uint8_t channels;
  char modes[MODES_CHARS + 1];
};
Settings g_settings;

// Tells where ShortFormChannels took the channel count from; its order matches ShortFormLine's
// FROM texts.
enum ChannelsFrom { FROM_DEVICE, FROM_OPTION, FROM_NOTHING };
ChannelsFrom g_from;

// A rate in kbit/s as the program writes it: "500", "6.25".
void FormatKbits(uint32_t rate, char *out, size_t size) {
  // The part below 1000 loses its trailing zeros but keeps its leading ones. For example, 6250
  // gives part 25 with 2 digits, "6.25"; 50 gives "0.05"; 1500 gives "1.5".
  unsigned part = rate % 1000, digits = 3;
  if (part == 0) {
    snprintf(out, size, "%u", unsigned(rate / 1000));
    return;
  }
  for (; part % 10 == 0; part /= 10)
    --digits;
  snprintf(out, size, "%u.%0*u", unsigned(rate / 1000), int(digits), part);
}

// A rate as --bitrate takes it: "1M", "500k", "6.25k".
void FormatRate(uint32_t rate, char *out, size_t size) {
  // Only whole megabits take M, so 1500000 is written "1500k" and 0 is written "0k".
  if (rate != 0 && rate % MICRO == 0) {
    snprintf(out, size, "%uM", unsigned(rate / MICRO));
  } else {
    FormatKbits(rate, out, size);
    size_t n = strlen(out);
    snprintf(out + n, size - n, "k");
  }
}

// The rates of --help's table, for a value that is no rate at all.
constexpr char TABLE_RATES[] = "10k 20k 50k 100k 125k 250k 500k 800k 1M";

// One rate of --bitrate: a number of bit/s, with a fraction when k or M
// follows. False with the reason when it is none or no bit timing gives it.
bool ReadRate(const char *text, size_t length, uint32_t *rate, char *reason) {
  char value[64];
  if (length >= sizeof value)
    length = sizeof value - 1;
  memcpy(value, text, length);
  value[length] = '\0';
  char shown[4 * sizeof value];
  VisibleText(value, shown, sizeof shown);
  uint64_t number = 0; // millionths
  const char *rest = ReadDecimal(value, RATE_DECIMALS, MAX_RATE_NUMBER * MICRO, &number);
  uint64_t unit = 0;
  if (rest != nullptr)
    unit = *rest == '\0'                                      ? 1
           : strcmp(rest, "k") == 0 || strcmp(rest, "K") == 0 ? 1000
           : strcmp(rest, "M") == 0                           ? MICRO
                                                              : 0;
  // A fraction must come to whole bit/s. "6.25k" has 250000 millionths, times 1000 exactly 250
  // bit/s. "1.5" with no unit leaves half a bit/s and is refused, as is any suffix but k, K or M.
  if (unit == 0 || number % MICRO * unit % MICRO != 0) {
    snprintf(reason, OPTION_REASON_SIZE,
             "'%s' is no bit rate (500000, 500k, 1M); --help's table has %s", shown, TABLE_RATES);
    return false;
  }
  // The whole and fractional parts are scaled apart: "1.5M" gives 1 * 1000000 + 500000 * 1000000 /
  // 1000000 = 1500000.
  uint64_t bitrate = number / MICRO * unit + number % MICRO * unit / MICRO;
  uint8_t btr0, btr1;
  // A rate is kept only when BtrFromBitrate gives BTR0 and BTR1 for it. Otherwise the reason names
  // the nearest rates, leaving out a side that is 0, and a rate above 32 bits is looked up as
  // UINT32_MAX.
  if (bitrate <= UINT32_MAX && BtrFromBitrate(uint32_t(bitrate), &btr0, &btr1)) {
    *rate = uint32_t(bitrate);
    return true;
  }
  uint32_t below, above;
  NearestBitrates(bitrate > UINT32_MAX ? UINT32_MAX : uint32_t(bitrate), &below, &above);
  char belowText[16], aboveText[16];
  FormatRate(below, belowText, sizeof belowText);
  FormatRate(above, aboveText, sizeof aboveText);
  snprintf(reason, OPTION_REASON_SIZE,
           "no bit timing of an SJA1000 at 16 MHz gives %llu bit/s; the nearest: %s%s%s",
           static_cast<unsigned long long>(bitrate), below != 0 ? belowText : "",
           below != 0 && above != 0 ? " or " : "", above != 0 ? aboveText : "");
  return false;
}

bool TakeBitrate(const char *value, char *reason) {
  Settings &s = g_settings;
  s.bitrateGiven = true;
  s.rateCount = 0;
  char shown[4 * 64];
  // Two commas or more differ as first and last, so more than two rates are refused here.
  if (strchr(value, ',') != strrchr(value, ',')) {
    snprintf(reason, OPTION_REASON_SIZE, "'%s': one rate, or one per channel (500k,250k)",
             VisibleText(value, shown, sizeof shown));
    return false;
  }
  for (const char *p = value;; ++p) {
    size_t length = strcspn(p, ",");
    // An empty rate is refused, as in "", ",250k" or "500k,"; the last reaches here after the loop
    // steps over its comma.
    if (length == 0) {
      snprintf(reason, OPTION_REASON_SIZE, "'%s': a rate is missing (500k, or 500k,250k)",
               VisibleText(value, shown, sizeof shown));
      return false;
    }
    if (!ReadRate(p, length, &s.rates[s.rateCount], reason))
      return false;
    ++s.rateCount;
    p += length;
    if (*p == '\0')
      return true;
  }
}

bool TakeBoard(const char *value, char *reason) {
  g_settings.boardGiven = true;
  // Exactly one digit is taken; value[1] is read only after value[0] proved a digit.
  if (value[0] < '0' || value[0] > '9' || value[1] != '\0') {
    char shown[64];
    snprintf(reason, OPTION_REASON_SIZE, "'%s' is no board number (0 to 9)",
             VisibleText(value, shown, sizeof shown));
    return false;
  }
  g_settings.board = uint8_t(value[0] - '0');
  return true;
}

bool TakeChannels(const char *value, char *reason) {
  g_settings.channelsGiven = true;
  if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0) {
    char shown[64];
    snprintf(reason, OPTION_REASON_SIZE, "'%s' is no channel count (1 or 2)",
             VisibleText(value, shown, sizeof shown));
    return false;
  }
  g_settings.channels = uint8_t(value[0] - '0');
  return true;
}

bool TakeModes(const char *value, char *reason) {
  g_settings.modesGiven = true;
  // Exactly four characters, each 0 or 1, are taken; the copy below includes the terminator.
  bool good = strlen(value) == MODES_CHARS && strspn(value, "01") == MODES_CHARS;
  if (!good) {
    char shown[64];
    snprintf(reason, OPTION_REASON_SIZE,
             "'%s': four characters 0 (off) or 1 (on): error indication, auto bus-on, "
             "transmit confirmation, time stamps",
             VisibleText(value, shown, sizeof shown));
    return false;
  }
  memcpy(g_settings.modes, value, MODES_CHARS + 1);
  return true;
}

const OptionSpec OPTIONS[] = {
    {SHORT_FORM_OPTION, OPTION_VALUE_REQUIRED, false, TakeBitrate},
    {"board", OPTION_VALUE_REQUIRED, false, TakeBoard},
    {"channels", OPTION_VALUE_REQUIRED, false, TakeChannels},
    {"modes", OPTION_VALUE_REQUIRED, false, TakeModes},
};

// Character i sets bit i unless it is '0': "1000" gives 0x01, "0011" gives 0x0c.
uint8_t ModesMask(const char *modes) {
  uint8_t mask = 0;
  for (unsigned bit = 0; bit < MODES_CHARS; ++bit)
    if (modes[bit] != '0')
      mask |= uint8_t(1u << bit);
  return mask;
}

const char *Modes() { return g_settings.modesGiven ? g_settings.modes : DEFAULT_MODES; }

} // namespace

const Feature SHORT_FORM_FEATURE = {
    .name = "short form",
    .options = OPTIONS,
    .optionCount = sizeof OPTIONS / sizeof OPTIONS[0],
};

bool ShortFormGiven() { return g_settings.bitrateGiven; }

bool CheckShortForm(const PositionalArgs *positional) {
  const Settings &s = g_settings;
  char line[300];
  line[0] = '\0';
  // Without a rate, the first of --board, --channels and --modes given is reported. %.*s cuts
  // "board=N" at '=' for the option's name and shows the whole form in the example.
  if (!s.bitrateGiven) {
    const char *alone = s.boardGiven      ? "board=N"
                        : s.channelsGiven ? "channels=1|2"
                        : s.modesGiven    ? "modes=XXXX"
                                          : nullptr;
    if (alone != nullptr)
      snprintf(line, sizeof line,
               "zoruda2: option --%.*s needs --bitrate (zoruda2 <interface> --bitrate=RATE --%s)\n",
               int(strcspn(alone, "=")), alone, alone);
  } else if (positional->count < 2) {
    snprintf(
        line, sizeof line,
        "zoruda2: option --bitrate: no interface named (zoruda2 <interface> --bitrate=RATE)\n");
  } else if (positional->count > 2) {
    char name[100], next[100];
    snprintf(line, sizeof line,
             "zoruda2: option --bitrate goes with the interface name alone, not with a positional "
             "command line (%s %s ...), which has BTR0/BTR1 of its own\n",
             VisibleText(positional->args[1], name, sizeof name),
             VisibleText(positional->args[2], next, sizeof next));
  } else if (s.rateCount == CHANNEL_COUNT && s.channelsGiven && s.channels == 1) {
    // Two rates with --channels=1 are refused; one rate passes with any channel count.
    snprintf(line, sizeof line,
             "zoruda2: option --bitrate: two rates, one per channel, with --channels=1\n");
  }
  // An empty line means no complaint; otherwise it goes to OutError and the call fails.
  if (line[0] == '\0')
    return true;
  OutError(line);
  return false;
}

void ShortFormConfig(const char *interfaceName, RunConfig *config) {
  const Settings &s = g_settings;
  // Zeroing first leaves every field not set below at 0.
  memset(config, 0, sizeof *config);
  size_t nameLength = strnlen(interfaceName, INTERFACE_NAME_CHARS + 1);
  memcpy(config->interfaceName, interfaceName, nameLength);
  config->boardNumber = s.boardGiven ? s.board : 0;
  config->channelCount = ShortFormChannelsToAsk();
  config->secondSetGiven = config->channelCount == CHANNEL_COUNT;
  // Both channels are filled whatever the count. A single rate serves both, and BtrFromBitrate's
  // result is not checked, since ReadRate kept only rates it accepted.
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c) {
    ChannelParams &p = config->channel[c];
    p.speedCode = SHORT_FORM_SPEED_CODE;
    BtrFromBitrate(s.rates[c < s.rateCount ? c : 0], &p.btr0, &p.btr1);
    p.confReg = DEFAULT_CONF_REG;
    p.specialModes = ModesMask(Modes());
  }
}

// The count is --channels' value when given, else CHANNEL_COUNT.
uint8_t ShortFormChannelsToAsk() {
  return g_settings.channelsGiven ? g_settings.channels : uint8_t(CHANNEL_COUNT);
}

bool ShortFormChannels(const ChannelFound found[], RunConfig *config, ErrorText text) {
  const Settings &s = g_settings;
  uint8_t asked = ShortFormChannelsToAsk();
  bool second = asked == CHANNEL_COUNT;
  // Channel 0 must be present in every case.
  if (found[0].answer == CHANNEL_ABSENT) {
    SetErrorText(text, "the device has no CAN channel 0");
    return false;
  }
  // --channels overrides the device's answers. Asking for 2 fails only when channel 1 is absent; a
  // channel 1 with no clear answer is still used.
  if (s.channelsGiven) {
    g_from = FROM_OPTION;
    config->channelCount = asked;
    if (second && found[1].answer == CHANNEL_ABSENT) {
      SetErrorText(text, "--channels=2: the device has channel 0 only");
      return false;
    }
  } else if (found[0].answer == CHANNEL_THERE || (second && found[1].answer == CHANNEL_THERE)) {
    // A channel that does not answer is not used.
    g_from = FROM_DEVICE;
    // The device decides here: channel 1 counts only when it answered CHANNEL_THERE.
    config->channelCount = second && found[1].answer == CHANNEL_THERE ? 2 : 1;
  } else {
    // No channel answered CHANNEL_THERE and channel 0 is not absent, so one channel is used.
    g_from = FROM_NOTHING;
    config->channelCount = 1;
  }
  // Two rates need two channels. The reason tells whether the device or the missing information
  // left one.
  if (config->channelCount < s.rateCount) {
    SetErrorText(text, g_from == FROM_DEVICE
                           ? "--bitrate has a rate for channel 1: the device has channel 0 only"
                           : "--bitrate has a rate for channel 1: the driver told nothing of "
                             "it (--channels=2)");
    return false;
  }
  config->secondSetGiven = config->channelCount == CHANNEL_COUNT;
  // A channel that answered takes the device's default ConfReg; any other keeps DEFAULT_CONF_REG.
  for (uint8_t c = 0; c < config->channelCount; ++c)
    config->channel[c].confReg =
        found[c].answer == CHANNEL_THERE ? found[c].defConfReg : DEFAULT_CONF_REG;
  return true;
}

void ShortFormLine(const RunConfig *config, char *line, size_t size) {
  static const char *const FROM[] = {"from the device", "--channels",
                                     "the driver gave no channel information"};
  size_t n = 0;
  // put keeps n inside the buffer. After a cut, n stays at size - 1, so each later snprintf gets
  // one byte and writes only the terminator, and a negative result adds nothing. size must be at
  // least 1.
  auto put = [&](int written) {
    if (written > 0)
      n += static_cast<size_t>(written);
    if (n >= size)
      n = size - 1;
  };
  put(snprintf(line, size, "Channels: %u (%s), ", unsigned(config->channelCount), FROM[g_from]));
  const ChannelParams *p = config->channel;
  // One group is written when one channel is used, or when at most one rate was given and both
  // channels share BTR0, BTR1 and ConfReg. Two given rates are always written per channel, even
  // when they are equal.
  bool same = config->channelCount == 1 || (g_settings.rateCount < 2 && p[0].btr0 == p[1].btr0 &&
                                            p[0].btr1 == p[1].btr1 && p[0].confReg == p[1].confReg);
  for (uint8_t c = 0; c < (same ? 1 : config->channelCount); ++c) {
    if (!same)
      put(snprintf(line + n, size - n, "channel %u ", unsigned(c)));
    char rate[16];
    // The rate shown uses the same fallback to rates[0] as ShortFormConfig.
    FormatKbits(g_settings.rates[c < g_settings.rateCount ? c : 0], rate, sizeof rate);
    put(snprintf(line + n, size - n, "%s kbit/s: BTR0 %02x BTR1 %02x ConfReg %02x, ", rate,
                 p[c].btr0, p[c].btr1, p[c].confReg));
  }
  put(snprintf(line + n, size - n, "modes %s\n", Modes()));
}
