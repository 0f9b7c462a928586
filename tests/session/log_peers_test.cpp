// Logs that zoruda2 writes, read by the tools people open them with:
// python-can's can.LogReader and Wireshark's tshark. Every line is read, with
// the identifier, the flags, the data and the time stamp it has; the error
// frames of status events and overflows decode as what they stand for. With
// --log-direction python-can reads each frame's direction, and its own log
// writer writes the same lines; tshark refuses such a log.
// (candump and canplayer are the peers in the VM: tests/socketcan.)
#include <gtest/gtest.h>

#include <sstream>

#include "tests/session/log_files.h"
#include "tests/support/process.h"

using namespace zoruda2_test;
using namespace log_test;

namespace {

// A log with every kind of line, channels named unlike in length.
std::string WriteEveryKindLog(const std::string &folder, bool directions = false) {
  std::string dir = Folder(folder);
  std::vector<std::string> items = {
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x1ABCDEF0, true, false, 2, {1, 2}}),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x7FF, false, true, 4, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x12345678, true, true, 0, {}}),
      FrameHex(OID_CANL2_TX_CONFIRM, 0, {0x000, false, false, 0, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x1FFFFFFF, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}),
      StatusHex(0, 0x00, 0x00), // error active
      StatusHex(1, 0xC0, 0x00), // bus off, warning
      StatusHex(0, 0x40, 0xAA), // warning, stuff error while receiving in the data field
      StatusHex(1, 0x00, 0xD9), // no acknowledge
      "04031300",               // receiver overflow
  };
  std::string script = "match 04030800 answer";
  for (const std::string &i : items)
    script += " " + i;
  WriteFile(dir + "/script.txt", script + "\n");
  std::string log = dir + "/peers.log";
  std::vector<std::string> options = {"--batch=0.5",  "--log",       log,
                                      "--log-errors", "--log-names", "a,bbbbbbbbbbbbbbb"};
  if (directions)
    options.push_back("--log-direction");
  Process p(Command(options, {"scripted", "0", "2", "255", "c3", "49", "fa", "0000", "255", "c3",
                              "49", "fa", "0000"}),
            Input::Null,
            {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
  EXPECT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0) << p.Output();
  return log;
}

// What a log line says, read from its text.
struct Meaning {
  std::string time; // "1734000000.123456"
  std::string name;
  uint32_t id = 0; // without flags
  bool extended = false, remote = false, error = false;
  unsigned len = 0;
  std::string data; // upper-case hex
};

Meaning Read(const LogLine &line) {
  Meaning m;
  char time[32];
  snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(line.us / 1000000),
           static_cast<long long>(line.us % 1000000));
  m.time = time;
  m.name = line.name;
  size_t hash = line.frame.find('#');
  uint32_t raw = static_cast<uint32_t>(std::stoul(line.frame.substr(0, hash), nullptr, 16));
  m.error = hash == 8 && (raw & 0x20000000u);
  m.extended = hash == 8 && !m.error;
  m.id = raw & 0x1FFFFFFFu;
  std::string rest = line.frame.substr(hash + 1);
  if (!rest.empty() && rest[0] == 'R') {
    m.remote = true;
    m.len = rest.size() > 1 ? static_cast<unsigned>(rest[1] - '0') : 0;
  } else {
    m.data = rest;
    m.len = static_cast<unsigned>(rest.size() / 2);
  }
  return m;
}

