// The C library (include/zoruda2.h) on the scripted driver: every object
// kind as its event, the times, the errors in the program's words, sending,
// and the process-wide interface shared by two channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/objects.h"
#include "tests/api/api_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/program_run.h"
#include "tests/support/text.h"

using namespace zoruda2_test;

namespace {

// ---- each object kind becomes its event ----

struct KindCase {
  const char *name;
  std::string object; // hex, as the driver delivers it
  zr_event want;      // time not compared
};

// Builds the event a case expects. Every field not given stays zero because e starts
// value-initialised, so data shorter than eight bytes leaves the rest zero; the test's eight-byte
// memcmp relies on that. data must hold at most eight bytes.
zr_event Want(uint8_t kind, uint8_t flags, uint32_t id, uint8_t dlc, std::vector<uint8_t> data,
              uint8_t status = 0, uint8_t chipError = 0, uint32_t count = 0) {
  zr_event e{};
  e.kind = kind;
  e.count = count;
  e.flags = flags;
  e.id = id;
  e.dlc = dlc;
  std::copy(data.begin(), data.end(), e.data);
  e.status = status;
  e.chip_error = chipError;
  return e;
}

// Builds the cases afresh on each call. The test calls it twice, once for the script and once to
// compare, and both walks see the same thirteen cases in the same order. The one with a zero kind
// yields no event.
std::vector<KindCase> KindCases() {
  CanFrame std3{0x123, false, false, 3, {0x11, 0x22, 0x33}};
  CanFrame ext8{0x1ABCDEF0, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  CanFrame remote4{0x7FF, false, true, 4, {}};
  // Length code 12 with eight data bytes: its expected event has dlc 8, so a code above 8 comes
  // out as 8.
  CanFrame dlc12{0x10, false, false, 12, {9, 9, 9, 9, 9, 9, 9, 9}};
  CanFrame confirmed{0x321, false, false, 1, {0xAB}};
  // Plain overflow: ZR_UNCOUNTED with no count. The counted one has count 38163 and no
  // ZR_UNCOUNTED. The partly counted one has both, with count 12.
  return {
      {"received, stamped", FrameHex(OID_CANL2_RX_FRAME, 0, std3, true, 5000),
       Want(ZR_FRAME, ZR_STAMPED, 0x123, 3, {0x11, 0x22, 0x33})},
      {"received, extended", FrameHex(OID_CANL2_RX_FRAME, 0, ext8, false, 0),
       Want(ZR_FRAME, ZR_EXTENDED, 0x1ABCDEF0, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"received, remote", FrameHex(OID_CANL2_RX_FRAME, 0, remote4, false, 0),
       Want(ZR_FRAME, ZR_REMOTE, 0x7FF, 4, {})},
      {"received, code 12", FrameHex(OID_CANL2_RX_FRAME, 0, dlc12, false, 0),
       Want(ZR_FRAME, 0, 0x10, 8, {9, 9, 9, 9, 9, 9, 9, 9})},
      {"another channel's", FrameHex(OID_CANL2_RX_FRAME, 1, std3, false, 0), zr_event{}},
      {"confirmation", FrameHex(OID_CANL2_TX_CONFIRM, 0, confirmed, true, 5010),
       Want(ZR_CONFIRM, ZR_STAMPED, 0x321, 1, {0xAB})},
      {"bus off", StatusHex(0, 0x80, 0x00, true, 5020),
       Want(ZR_STATUS, ZR_ERROR_FRAME | ZR_STAMPED, 0x40, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 0x80)},
      {"warning, no acknowledge", StatusHex(0, 0x40, 0xD9, false, 0),
       Want(ZR_STATUS, ZR_ERROR_FRAME, 0xAC, 8, {0, 0x0C, 0x80, 0x19, 0, 0, 0, 0}, 0x40, 0xD9)},
      {"error active", StatusHex(0, 0x00, 0x00, false, 0),
       Want(ZR_STATUS, ZR_ERROR_FRAME, 0x04, 8, {0, 0x40, 0, 0, 0, 0, 0, 0})},
      {"receiver overflow", OverflowHex(0),
       Want(ZR_OVERFLOW, ZR_ERROR_FRAME | ZR_UNCOUNTED, 0x04, 8, {0, 0x01, 0, 0, 0, 0, 0, 0})},
      {"receiver overflow, counted", CountedOverflowHex(0, 38163, false),
       Want(ZR_OVERFLOW, ZR_ERROR_FRAME, 0x04, 8, {0, 0x01, 0, 0, 0, 0, 0, 0}, 0, 0, 38163)},
      {"receiver overflow, not all counted", CountedOverflowHex(0, 12, true),
       Want(ZR_OVERFLOW, ZR_ERROR_FRAME | ZR_UNCOUNTED, 0x04, 8, {0, 0x01, 0, 0, 0, 0, 0, 0}, 0, 0,
            12)},
      {"general error", GeneralErrorHex("Rx: channel 0: gone"),
       Want(ZR_GENERAL_ERROR, 0, 0, 0, {})},
  };
}

TEST_F(ApiTest, EachObjectKindBecomesItsEventInOrder) {
  std::string items;
  for (const KindCase &c : KindCases())
    items += " " + c.object;
  // All thirteen objects are the script's answer to the one written object that matches, so the
  // driver hands them over together, in this order.
  Script("match 04030800 answer" + items + "\n");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  // Asks for exactly the twelve channel 0 events. If one is missing, Receive ends after its quiet
  // time, and got comes back short instead of the test hanging.
  std::vector<zr_event> got = Receive(0, 12);
  size_t next = 0;
  for (const KindCase &c : KindCases()) {
    // A zero kind marks the channel 1 frame, which has no counterpart in got, so next is not
    // advanced for it.
    if (c.want.kind == 0)
      continue; // channel 1 is not in use: its frame goes nowhere
    // Asserted, not expected, so that a short list stops the test before got is indexed past its
    // end.
    ASSERT_LT(next, got.size()) << c.name;
    const zr_event &e = got[next++];
    EXPECT_EQ(e.kind, c.want.kind) << c.name;
    EXPECT_EQ(e.channel, 0) << c.name;
    EXPECT_EQ(e.flags, c.want.flags) << c.name;
    EXPECT_EQ(e.id, c.want.id) << c.name;
    EXPECT_EQ(e.dlc, c.want.dlc) << c.name;
    // Compares all eight bytes, so bytes past dlc must be zero, as Want leaves them.
    EXPECT_EQ(0, memcmp(e.data, c.want.data, 8)) << c.name;
    EXPECT_EQ(e.status, c.want.status) << c.name;
    EXPECT_EQ(e.chip_error, c.want.chip_error) << c.name;
    // count is compared only for overflows; for other kinds it is not checked.
    if (e.kind == ZR_OVERFLOW) {
      EXPECT_EQ(e.count, c.want.count) << c.name;
    }
    // The general error's text comes from zr_event_text, not from the event fields, which Want
    // leaves zero.
    if (e.kind == ZR_GENERAL_ERROR) {
      char text[100];
      zr_event_text(&e, text, sizeof text);
      EXPECT_STREQ(text, "Rx: channel 0: gone");
    }
  }
  // Every received event was matched by a case; nothing extra came between them.
  EXPECT_EQ(next, got.size());
}

// Stamped objects get the driver's times, 100 us a unit from the open, as
// the program gives them: two stamps lie as far apart as their units say,
// also when the second would lie after the clock, and an unstamped one on a
// stamped channel takes the time before it.
TEST_F(ApiTest, TimesAreThoseOfTheProgram) {
  CanFrame f{0x1, false, false, 0, {}};
  // Stamps of 10, 20 and 100000 units. At 100 us a unit, 10 to 20 is 10 units, 0.001 s; 10 to
  // 100000 is 99990 units, 9.999 s. The fourth is unstamped.
  Script("match 04030800 answer " + FrameHex(OID_CANL2_RX_FRAME, 0, f, true, 10) + " " +
         FrameHex(OID_CANL2_RX_FRAME, 0, f, true, 20) + " " +
         FrameHex(OID_CANL2_RX_FRAME, 0, f, true, 100000) + " " +
         FrameHex(OID_CANL2_RX_FRAME, 0, f, false, 0) + "\n");
  // before and after bracket the open and the receive in wall time, so the first stamped event's
  // time must fall between them.
  double before = WallSeconds();
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  std::vector<zr_event> got = Receive(0, 4);
  double after = WallSeconds();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_GE(got[0].time, before);
  EXPECT_LE(got[0].time, after);
  EXPECT_NEAR(got[1].time - got[0].time, 0.001, 1e-6);
  // Lies 9.999 s after the first, although the test takes far less: the time follows the units,
  // not the clock.
  EXPECT_NEAR(got[2].time - got[0].time, 9.999, 1e-6);
  EXPECT_EQ(got[3].flags & ZR_STAMPED, 0);
  // Exactly equal: the unstamped event takes the time of the event before it.
  EXPECT_EQ(got[3].time, got[2].time);
}

// ---- errors in the program's words; a failed open leaves nothing open ----

struct ErrorCase {
  const char *name;
  std::string script;
  const char *interface; // null: the scripted driver
  std::string error;
  bool closeRequested; // the library was loaded: the close request follows, as in the program
};

// The folder of this test program, where the library's code runs.
std::string OwnFolder() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

// Each case loads the driver with its own script and checks the text, stderr, the close request
// and that a fresh open then works.
TEST_F(ApiTest, FailuresSayWhyAndLeaveNothingOpen) {
  const ErrorCase cases[] = {
      {"no library", "", "/nonexistent/driver.so",
       "LoadLibrary 126: /nonexistent/driver.so: cannot open shared object file: No such file "
       "or directory",
       false},
      {"no library by name", "", "no_such_interface",
       "LoadLibrary 126: no_such_interface.so: cannot open shared object file: No such file or "
       "directory (looked for no_such_interface.so in " +
           OwnFolder() +
           ", beside the program, in ../lib/zoruda2 from there, then by the system's search)",
       false},
      {"no entry point", "", NO_WROBJECT_DRIVER,
       "GetProcAddress QZWROBJECT 127: " NO_WROBJECT_DRIVER, false},
      {"open refused", "match 1b0002 answer LL0003\"board is busy\"00\n", nullptr,
       "board is busy", true},
      {"set-up refused", "match ??0304 status 6\n", nullptr, "QZERR_ILLEGALOBJECT", true},
      {"channel missing", "match 0c0304 answer LL02ff\"CanL2Setup: channel 0: no interface can0\"00\n",
       nullptr, "CanL2Setup: channel 0: no interface can0", true},
      {"set-up unanswered", "match 0c0304 none\n", nullptr,
       "CanL2Setup: channel 0: no set-up answer in 2 s", true},
      {"bus on refused", "match 04030800 status 4\n", nullptr, "QZERR_CHANNEL_OPEN", true},
      {"no name", "", "", "no interface named", false},
  };
  for (const ErrorCase &c : cases) {
    // Script only sets the environment that the next load reads, and every open loads the driver,
    // so the new script governs this case's open.
    Script(c.script);
    zr_open_params p = Params(Channel());
    // A null interface keeps the scripted driver that Params puts in.
    if (c.interface != nullptr)
      p.interface = c.interface;
    // Captures stderr around the failed open only.
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(zr_open(&p), ZR_ERROR) << c.name;
    EXPECT_EQ(err.Finish(), "") << c.name << ": the reason goes to zr_last_error only";
    EXPECT_EQ(zr_last_error(), c.error) << c.name;
    // Counts record lines equal to the close request: one when the library was loaded, none when
    // loading it failed.
    EXPECT_EQ(Count(Record(), "03 00 04\n"), c.closeRequested ? 1u : 0u) << c.name;
    // Nothing is left open: the next open of a good interface works.
    Script("");
    EXPECT_EQ(Open(0), ZR_OK) << c.name << ": " << zr_last_error();
    zr_close();
  }
}

// An open of two channels whose second fails leaves the first neither in
// use nor on the bus, and the interface closed.
TEST_F(ApiTest, AFailedOpenGivesUpTheChannelsItSetUp) {
  // The status 6 answer, QZERR_ILLEGALOBJECT as in the set-up refused case, goes only to the write
  // that matches 0c030401, so channel 0 comes up and channel 1's set-up fails.
  Script("match 0c030401 status 6\n");
  zr_open_params p = Params(Channel());
  p.channel[1] = Channel();
  EXPECT_EQ(zr_open(&p), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "QZERR_ILLEGALOBJECT");
  // The record shows channel 0's bus on, the refused set-up, channel 0's bus off, then the close
  // request, in that order.
  ExpectInOrder(Record(), {"04 03 08 00\n", "0c 03 04 01", "04 03 0a 00\n", "03 00 04\n"});
  Script("");
  EXPECT_EQ(Open(0), ZR_OK) << zr_last_error();
}

TEST_F(ApiTest, OneInterfacePerProcessItsChannelsOneCallerEach) {
  Script("");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  // A second interface in the same process is refused with a text that names the one already open.
  zr_open_params other = Params(Channel(), 1);
  other.interface = "qzsim";
  EXPECT_EQ(zr_open(&other), ZR_ERROR);
  EXPECT_EQ(zr_last_error(), std::string(SCRIPTED_DRIVER) +
                                 " board 0 is open already (one interface per process)");
  // The same channel cannot be opened twice; the other channel of the open interface can.
  EXPECT_EQ(Open(0), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "channel 0 is in use already");
  ASSERT_EQ(Open(1), ZR_OK) << zr_last_error();
  EXPECT_EQ(zr_release(0), ZR_OK);
  // Giving up one channel of two leaves the interface open: no close request yet.
  EXPECT_EQ(Count(Record(), "03 00 04\n"), 0u);
  zr_event e;
  EXPECT_EQ(zr_receive(0, &e, 1, 0), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "channel 0 is not in use");
  EXPECT_EQ(zr_release(1), ZR_OK);
  // The last channel given up closes the interface, after its bus off.
  ExpectInOrder(Record(), {"04 03 0a 00\n", "04 03 0a 01\n", "03 00 04\n"});
  // Channel 1 was given up already, so a second release fails.
  EXPECT_EQ(zr_release(1), ZR_ERROR);
}

// ---- sending ----

TEST_F(ApiTest, FramesGoAsTransmitRequests) {
  Script("");
  // Only channel 1 is opened here, so its transmit requests carry 01 and channel 0 stays unused
  // for the refusal at the end.
  ASSERT_EQ(Open(1), ZR_OK) << zr_last_error();
  // The bytes past the length, and a remote frame's, are not sent.
  zr_frame frames[] = {{0x123, 0, 3, {0xDE, 0xAD, 0xBE, 0xEF}},
                       {0x1FFFFFFF, ZR_EXTENDED, 2, {1, 2}},
                       {0x7FF, ZR_REMOTE, 4, {1, 2, 3, 4}},
                       {0x10, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const zr_frame &f : frames)
    EXPECT_EQ(zr_send(1, &f, 0), ZR_OK) << zr_last_error();
  // The first frame has dlc 3 and four data bytes: 0xEF is missing from its line. The remote
  // frame's line carries zeros where its data would be.
  ExpectInOrder(Record(), {"12 03 14 01 00 03 24 60 00 00 de ad be 00 00 00 00 00\n",
                           "12 03 14 01 00 82 ff ff ff f8 01 02 00 00 00 00 00 00\n",
                           "12 03 14 01 00 44 ff e0 00 00 00 00 00 00 00 00 00 00\n",
                           "12 03 14 01 00 08 02 00 00 00 01 02 03 04 05 06 07 08\n"});
  EXPECT_EQ(zr_send(0, &frames[0], 0), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "channel 0 is not in use");
}

// ---- refusals: nothing cut to fit, nothing written ----

struct Refusal {
  const char *name;
  // A lambda without captures converts to this function pointer, which lets REFUSALS be a constant
  // table.
  int (*call)();
  std::string reason;
  const char *sendText; // the same frame for --send, which refuses it alike; null: none
};

// The data is always the eight bytes 1 to 8, so a case with dlc above 8 still has bytes while its
// length is refused.
int SendOn(uint8_t ch, uint32_t id, uint8_t flags, uint8_t dlc) {
  zr_frame f{id, flags, dlc, {1, 2, 3, 4, 5, 6, 7, 8}};
  return zr_send(ch, &f, 0);
}
int Send(uint32_t id, uint8_t flags, uint8_t dlc) { return SendOn(0, id, flags, dlc); }

zr_open_params g_open;
int OpenWith(uint8_t used0, uint8_t used1, uint8_t modes) {
  // Reset on each call so that no field of an earlier call remains.
  g_open = zr_open_params{};
  g_open.interface = SCRIPTED_DRIVER;
  g_open.channel[0] = zr_channel_params{used0, 255, 0x00, 0x1c, 0xfa, modes};
  g_open.channel[1] = zr_channel_params{used1, 255, 0x00, 0x1c, 0xfa, modes};
  return zr_open(&g_open);
}

// Shared by several cases and compared as whole strings.
const std::string STD_RANGE = "a standard identifier (3 digits) is at most 7FF";
const std::string EXT_RANGE = "an extended identifier (8 digits) is at most 1FFFFFFF";
const std::string UNKNOWN_FLAGS =
    "unknown flag bits: a frame is standard or extended, data or remote";

// Each case is one call that must fail. sendText, where given, is the same frame in --send syntax,
// and the second test checks that the program refuses it with the same reason.
const Refusal REFUSALS[] = {
    {"std id 0x800", [] { return Send(0x800, 0, 1); }, STD_RANGE, "0:800#01"},
    {"std id 0xFFFFFFFF", [] { return Send(0xFFFFFFFF, 0, 1); }, STD_RANGE, "0:FFF#01"},
    {"ext id 0x4ABCDEF0", [] { return Send(0x4ABCDEF0, ZR_EXTENDED, 1); }, EXT_RANGE,
     "0:4ABCDEF0#01"},
    {"ext id 0x2ABCDEF0", [] { return Send(0x2ABCDEF0, ZR_EXTENDED, 1); }, EXT_RANGE, nullptr},
    {"dlc 9", [] { return Send(0x123, 0, 9); }, "more than 8 data bytes",
     "0:123#010203040506070809"},
    {"dlc 16", [] { return Send(0x123, 0, 16); }, "more than 8 data bytes", nullptr},
    {"dlc 200", [] { return Send(0x123, 0, 200); }, "more than 8 data bytes", nullptr},
    {"remote dlc 9", [] { return Send(0x123, ZR_REMOTE, 9); },
     "a remote frame's length is one digit, 0 to 8", "0:123#R9"},
    {"error frame", [] { return Send(0x004, ZR_ERROR_FRAME, 8); }, "an error frame cannot be sent",
     "0:20000004#0004000000000000"},
    {"flag 0x08", [] { return Send(0x123, ZR_STAMPED, 1); }, UNKNOWN_FLAGS, nullptr},
    {"flag 0x80", [] { return Send(0x123, 0x80, 1); }, UNKNOWN_FLAGS, nullptr},
    {"send NULL", [] { return zr_send(0, nullptr, 0); }, "no frame: frame is NULL", nullptr},
    {"send on a channel not in use", [] { return SendOn(1, 0x123, 0, 1); },
     "channel 1 is not in use", nullptr},
    {"send on channel 7", [] { return SendOn(7, 0x123, 0, 1); }, "channel 7 is not in use",
     nullptr},
    {"receive NULL", [] { return zr_receive(0, nullptr, 4, 10); },
     "no room for events: events is NULL", nullptr},
    {"event text of NULL",
     [] {
       char out[8];
       return zr_event_text(nullptr, out, sizeof out);
     },
     "no event: event is NULL", nullptr},
    {"event text into NULL",
     [] {
       zr_event e{};
       return zr_event_text(&e, nullptr, 8);
     },
     "no room for the text: out is NULL or size 0", nullptr},
    {"library path into size 0",
     [] {
       char out[8];
       return zr_library_path(out, 0);
     },
     "no room for the text: out is NULL or size 0", nullptr},
    {"interface name into NULL", [] { return zr_interface_name(nullptr, 100); },
     "no room for the text: out is NULL or size 0", nullptr},
    {"bus on, channel not in use", [] { return zr_bus_on(1); }, "channel 1 is not in use", nullptr},
    {"interfaces into NULL", [] { return zr_interfaces(nullptr, 100); },
     "no room for the text: out is NULL or size 0", nullptr},
    {"bit timing into NULL",
     [] {
       uint8_t btr;
       return zr_bit_timing(500000, &btr, nullptr);
     },
     "no room for the registers: btr0 or btr1 is NULL", nullptr},
    {"bit rate 83333",
     [] {
       uint8_t btr0, btr1;
       return zr_bit_timing(83333, &btr0, &btr1);
     },
     "an SJA1000 at 16 MHz cannot run at exactly 83333 bit/s", nullptr},
    {"open NULL", [] { return zr_open(nullptr); }, "no parameters: params is NULL", nullptr},
    {"open no channel", [] { return OpenWith(0, 0, 0x0F); },
     "no channel to set up: channel[0].used and channel[1].used are 0", nullptr},
    {"open unknown modes", [] { return OpenWith(0, 1, 0x1F); },
     "channel 1: unknown mode bits 0x10 (ZR_MODE_* are 0x01 to 0x08)", nullptr},
};

// Each refused call returns ZR_ERROR with its reason and gives the driver
// nothing; the channel in use goes on working.
TEST_F(ApiTest, RefusedCallsSayWhyAndWriteNothing) {
  Script("");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  // Snapshot of the record after the open; nothing refused may add to it.
  std::string before = Record();
  FdCapture err(STDERR_FILENO);
  for (const Refusal &c : REFUSALS) {
    zr_bus_on(9); // a reason of its own: none is left from the case before
    EXPECT_EQ(c.call(), ZR_ERROR) << c.name;
    EXPECT_EQ(zr_last_error(), c.reason) << c.name;
  }
  // Refusals report only through zr_last_error: stderr stays empty across all cases.
  EXPECT_EQ(err.Finish(), "");
  EXPECT_EQ(Record(), before);
  // Channel 0 still works: a valid frame produces exactly one transmit request.
  zr_frame f{0x7FF, 0, 1, {0x11}};
  EXPECT_EQ(zr_send(0, &f, 0), ZR_OK) << zr_last_error();
  EXPECT_EQ(Count(Record(), "12 03 14 00"), 1u);
}

// The frames refused by the library are refused by --send with the same
// words.
TEST(ApiRefusals, AreThoseOfSend) {
  for (const Refusal &c : REFUSALS) {
    // Cases that the library alone refuses have no --send form.
    if (c.sendText == nullptr)
      continue;
    Ran ran =
        RunToEnd(Command({"--batch", "--send", c.sendText}, QzsimArgs(1, "1111")), {NO_REGISTRY});
    // Exit code 2 with one line on stderr: the program's prefix, the quoted text, then the
    // library's reason.
    EXPECT_EQ(ran.status.exitCode, 2) << c.name;
    EXPECT_EQ(ran.err,
              std::string("zoruda2: option --send: '") + c.sendText + "': " + c.reason + "\n")
        << c.name;
  }
}

// The registered interfaces, a line each; a buffer they do not fit is
// refused, not filled with some of them.
TEST_F(ApiTest, RegisteredInterfacesOneALine) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\";
  // Two interface keys: vendor1 with a Dll value and socketcan without one. Both are listed.
  std::string registry =
      WriteWorkFile(TEST_WORK_DIR, "interfaces.reg",
                    "Windows Registry Editor Version 5.00\n\n" + key +
                        "vendor1]\n\"Dll\"=\"/opt/v/v1.so\"\n" + key + "socketcan]\n");
  setenv("ZORUDA2_REGISTRY", registry.c_str(), 1);
  char out[64];
  EXPECT_EQ(zr_interfaces(out, sizeof out), 2);
  EXPECT_STREQ(out, "vendor1\nsocketcan\n");
  // "vendor1\n" is 8 bytes and "socketcan\n" is 10, 18 in all; with the terminating zero they need
  // 19 bytes, so 18 is refused.
  EXPECT_EQ(zr_interfaces(out, 18), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "2 interface names do not fit in 18 bytes");
  // A refused list leaves out empty, not partly filled.
  EXPECT_STREQ(out, "");
  // A registry file that does not exist gives zero names and an empty text.
  setenv("ZORUDA2_REGISTRY", TEST_WORK_DIR "/no-registry.reg", 1);
  EXPECT_EQ(zr_interfaces(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(ApiTest, AFullTransmitFifoIsTriedAgainThenReportedAsSuch) {
  // Every transmit request is answered with status 2, reported as QZERR_WR_BUFFER_FULL.
  Script("match 120314 status 2\n");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  zr_frame f{0x1, 0, 0, {}};
  // With 20 ms to spare the send is repeated until the time runs out, then returns ZR_FIFO_FULL
  // rather than ZR_ERROR.
  EXPECT_EQ(zr_send(0, &f, 20), ZR_FIFO_FULL);
  EXPECT_STREQ(zr_last_error(), "QZERR_WR_BUFFER_FULL");
  EXPECT_GE(Count(Record(), "12 03 14 00"), 2u); // tried again within the time
  // The new script takes effect at the next open. Record then reads the new record file, so the
  // count below covers only the second open.
  Script("match 120314 status 6\n");
  zr_close();
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  EXPECT_EQ(zr_send(0, &f, 20), ZR_ERROR);
  EXPECT_STREQ(zr_last_error(), "QZERR_ILLEGALOBJECT");
  // Status 6 is not retried: one request, then ZR_ERROR.
  EXPECT_EQ(Count(Record(), "12 03 14 00"), 1u); // no second try
}

TEST_F(ApiTest, BusOffAndOnAgain) {
  // The bus off is answered with status 0x80 and the bus on with 0x00. The open's own bus on gives
  // the first event, so three come: 0x00, 0x80, 0x00.
  Script("match 04030a00 answer " + StatusHex(0, 0x80, 0, false, 0) + "\n" +
         "match 04030800 answer " + StatusHex(0, 0x00, 0, false, 0) + "\n");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  EXPECT_EQ(zr_bus_off(0), ZR_OK);
  EXPECT_EQ(zr_bus_on(0), ZR_OK);
  std::vector<zr_event> got = Receive(0, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].status, 0x00);
  EXPECT_EQ(got[1].status, 0x80);
  EXPECT_EQ(got[2].status, 0x00);
  // Channel 1 was never opened.
  EXPECT_EQ(zr_bus_on(1), ZR_ERROR);
}

// On qzsim, whose bus runs in real time: frames still in the transmit FIFO
// when the channel is given up go on the bus before the bus off, which
// would drop them.
TEST_F(ApiTest, AReleaseWaitsForTheFramesSentToLeave) {
  Script("");
  zr_open_params o{};
  o.interface = QZSIM_DRIVER;
  // 10 kbit/s: the 32 frames of a full FIFO take 0.3 s on the bus.
  o.channel[0] = zr_channel_params{1, 255, 0x31, 0x1c, 0xfa, 0x00};
  // Both channels share the settings, so channel 1 receives what channel 0 sends.
  o.channel[1] = o.channel[0];
  ASSERT_EQ(zr_open(&o), ZR_OK) << zr_last_error();
  zr_frame f{0x7, 0, 1, {}};
  for (uint8_t i = 0; i < 32; ++i) {
    f.data[0] = i;
    // A timeout of 0 with each counter in data[0]: the 32 frames fill the FIFO while the bus is
    // still slow to carry them.
    ASSERT_EQ(zr_send(0, &f, 0), ZR_OK) << zr_last_error();
  }
  ASSERT_EQ(zr_release(0), ZR_OK) << zr_last_error();
  // Only ZR_FRAME events are counted, so other kinds among the events do not disturb the order
  // check.
  std::vector<zr_event> got = Receive(1, 33);
  std::vector<uint8_t> counters;
  for (const zr_event &e : got)
    if (e.kind == ZR_FRAME)
      counters.push_back(e.data[0]);
  std::vector<uint8_t> want(32);
  for (uint8_t i = 0; i < 32; ++i)
    want[i] = i;
  // All 32 arrived in order: the release let the queued frames leave before the bus off.
  EXPECT_EQ(counters, want);
}

} // namespace
