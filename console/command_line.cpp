/*
 * Turns the positional command line into a RunConfig and prints the help, version and usage texts.
 * The positional form is checked for its argument count, channel count and mode lengths, and then
 * each channel's five fields are converted to bytes by strtoul-like rules. Every refusal prints
 * its message and the fixed usage text and returns false. The help text is kept raw with
 * placeholders that PrintHelpText fills in for the platform, and HelpListsOptionAt searches that
 * same raw text for an option's entry.
 */
#include "console/command_line.h"

#include <cstdio>
#include <cstring>

#include "console/print.h"
#include "platform/conventions.h"
#include "zoruda2_version.h"

namespace {

// Letters of either case count from 10, and anything that is not a digit of the base gives -1, so
// 'g' ends a hexadecimal number and '9' is no digit in base 8.
int DigitValue(char c, unsigned base) {
  unsigned v;
  if (c >= '0' && c <= '9')
    v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'z')
    v = static_cast<unsigned>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'Z')
    v = static_cast<unsigned>(c - 'A') + 10;
  else
    return -1;
  return v < base ? static_cast<int>(v) : -1;
}

// Reads an unsigned number in the given base, as strtoul does: leading blanks,
// an optional sign, for base 16 an optional 0x prefix. Only the low 8 bits are
// kept (a negative number wraps). A text without a number gives 0.
uint8_t ConvertByte(const char *text, unsigned base) {
  const char *p = text;
  while (*p == ' ' || *p == '\t')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  // The 0x prefix is skipped only when a hex digit follows it, so "0x" alone reads as 0 and stops
  // at the x.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0)
    p += 2;
  unsigned value = 0;
  // Unsigned arithmetic wraps modulo 2^32, a multiple of 256, so overflow never changes the low
  // byte: "300" in base 10 gives 44.
  for (int d; (d = DigitValue(*p, base)) >= 0; ++p)
    value = value * base + static_cast<unsigned>(d); // only the low 8 bits matter
  // Negation also wraps, so "-1" becomes 0xFFFFFFFF and gives the byte 0xFF.
  if (negative)
    value = 0u - value;
  return static_cast<uint8_t>(value);
}

uint8_t ConvertSpecialModes(const char *text) {
  // All four bits start on and only a '0' clears one; the character at position k controls bit k,
  // so "1001" gives 0x09 and "1x01" gives 0x0B. Exactly four characters are read, and
  // ParseCommandLine checks the length first.
  uint8_t modes = 0x0F;
  for (int bit = 0; bit < 4; ++bit)
    if (text[bit] == '0')
      modes &= static_cast<uint8_t>(~(1u << bit));
  return modes;
}

// args points at one channel's five fields in command-line order: the speed code in decimal, then
// BTR0, BTR1 and ConfReg in hexadecimal, then the modes.
void ConvertChannel(const char *const *args, ChannelParams *channel) {
  channel->speedCode = ConvertByte(args[0], 10);
  channel->btr0 = ConvertByte(args[1], 16);
  channel->btr1 = ConvertByte(args[2], 16);
  channel->confReg = ConvertByte(args[3], 16);
  channel->specialModes = ConvertSpecialModes(args[4]);
}

// Returning false lets a caller refuse and leave in one statement.
bool Refuse(const char *message) {
  PrintText(message);
  PrintUsage();
  return false;
}

