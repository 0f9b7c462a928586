/*
 * Tests the console's command-line parsing and its help and version answers by calling
 * ParseCommandLine and PrintHelpOrVersion with a program name put in front and standard output
 * captured. Parse and HelpOrVersion wrap each call in a StdoutCapture, so every case checks both
 * the returned flag and exactly what was printed. Refused command lines must print their own
 * message followed by the fixed usage text, and accepted ones are checked field by field in the
 * RunConfig. The help text is also read back, and each row of its bit-rate table is recomputed
 * from the register values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/bit_timing.h"
#include "tests/support/capture.h"
#include "console/command_line.h"
#include "zoruda2_version.h"

namespace {

// Compared byte for byte with what follows every refusal message, so any change to the printed
// usage must be copied here exactly.
const char USAGE[] =
    " usage: ZARIVOx DLL-name board/portnumber number_of_channels\n"
    "         SpeedCode BTR0 BTR1 ConfReg SpecialModes        (for channel 0)\n"
    "         [SpeedCode BTR0 BTR1 ConfReg SpecialModes]      (opt. for channel 1)\n"
    "  SpeedCode: 1/0=On/Off for ErrorIndication+AutoBusOn+TxConfirmation+TimeStamps"
    " demo: zarivo1 qzt5rw8c 0 2 255 c3 49 fa 1001 255 c3 49 fa 1001\n";

struct Parsed {
  bool ok;
  RunConfig config;
  std::string output;
};

// argv[0] is inserted here, so cases list only the real arguments; the capture covers just this
// one call, so output from earlier cases cannot leak in.
Parsed Parse(std::vector<const char *> args) {
  args.insert(args.begin(), "zoruda2");
  Parsed p{};
  StdoutCapture capture;
  p.ok = ParseCommandLine(static_cast<int>(args.size()), args.data(), &p.config);
  p.output = capture.Finish();
  return p;
}

struct RefusalCase {
  std::vector<const char *> args;
  const char *message;
};

// Seven or nine arguments after the name are always a wrong count; with eight, any channel count
// other than 1 asks for the second set and is refused as too few for 2 channels. The SpeedCode
// length is checked only after the count.
TEST(CommandLine, RefusalsPrintTheirMessageThenTheUsage) {
  const RefusalCase cases[] = {
      {{}, "\nZaRivo wrong number of parameter\n"},
      {{"qzsim", "0", "1", "255", "c3", "49", "fa"}, "\nZaRivo wrong number of parameter\n"},
      {{"qzsim", "0", "1", "255", "c3", "49", "fa", "1001", "x"},
       "\nZaRivo wrong number of parameter\n"},
      {{"qzsim", "0", "2", "255", "c3", "49", "fa", "1001"},
       "\nZaRivo too few parameter for 2 channels\n"},
      {{"qzsim", "0", "3", "255", "c3", "49", "fa", "1001"},
       "\nZaRivo too few parameter for 2 channels\n"},
      {{"qzsim", "0", "x", "255", "c3", "49", "fa", "1001"},
       "\nZaRivo too few parameter for 2 channels\n"},
      {{"qzsim", "0", "1", "255", "c3", "49", "fa", "101"},
       "\nZaRivo Channel0-SpeedCode must have 4 chars\n"},
      {{"qzsim", "0", "1", "255", "c3", "49", "fa", "10011"},
       "\nZaRivo Channel0-SpeedCode must have 4 chars\n"},
      // The channel-0 check comes before the channel-1 check.
      {{"qzsim", "0", "2", "255", "c3", "49", "fa", "1", "255", "c3", "49", "fa", "1"},
       "\nZaRivo Channel0-SpeedCode must have 4 chars\n"},
      {{"qzsim", "0", "2", "255", "c3", "49", "fa", "1001", "255", "c3", "49", "fa", ""},
       "\nZaRivo Channel1-SpeedCode must have 4 chars\n"},
  };
  for (const RefusalCase &c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.message;
    EXPECT_EQ(p.output, std::string(c.message) + USAGE);
  }
}

TEST(CommandLine, OneChannelWithOneSet) {
  Parsed p = Parse({"qzsim", "7", "1", "255", "c3", "49", "fa", "1001"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.output, "");
  EXPECT_STREQ(p.config.interfaceName, "qzsim");
  EXPECT_EQ(p.config.boardNumber, 7);
  EXPECT_EQ(p.config.channelCount, 1);
  EXPECT_FALSE(p.config.secondSetGiven);
  const ChannelParams &c = p.config.channel[0];
  EXPECT_EQ(c.speedCode, 255);
  EXPECT_EQ(c.btr0, 0xC3);
  EXPECT_EQ(c.btr1, 0x49);
  EXPECT_EQ(c.confReg, 0xFA);
  EXPECT_EQ(c.specialModes, 0x09);
}

// Worked conversions: "300" as a decimal gives 300 mod 256 = 44, "0x1C3" keeps its low byte 0xC3,
// and "-1" read as hex becomes 0xFF. Any mode character other than '0' sets its bit, so "abcd"
// gives 0x0F.
TEST(CommandLine, TwoSetsAreBothConverted) {
  Parsed p = Parse({"qzsim", "0", "1", "1", "2", "3", "4", "0000", "300", "0x1C3", "-1", "0XfF",
                    "abcd"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.config.channelCount, 1); // the second set is converted, never sent
  EXPECT_TRUE(p.config.secondSetGiven);
  EXPECT_EQ(p.config.channel[0].specialModes, 0x00);
  const ChannelParams &c = p.config.channel[1];
  EXPECT_EQ(c.speedCode, 44);
  EXPECT_EQ(c.btr0, 0xC3);
  EXPECT_EQ(c.btr1, 0xFF);
  EXPECT_EQ(c.confReg, 0xFF);
  EXPECT_EQ(c.specialModes, 0x0F);
}

// Only the first character is read: "12" gives board 1. A board that is not a digit, or is empty,
// gives 9. A count of "0" or "1" gives one channel, and anything else ("9", "21", "x") gives two.
TEST(CommandLine, BoardAndChannelCountUseTheFirstCharacterOnly) {
  struct Case {
    const char *board, *count;
    int boardNumber, channelCount;
  };
  const Case cases[] = {
      {"0", "1", 0, 1}, {"7", "2", 7, 2}, {"12", "2", 1, 2}, {"x", "0", 9, 1},
      {"9", "9", 9, 2}, {"", "21", 9, 2}, {"-", "x", 9, 2},
  };
  for (const Case &c : cases) {
    Parsed p = Parse({"q", c.board, c.count, "1", "1", "1", "1", "1111", "1", "1", "1", "1",
                      "1111"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.config.boardNumber, c.boardNumber) << "board " << c.board;
    EXPECT_EQ(p.config.channelCount, c.channelCount) << "count " << c.count;
  }
}

// The decimal speed code stops at the first non-digit ("1c3" gives 1, "c3" gives 0) and keeps the
// low byte, so "256" gives 0 and "-1" gives 255. The hex fields keep the last two hex digits:
// "255" gives 0x55, "12ab" gives 0xAB. A leading space and a plus sign are accepted.
TEST(CommandLine, NumberConversions) {
  struct Case {
    const char *text;
    int decimal, hex;
  };
  const Case cases[] = {
      {"255", 255, 0x55},  {"256", 0, 0x56},   {"-1", 255, 0xFF},   {"+12", 12, 0x12},
      {"c3", 0, 0xC3},     {"0xC3", 0, 0xC3},  {"1c3", 1, 0xC3},    {"x", 0, 0},
      {"", 0, 0},          {"0x", 0, 0},       {" 42", 42, 0x42},   {"12ab", 12, 0xAB},
      {"99999999999999999999", 255, 0x99},
  };
  for (const Case &c : cases) {
    Parsed p = Parse({"q", "0", "1", c.text, c.text, c.text, c.text, "1001"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.config.channel[0].speedCode, c.decimal) << c.text;
    EXPECT_EQ(p.config.channel[0].btr0, c.hex) << c.text;
    EXPECT_EQ(p.config.channel[0].btr1, c.hex) << c.text;
    EXPECT_EQ(p.config.channel[0].confReg, c.hex) << c.text;
  }
}

// The first character is bit 0: "1000" gives 0x01 and "0001" gives 0x08. Only a '0' clears its
// bit.
TEST(CommandLine, SpecialModesClearBitsForZeros) {
  struct Case {
    const char *text;
    int modes;
  };
  const Case cases[] = {{"1001", 0x09}, {"0000", 0x00}, {"1111", 0x0F}, {"abcd", 0x0F},
                        {"0111", 0x0E}, {"1000", 0x01}, {"0001", 0x08}};
  for (const Case &c : cases) {
    Parsed p = Parse({"q", "0", "1", "1", "1", "1", "1", c.text});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.config.channel[0].specialModes, c.modes) << c.text;
  }
}

// A name too long is kept to one character more than the longest, which
// the lookup refuses as too long; the longest is kept whole.
TEST(CommandLine, LongInterfaceNameIsBounded) {
  // A name of exactly INTERFACE_NAME_CHARS is kept whole, while 5000 characters are cut to
  // INTERFACE_NAME_CHARS + 1.
  for (size_t length : {size_t{INTERFACE_NAME_CHARS}, size_t{5000}}) {
    std::string name(length, 'n');
    Parsed p = Parse({name.c_str(), "0", "1", "1", "1", "1", "1", "1001"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(std::string(p.config.interfaceName),
              name.substr(0, std::min<size_t>(length, INTERFACE_NAME_CHARS + 1)));
  }
}

// --- help and version ---------------------------------------------------------

struct Answered {
  bool answered;
  std::string output;
};

// A fixed build date is passed in, so the version text can be compared exactly.
Answered HelpOrVersion(std::vector<const char *> args) {
  args.insert(args.begin(), "zoruda2");
  Answered a{};
  StdoutCapture capture;
  a.answered = PrintHelpOrVersion(static_cast<int>(args.size()), args.data(), "May 16 2003");
  a.output = capture.Finish();
  return a;
}

// Only a single argument that is exactly --help, -h or --version is answered. Case variants, extra
// arguments and a prefix such as "--version=" are not, and in those cases nothing may be printed.
TEST(HelpAndVersion, OnlyTheExactOptionAloneIsAnswered) {
  struct Case {
    std::vector<const char *> args;
    bool answered;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, true},
      {{}, false},
      {{"--help", "x"}, false},
      {{"x", "--help"}, false},
      {{"-help"}, false},
      {{"--HELP"}, false},
      {{"-H"}, false},
      {{"help"}, false},
      {{"-v"}, false},
      {{"--version="}, false},
      {{"qzsim"}, false},
      {{""}, false},
  };
  for (const Case &c : cases) {
    Answered a = HelpOrVersion(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(a.answered, c.answered) << shown << " (" << c.args.size() << " arguments)";
    if (!c.answered) {
      EXPECT_EQ(a.output, "") << shown;
    }
  }
  EXPECT_EQ(HelpOrVersion({"--version"}).output,
            std::string("zoruda2 ") + PROGRAM_VERSION +
                "\nbuild of May 16 2003\nMIT licence, copyright 2026 The ZoRuda2 authors\n");
  EXPECT_EQ(HelpOrVersion({"-h"}).output, HelpOrVersion({"--help"}).output);
}

TEST(HelpAndVersion, HelpCoversCommandLineKeysExampleRegistryAndDocs) {
  std::string help = HelpOrVersion({"--help"}).output;
  const char *parts[] = {
      "Usage:\n  zoruda2 <interface> --bitrate=RATE[,RATE] [options]\n",
      "--board=N", "--channels=1|2\n", "--modes=XXXX\n", "zoruda2 socketcan --bitrate=500k\n",
      "zoruda2 <interface> <board> <channels> <SpeedCode> <BTR0> <BTR1> <ConfReg> <Modes>\n",
      "[<SpeedCode> <BTR0> <BTR1> <ConfReg> <Modes>]",
      "x, Esc", "device information", "At the end prompt r runs",
      "zoruda2 qzsim 0 2 255 03 1c fa 1001 255 03 1c fa 1001\n",
      "ZORUDA2_REGISTRY", "/etc/zoruda2/registry.reg", "registry.md", "driver-interface.md",
      "qzsim.md", "../lib/zoruda2", "zoruda2(1)", "--log[=FILE]", "--log-errors",
      "--log-direction\n", "--log-names NAME0[,NAME1]",
      "--filter FILTERS", "log-files.md", "--selftest[=SECONDS]", "selftest.md", "--view\n",
      "--quiet\n", "--time=a|A|d|z\n", "v s S    with --view",
  };
  for (const char *part : parts)
    EXPECT_NE(help.find(part), std::string::npos) << part;
  EXPECT_EQ(help.back(), '\n');
}

// Every row of the bit-rate table gives its rate and sample point at the
// SJA1000's 16 MHz: tq = 2 (BRP + 1) / 16 MHz, a bit is 1 + TSEG1 + TSEG2 tq.
TEST(HelpAndVersion, BitRateTableAgreesWithTheRegisters) {
  // Only lines that scan as rate, two hex bytes, a number and a percent sign count as table rows;
  // all other help lines are skipped.
  std::istringstream help(HelpOrVersion({"--help"}).output);
  int rows = 0;
  for (std::string line; std::getline(help, line);) {
    unsigned kbits, btr0, btr1;
    double samplePoint;
    if (sscanf(line.c_str(), " %u %2x %2x %lf %%", &kbits, &btr0, &btr1, &samplePoint) != 4)
      continue;
    // Worked row: BTR0 03 and BTR1 1c give BRP 3, TSEG1 12+1 = 13 and TSEG2 1+1 = 2, so a bit is
    // 16 tq. 16000 / (2·4·16) = 125 kbit/s, and the sample point is 100·14/16 = 87.5 %.
    unsigned brp = btr0 & 0x3F;
    unsigned tseg1 = (btr1 & 0x0F) + 1, tseg2 = ((btr1 >> 4) & 0x07) + 1;
    unsigned quanta = 1 + tseg1 + tseg2;
    EXPECT_EQ(16000u / (2 * (brp + 1) * quanta), kbits) << line;
    // A remainder here would mean the listed rate is only approximate at 16 MHz.
    EXPECT_EQ(16000u % (2 * (brp + 1) * quanta), 0u) << line;
    EXPECT_DOUBLE_EQ(100.0 * (1 + tseg1) / quanta, samplePoint) << line;
    // The rate's own setting (SJW 1) is the one a bit rate is turned into.
    uint8_t rateBtr0, rateBtr1;
    // Rows whose BTR0 has its top two bits set show another jump width, so BtrFromBitrate, which
    // turns a rate into SJW 1 settings, is compared only with rows where those bits are clear.
    if ((btr0 & 0xC0) == 0) {
      ASSERT_TRUE(BtrFromBitrate(kbits * 1000, &rateBtr0, &rateBtr1)) << line;
      EXPECT_EQ(rateBtr0, btr0) << line;
      EXPECT_EQ(rateBtr1, btr1) << line;
    }
    ++rows;
  }
  // Guards against the scan silently matching fewer rows, for example after a change to the
  // table's layout.
  EXPECT_EQ(rows, 10);
}

} // namespace