std::vector<std::vector<std::string>> Table(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string &line : Lines(text)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
      fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
      fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

unsigned DataByte(const Meaning &m, int i) {
  return static_cast<unsigned>(std::stoul(m.data.substr(2 * i, 2), nullptr, 16));
}

// Each message python-can reads, and the line its own log writer
// (can.io.CanutilsLogWriter) writes for it.
const char *PYTHON_CAN_READS =
    "import io, sys, can\n"
    "for m in can.LogReader(sys.argv[1]):\n"
    "    line = io.StringIO()\n"
    "    can.io.CanutilsLogWriter(line).on_message_received(m)\n"
    "    print('%.6f\\t%s\\t%x\\t%d\\t%d\\t%d\\t%d\\t%s\\t%d\\t%s' % (m.timestamp, m.channel,\n"
    "          m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_error_frame,\n"
    "          m.dlc, bytes(m.data).hex().upper(), m.is_rx, line.getvalue().rstrip('\\n')))\n";

// Every line as written. With --log-direction python-can reads a frame the
// channel received as is_rx and one it sent (T) as not; its writer writes
// such a line back as it was, but for a remote frame's length, which it
// leaves out, and puts no direction after an error frame either.
void ExpectPythonCanReadsEveryLine(bool directions) {
  std::string log =
      WriteEveryKindLog(directions ? "python-can-directions" : "python-can", directions);
  std::vector<LogLine> lines = ReadLog(log, directions);
  ASSERT_EQ(lines.size(), 11u);
  std::vector<std::string> written = Lines(ReadFile(log));
  Process p({"/usr/bin/python3", "-c", PYTHON_CAN_READS, log}, Input::Null);
  ASSERT_TRUE(p.Start());
  ASSERT_EQ(p.Wait().exitCode, 0) << p.Errors() << "\n(python3-can installed? scripts/deps.sh)";
  auto rows = Table(p.Output());
  ASSERT_EQ(rows.size(), lines.size()) << p.Output();
  for (size_t i = 0; i < lines.size(); ++i) {
    Meaning m = Read(lines[i]);
    const std::vector<std::string> &r = rows[i];
    ASSERT_EQ(r.size(), 10u) << p.Output();
    EXPECT_EQ(r[0], m.time) << i;
    EXPECT_EQ(lines[i].direction != 0, directions && !m.error) << i;
    if (m.error && r[5] == "1") {
      // python-can takes a line as an error frame when the bus-error class
      // is set; other error lines it reads as extended frames.
      // Its writer ends the line after the "#", no direction after it.
      EXPECT_TRUE(m.id & 0x80) << i;
      ASSERT_FALSE(r[9].empty()) << i;
      EXPECT_EQ(r[9].back(), '#') << r[9];
      continue;
    }
    // The fifth line is the confirmation: sent by channel 0. Without
    // directions python-can takes every frame as received.
    EXPECT_EQ(r[8], directions && i == 4 ? "0" : "1") << i;
    if (directions && !m.error) {
      std::string line = written[i];
      if (m.remote && m.len > 0)
        line.erase(line.find("#R") + 2, 1);
      EXPECT_EQ(r[9], line) << i;
    }
    EXPECT_EQ(r[1], m.name) << i;
    char id[16];
    snprintf(id, sizeof id, "%x", m.id);
    EXPECT_EQ(r[2], id) << i;
    EXPECT_EQ(r[3], m.extended || m.error ? "1" : "0") << i;
    EXPECT_EQ(r[4], m.remote ? "1" : "0") << i;
    EXPECT_EQ(r[6], std::to_string(m.len)) << i;
    EXPECT_EQ(r[7], m.data) << i;
  }
}

TEST(LogPeers, PythonCanReadsEveryLine) { ExpectPythonCanReadsEveryLine(false); }

TEST(LogPeers, PythonCanReadsTheDirections) { ExpectPythonCanReadsEveryLine(true); }

void ExpectTsharkReadsEveryLine(const std::string &log) {
  std::vector<LogLine> lines = ReadLog(log);
  ASSERT_EQ(lines.size(), 11u);
  std::vector<std::string> argv = {"/usr/bin/tshark", "-r", log, "-T", "fields"};
  for (const char *f : {"frame.time_epoch", "can.id", "can.flags.xtd", "can.flags.rtr",
                        "can.flags.err", "can.len", "data.data", "can.err.ctrl", "can.err.prot",
                        "can.err.ack", "can.err.busoff", "can.err.buserror",
                        "can.err.ctrl.rx_overflow", "can.err.ctrl.rx_warning",
                        "can.err.ctrl.tx_warning", "can.err.ctrl.active",
                        "can.err.prot.type.stuff", "can.err.prot.type.tx",
                        "can.err.prot.location"})
    argv.insert(argv.end(), {"-e", f});
  // The payload as bytes, not guessed at by protocols riding on CAN.
  for (const char *proto : {"autosar-nm", "ipdum", "signal_pdu"})
    argv.insert(argv.end(), {"--disable-protocol", proto});
  Process p(argv, Input::Null);
  ASSERT_TRUE(p.Start());
  ASSERT_EQ(p.Wait().exitCode, 0) << p.Errors() << "\n(tshark installed? scripts/deps.sh)";
  auto rows = Table(p.Output());
  ASSERT_EQ(rows.size(), lines.size()) << p.Output();
  for (size_t i = 0; i < lines.size(); ++i) {
    Meaning m = Read(lines[i]);
    std::vector<std::string> r = rows[i];
    r.resize(19);
    EXPECT_EQ(r[0], m.time + "000") << i;
    EXPECT_EQ(r[4], m.error ? "1" : "0") << i;
    EXPECT_EQ(r[5], std::to_string(m.len)) << i;
    if (!m.error) {
      EXPECT_EQ(r[1], std::to_string(m.id)) << i;
      EXPECT_EQ(r[2], m.extended ? "1" : "0") << i;
      EXPECT_EQ(r[3], m.remote ? "1" : "0") << i;
      std::string data = m.data;
      for (char &c : data)
        c = static_cast<char>(tolower(c));
      if (!m.remote) { // tshark shows a remote frame's length as bytes
        EXPECT_EQ(r[6], data) << i;
      }
      continue;
    }
    // The classes and details, as tshark reads them, are the bits written.
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    EXPECT_EQ(r[7], flag(m.id & 0x04)) << i;
    EXPECT_EQ(r[8], flag(m.id & 0x08)) << i;
    EXPECT_EQ(r[9], flag(m.id & 0x20)) << i;
    EXPECT_EQ(r[10], flag(m.id & 0x40)) << i;
    EXPECT_EQ(r[11], flag(m.id & 0x80)) << i;
    if (m.id & 0x04) {
      EXPECT_EQ(r[12], flag(DataByte(m, 1) & 0x01)) << i;
      EXPECT_EQ(r[13], flag(DataByte(m, 1) & 0x04)) << i;
      EXPECT_EQ(r[14], flag(DataByte(m, 1) & 0x08)) << i;
      EXPECT_EQ(r[15], flag(DataByte(m, 1) & 0x40)) << i;
    }
    if (m.id & 0x08) {
      EXPECT_EQ(r[16], flag(DataByte(m, 2) & 0x04)) << i;
      EXPECT_EQ(r[17], flag(DataByte(m, 2) & 0x80)) << i;
      EXPECT_EQ(r[18], std::to_string(DataByte(m, 3))) << i;
    }
  }
  // What each status event and the overflow mean to Wireshark.
  EXPECT_EQ(rows[6][15], "1");                                // back to error active
  EXPECT_EQ(rows[7][10] + rows[7][13] + rows[7][14], "111");  // bus off, RX and TX warning
  EXPECT_EQ(rows[8][16] + rows[8][17] + rows[8][18], "1010"); // stuff, receiving, data field
  EXPECT_EQ(rows[9][9] + rows[9][17] + rows[9][18], "1125");  // no ack, sending, ack slot
  EXPECT_EQ(rows[10][12], "1");                               // RX overflow
}

TEST(LogPeers, TsharkReadsEveryLineAndDecodesTheErrorFrames) {
  ExpectTsharkReadsEveryLine(WriteEveryKindLog("tshark"));
}

// Wireshark 4.0 does not open a log with directions, and reads it whole once
// they are taken off as the documentation says (sed 's/ [RT]$//').
TEST(LogPeers, TsharkRefusesDirectionsAndReadsTheLogWithoutThem) {
  std::string log = WriteEveryKindLog("tshark-directions", true);
  Process refused({"/usr/bin/tshark", "-r", log, "-T", "fields", "-e", "can.id"}, Input::Null);
  ASSERT_TRUE(refused.Start());
  EXPECT_NE(refused.Wait().exitCode, 0) << refused.Output();
  EXPECT_EQ(refused.Output(), "");
  Process sed({"/bin/sed", "-i", "s/ [RT]$//", log}, Input::Null);
  ASSERT_TRUE(sed.Start());
  ASSERT_EQ(sed.Wait().exitCode, 0) << sed.Errors();
  ExpectTsharkReadsEveryLine(log);
}

} // namespace