// An entry that HelpListsOptionAt should find must start a line with two spaces and "--". {/} and
// {terminal} stay in the text for PrintHelpText to replace.
const char HELP_TEXT[] =
    "ZoRuda2 tests and demonstrates a CAN bus interface through its driver library.\n"
    "\n"
    "Usage:\n"
    "  zoruda2 <interface> --bitrate=RATE[,RATE] [options]\n"
    "  zoruda2 <interface> <board> <channels> <SpeedCode> <BTR0> <BTR1> <ConfReg> <Modes>\n"
    "          [<SpeedCode> <BTR0> <BTR1> <ConfReg> <Modes>]\n"
    "  zoruda2 --help | -h     this text\n"
    "  zoruda2 --version       the version\n"
    "\n"
    "Examples on the simulated interface qzsim (QZSIM_TRAFFIC=100 adds a node\n"
    "that sends 100 frames a second):\n"
    "  zoruda2 qzsim --bitrate=500k\n"
    "              watch: every frame, event and answer as a line; keys below\n"
    "  zoruda2 qzsim --bitrate=500k --view\n"
    "              view: a live table by identifier\n"
    "  zoruda2 qzsim --bitrate=500k --batch=10 --log=bus.log\n"
    "              log: ten seconds of the bus into bus.log (candump -l)\n"
    "  zoruda2 qzsim --bitrate=500k --batch --play bus.log\n"
    "              play: that log back onto the bus, its time gaps kept\n"
    "  zoruda2 qzsim --bitrate=500k --batch --send 0:123#DEADBEEF@100msx10\n"
    "              send: a frame on channel 0, ten times 100 ms apart\n"
    "  zoruda2 qzsim --bitrate=500k --batch=10 --stats\n"
    "              stats: frames per second, bus load and losses every second\n"
    "  zoruda2 qzsim --bitrate=1M --selftest\n"
    "              self-test: both channels checked frame by frame; a verdict\n"
    "  zoruda2 socketcan --bitrate=500k\n"
    "              a real adapter on Linux, can0 and can1 through SocketCAN\n"
    "              (socketcan.md); elsewhere the name its driver is registered\n"
    "              under\n"
    "\n"
    "The short form, an interface name alone with --bitrate: board 0, the\n"
    "channels the device has, SpeedCode 255, BTR0/BTR1 of the rate, ConfReg the\n"
    "channel's default and Modes 1111, unless these options say otherwise:\n"
    "  --bitrate=RATE[,RATE]\n"
    "              bit/s: 500000, 500k, 1M; one rate for every channel or one\n"
    "              per channel (500k,250k); BTR0/BTR1 from the table below,\n"
    "              other rates with the sample point nearest 87.5 %\n"
    "  --board=N   the board/port number, one digit (default 0)\n"
    "  --channels=1|2\n"
    "              the channels to set up (default: those the device tells of\n"
    "              in its channel information, asked for at the start)\n"
    "  --modes=XXXX\n"
    "              the special modes as Modes below, four of 0 and 1\n"
    "\n"
    "The positional form:\n"
    "  interface   the registered interface name; its driver library is\n"
    "              <interface>.so (.dll on Windows) unless the registry names\n"
    "              another\n"
    "  board       board/port number, one digit\n"
    "  channels    1 or 2; two channels need the second parameter set\n"
    "  SpeedCode   decimal; BTR0, BTR1 and ConfReg hexadecimal\n"
    "  Modes       four characters, 0 off, anything else on: error indication,\n"
    "              auto bus-on, transmit confirmation, time stamps (1001: the\n"
    "              first and the last on)\n"
    "\n"
    "Options (anywhere on the command line):\n"
    "  --batch[=SECONDS]\n"
    "              a run for scripts: after the start-up every channel goes on\n"
    "              the bus; the run ends after SECONDS (without them when the\n"
    "              work the other options asked for is done, or at x, Esc or\n"
    "              Ctrl+C), and the program ends without the end prompt:\n"
    "              status 0 when the run worked, 1 when it did not; to a file\n"
    "              or pipe and without --stats, a play's progress every 10 s\n"
    "  --log[=FILE]\n"
    "              every frame and confirmation into a log in the format of\n"
    "              candump -l (default file: zoruda2-<local time>.log, never\n"
    "              one that exists; -: standard output, everything else to\n"
    "              standard error); docs{/}log-files.md\n"
    "  --log-errors\n"
    "              with --log: status events, overflows and the program's own\n"
    "              losses too, as error frames\n"
    "  --log-direction\n"
    "              with --log: R after each frame the channel received, T\n"
    "              after each it sent (python-can's form; Wireshark 4.0 does\n"
    "              not read it)\n"
    "  --log-names NAME0[,NAME1]\n"
    "              the channels' names in the log (default can<2*board+channel>)\n"
    "  --filter FILTERS\n"
    "              show and log only the frames that pass candump's filters:\n"
    "              <id>:<mask>, <id>~<mask>, #<error mask>, j (join), comma-\n"
    "              separated, hexadecimal (123:7FF,#FFFFFFFF)\n"
    "  --send CH:FRAME[@PERIOD[xCOUNT]]\n"
    "              send a frame in cansend's notation on channel CH (0 or 1)\n"
    "              when the channel goes on the bus; with a period (@100ms,\n"
    "              @1s) again and again, COUNT times or until bus off\n"
    "              (0:123#DEADBEEF, 1:1ABCDEF0#R, 0:7FF#R4, 0:123#01@10msx50);\n"
    "              up to 16 of them\n"
    "  --play FILE\n"
    "              play a log in the candump -l format onto the bus, its time\n"
    "              gaps kept, once its channels are on the bus; its progress\n"
    "              in the --stats lines and the --view header\n"
    "  --play-map NAME=chN[,NAME=chN]\n"
    "              the log's interface NAME plays on channel N (others are\n"
    "              skipped); default: the first two names on channels 0, 1\n"
    "  --play-loop N\n"
    "              play the log N times (i: until stopped)\n"
    "  --play-gap MS\n"
    "              at least MS milliseconds between two frames\n"
    "  --play-no-time\n"
    "              ignore the time stamps: send as fast as the interface takes\n"
    "              the frames\n"
    "  --stats[=SECONDS]\n"
    "              every SECONDS (default 1) and at the end, a line per channel\n"
    "              on the bus: frames received and sent per second, the bus\n"
    "              load (each frame's bits, stuff bits included, against the\n"
    "              BTR0/BTR1 bit rate), frames lost, status changes; a\n"
    "              play's progress; docs{/}stats.md\n"
    "  --selftest[=SECONDS]\n"
    "              test an interface whose two channels are on one bus: a\n"
    "              pattern from channel 0 to 1 and back, then SECONDS (default\n"
    "              5) of full load both ways; every frame checked, a summary and\n"
    "              a verdict; status 0 when it passed, 1 when not (selftest.md)\n"
    "  --view\n"
    "              a live table by identifier on the {terminal}'s full screen in\n"
    "              place of the frame lines: per channel bus state, frames/s\n"
    "              both ways, bus load, losses, the last state change and the\n"
    "              bus-off count; rows with changed bytes highlighted, count,\n"
    "              period, rate, age; other lines below it. Keys v (table or\n"
    "              lines), s (send prompt), S (stop the periodic sends), / h H\n"
    "              a p c o Up Down Enter ? (below). Standard output must be a\n"
    "              {terminal}\n"
    "  --quiet\n"
    "              no frame lines (RX, TX); every other line stays\n"
    "  --time=a|A|d|z\n"
    "              the frame lines' time column in candump -t's notations:\n"
    "              a seconds since 1970 (1797171395.203568), A local date and\n"
    "              time (2026-12-13 14:16:35.203568), d since the previous\n"
    "              frame line of either channel (000.330332), z since the\n"
    "              run's first frame line\n"
    "  A refused or unknown option ends the program at once with status 2, as\n"
    "  does a wrong command line with --batch or --selftest.\n"
    "\n"
    "BTR0 and BTR1 for an SJA1000 at 16 MHz:\n"
    "  kbit/s  BTR0  BTR1  sample point\n"
    "    1000    00    14  75 %\n"
    "     800    00    16  80 %\n"
    "     500    00    1c  87.5 %\n"
    "     250    01    1c  87.5 %\n"
    "     125    03    1c  87.5 %\n"
    "     125    c3    49  68.75 % (synchronisation jump width 4)\n"
    "     100    04    1c  87.5 %\n"
    "      50    09    1c  87.5 %\n"
    "      20    18    1c  87.5 %\n"
    "      10    31    1c  87.5 %\n"
    "\n"
    "Keys:\n"
    "  x, Esc   end the run\n"
    "  1 2 3    channel information of channel 0, 1, 2\n"
    "  4 5      bus on channel 0 (and poll without pause), channel 1\n"
    "  6 7      send a test frame on channel 0, 1\n"
    "  r t      bus off channel 0, channel 1\n"
    "  i        device information\n"
    "  v s S    with --view: table or lines, send prompt, stop periodic sends\n"
    "  / h H a p c o Up Down Enter ?\n"
    "           with --view, on the table: filter (candump's), hide rows whose\n"
    "           data stand still (5 s), for how long, ASCII column, freeze,\n"
    "           clear counts, order by id/rate/age, choose a row, follow its\n"
    "           last 20 frames, all keys\n"
    "  other    the key list\n"
    "  At the end prompt r runs the whole sequence again; any other key ends\n"
    "  the program with that key's code as exit status.\n"
    "\n"
    "Example of the positional form, qzsim's two channels at 125 kbit/s:\n"
    "  zoruda2 qzsim 0 2 255 03 1c fa 1001 255 03 1c fa 1001\n"
    "\n"
    "The interface's driver library is found through the registry key\n"
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\<interface>, values\n"
    "\"Dll\" and \"ChannelsI9141Count\". On Linux the registry is the file named by\n"
    "ZORUDA2_REGISTRY, otherwise /etc/zoruda2/registry.reg. A library name without\n"
    "a folder is looked for beside the program, then in ..{/}lib{/}zoruda2 from the\n"
    "program's folder (where an install keeps it), then by the system's search.\n"
    "More in README.md, in docs{/}: registry.md (the registry file),\n"
    "driver-interface.md (the driver library contract), qzsim.md (the simulated\n"
    "interface), log-files.md (logs, filters and playback), send.md (--send),\n"
    "selftest.md (--selftest), and on Linux in the manual page zoruda2(1).\n";

