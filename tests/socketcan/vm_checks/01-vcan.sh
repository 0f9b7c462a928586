# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
# 1. vcan0/vcan1 with can-utils as the peer; every special mode on channel 0,
#    channel 1 without auto bus-on.
export SOCKETCAN_BOARD0=vcan0,vcan1
candump -L vcan0 vcan1 > $OUT/candump1 &
DUMP=$!
start vcan socketcan 0 2 255 00 1c fa 1111 255 c3 49 fa 1011
key 4
key 5
key 6
cansend vcan0 123#1122; sleep 0.3
cansend vcan1 12345678#R; sleep 0.1
cansend vcan0 7FF#0102030405060708; sleep 0.1
cansend vcan1 1FFFFFFF#; sleep 0.2
# Error frames as a controller's driver sends them: warning level, a stuff
# error in the data field, restart.
cansend vcan0 20000004#0008000000000000; sleep 0.1
cansend vcan0 20000088#0000040A00000000; sleep 0.1
cansend vcan0 20000100#0000000000000000; sleep 0.2
key 7
key 1; key 2; key 3
key r; key t 0.5
finish
kill $DUMP

has "vcan: interface information names the interfaces" \
  "  LongBoardName: >SocketCAN vcan0 (vcan), vcan1 (vcan)<"
has_re "vcan: device information carries the kernel version" "^  LongFirmwareName: SocketCAN on Linux [0-9]"
has "vcan: set-up says why vcan0 keeps its timing" \
  "GeneralError: CanL2Setup: channel 0: vcan0 (vcan) has no bit timing: it carries frames at any rate; not set to 500000 bit/s, sample point 87.5%"
has "vcan: set-up of channel 1 reads c3 49 as 125 kbit/s" \
  "GeneralError: CanL2Setup: channel 1: vcan1 (vcan) has no bit timing: it carries frames at any rate; not set to 125000 bit/s, sample point 68.8%"
has "vcan: set-up answer" "CanL2Setup: Channel:0 AssTimeStampRes:  100 us"
has_re "vcan: transmit-FIFO size is the interface's queue length" \
  "^CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:[0-9]+$"
has_re "vcan: bus-on event (auto bus-on, time-stamped)" \
  "^CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00 Time: *[0-9]+$"
has_re "vcan: bus-on event of channel 1 on key 5" \
  "^CanL2ChipStatusChanged: Channel:1------ --------- ChipError:0x00 Time: *[0-9]+$"
has_re "vcan: key 6 confirmed" "^TX0 ID:S-Id         0=0x00000000 Len:2 01 11 Time: *[0-9]+$"
has_re "vcan: key 7 confirmed" "^TX1 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time: *[0-9]+$"
has_re "vcan: cansend standard frame received" \
  "^RX0 ID:S-Id       291=0x00000123 Len:2 11 22 Time: *[0-9]+$"
has_re "vcan: cansend extended remote frame received" \
  "^RX1 ID:X-Id 305419896=0x12345678 Len:0 RTR Time: *[0-9]+$"
has_re "vcan: cansend 8 data bytes received" \
  "^RX0 ID:S-Id      2047=0x000007ff Len:8 01 02 03 04 05 06 07 08 Time: *[0-9]+$"
has_re "vcan: cansend extended frame without data received" \
  "^RX1 ID:X-Id 536870911=0x1fffffff Len:0 Time: *[0-9]+$"
has_re "vcan: error frame: warning level" \
  "^CanL2ChipStatusChanged: Channel:0------ WarnState ChipError:0x00 Time: *[0-9]+$"
has_re "vcan: error frame: stuff error while receiving, in the data field" \
  "^CanL2ChipStatusChanged: Channel:0------ WarnState ChipError:0xaa Time: *[0-9]+$"
if grep -A1 'ChipError:0xaa' "$LOG" | grep -qE "^CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00 Time"; then
  ok "vcan: error frame: restarted clears the state"
else
  fail "vcan: error frame: restarted clears the state"
fi
has "vcan: channel information of a virtual interface" \
  "ChannelInfo: Channel:0 ChipType:0 DefConfReg:0x00 DefChipClock:         0 kHz"
has "vcan: channel 2 does not exist" \
  "GeneralError: ChannelInfo: channel 2 does not exist (socketcan has channels 0 and 1)"
has_re "vcan: bus-off event of channel 0" \
  "^CanL2ChipStatusChanged: Channel:0BusOff --------- ChipError:0x00 Time: *[0-9]+$"
has_re "vcan: bus-off event of channel 1" \
  "^CanL2ChipStatusChanged: Channel:1BusOff --------- ChipError:0x00 Time: *[0-9]+$"
hasnt_re "vcan: no errors, no losses" "^ERROR|frames lost|Overflow|overflow"
if grep -qF "vcan0 000#0111" $OUT/candump1 && grep -qF "vcan1 001#812122" $OUT/candump1; then
  ok "vcan: keys 6 and 7 reach candump"
else
  fail "vcan: keys 6 and 7 reach candump"; cat $OUT/candump1
fi
# Time stamps count from the open in 100 us: the frame sent 0.3 s after key
# 6 lies 0.3 s or more later; and both lie within the run.
t6=$(stamp "^TX0 ")
t123=$(stamp "^RX0 ID:S-Id       291=")
if [ -n "$t6" ] && [ -n "$t123" ] && [ "$t6" -gt 0 ] && [ $((t123 - t6)) -ge 3000 ] &&
   [ $((t123 - t6)) -lt 30000 ] && [ "$t123" -lt 600000 ]; then
  ok "vcan: time stamps in 100 us from the open ($t6, $t123)"
else
  fail "vcan: time stamps in 100 us from the open (key 6 at '$t6', cansend 0.3 s later at '$t123')"
fi