// The help text in the system's words: {/} is the folder separator,
// {terminal} the name of the screen. It only gets shorter.
void PrintHelpText() {
  // The buffer is rewritten from its start on each call, and n counts the bytes written so far.
  static char text[sizeof HELP_TEXT];
  size_t n = 0;
  for (const char *p = HELP_TEXT; *p != '\0';) {
    // {/} becomes the single PATH_SEPARATOR character.
    if (strncmp(p, "{/}", 3) == 0) {
      text[n++] = PATH_SEPARATOR;
      p += 3;
    } else if (strncmp(p, "{terminal}", 10) == 0) {
      // snprintf returns the length of SCREEN_NAME, which moves n past the name.
      n += static_cast<size_t>(snprintf(text + n, sizeof text - n, "%s", SCREEN_NAME));
      p += 10;
    } else {
      text[n++] = *p++;
    }
  }
  // The loop stops at the raw text's terminator without copying it, so the end is written here.
  text[n] = '\0';
  PrintText(text);
}

} // namespace

// The program's fixed usage text, kept as it is: it names another program
// (ZARIVOx, zarivo1), calls the modes "SpeedCode", and its fourth line has no
// line end, so the demo line follows on the same line.
void PrintUsage() {
  PrintText(" usage: ZARIVOx DLL-name board/portnumber number_of_channels\n");
  PrintText("         SpeedCode BTR0 BTR1 ConfReg SpecialModes        (for channel 0)\n");
  PrintText("         [SpeedCode BTR0 BTR1 ConfReg SpecialModes]      (opt. for channel 1)\n");
  PrintText("  SpeedCode: 1/0=On/Off for ErrorIndication+AutoBusOn+TxConfirmation+TimeStamps");
  PrintText(" demo: zarivo1 qzt5rw8c 0 2 255 c3 49 fa 1001 255 c3 49 fa 1001\n");
}

// Returns the offset of the line break before the option's entry, or SIZE_MAX when the help lists
// no entry for it.
size_t HelpListsOptionAt(const char *name) {
  size_t length = strlen(name);
  static const char ENTRY[] = "\n  --";
  // Stepping p past each line break found lets the search go on to the next entry.
  for (const char *p = HELP_TEXT; (p = strstr(p, ENTRY)) != nullptr; ++p) {
    const char *at = p + sizeof ENTRY - 1;
    char after = at[length];
    // The character after the name must be neither '-' nor a lowercase letter. So "log" finds
    // "--log[=FILE]" and not "--log-errors", and "stat" does not stop at "--stats".
    if (strncmp(at, name, length) == 0 && after != '-' && (after < 'a' || after > 'z'))
      return static_cast<size_t>(p - HELP_TEXT);
  }
  return SIZE_MAX;
}

// The licence the program is released under (LICENSE), under its version.
constexpr const char *LICENCE_LINE = "MIT licence, copyright 2026 The ZoRuda2 authors";

bool PrintHelpOrVersion(int argc, const char *const *argv, const char *buildDate) {
  // Only a lone argument can be a help or version request; false tells the caller that nothing was
  // printed.
  if (argc != 2)
    return false;
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
      IsSystemHelpRequest(argv[1])) {
    PrintHelpText();
    return true;
  }
  if (strcmp(argv[1], "--version") == 0) {
    PrintFormat("zoruda2 %s\nbuild of %s\n%s\n", PROGRAM_VERSION, buildDate, LICENCE_LINE);
    return true;
  }
  return false;
}

// The refusals name the other program too ("ZaRivo"): fixed texts.
bool ParseCommandLine(int argc, const char *const *argv, RunConfig *config) {
  // Zeroing first leaves every field that is not set at 0, such as the second channel when only
  // one set of parameters is given.
  memset(config, 0, sizeof *config);
  // 9 arguments are the program, interface, board, channel count and one channel's five fields; 14
  // add a second channel's five.
  if (argc != 9 && argc != 14)
    return Refuse("\nZaRivo wrong number of parameter\n");

  // Only the first character counts, as an unsigned byte. '0' gives 1 channel and '3' to '9' give
  // 2, while a character below '0' wraps to a large value and also gives 2.
  uint8_t count = static_cast<uint8_t>(argv[3][0] - '0');
  if (count > 2)
    count = 2;
  if (count == 0)
    count = 1;
  // Two channels need the second set. A second set with one channel is accepted: it is converted
  // and marked in secondSetGiven, while channelCount stays 1.
  if (argc == 9 && count != 1)
    return Refuse("\nZaRivo too few parameter for 2 channels\n");
  // The mode fields must have exactly four characters, because the conversion reads four.
  if (strlen(argv[8]) != 4)
    return Refuse("\nZaRivo Channel0-SpeedCode must have 4 chars\n");
  if (argc == 14 && strlen(argv[13]) != 4)
    return Refuse("\nZaRivo Channel1-SpeedCode must have 4 chars\n");

  // At most INTERFACE_NAME_CHARS + 1 characters are copied, so a longer name arrives cut to that
  // length.
  size_t nameLength = strnlen(argv[1], INTERFACE_NAME_CHARS + 1);
  memcpy(config->interfaceName, argv[1], nameLength);
  config->interfaceName[nameLength] = '\0';
  // Only the first character is read, and any value above 9 becomes 9. This covers a letter and a
  // wrapped character below '0', so "12" gives 1 and "a" gives 9.
  uint8_t board = static_cast<uint8_t>(argv[2][0] - '0');
  config->boardNumber = board > 9 ? 9 : board;
  config->channelCount = count;
  ConvertChannel(argv + 4, &config->channel[0]);
  config->secondSetGiven = argc == 14;
  if (config->secondSetGiven)
    ConvertChannel(argv + 9, &config->channel[1]);
  return true;
}
