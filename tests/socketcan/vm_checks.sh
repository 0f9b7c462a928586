#!/bin/sh
# Integration checks of zoruda2 on socketcan.so, run inside the test VM
# (busybox sh) with zoruda2 and socketcan.so in the current directory and
# can-utils as the peer. Prints one line per check and exits 1 if any failed.
# Keys reach the program through a FIFO, each after a pause, once the
# program has finished its start-up. The argument "sanitized" says that the
# programs are a sanitizer build (slower): some long checks are shortened.

KIND=${1:-plain}

FAILED=0
OUT=/tmp/out
ok() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; FAILED=1; }

# wait_for FILE TEXT SECONDS
wait_for() {
  n=0
  while ! grep -qF "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt $(($3 * 10)) ] && return 1
    sleep 0.1
  done
}

# start NAME ARGS...: runs zoruda2 with ARGS, output in $OUT/NAME
start() {
  name=$1; shift
  LOG=$OUT/$name
  rm -f /tmp/keys; mkfifo /tmp/keys
  ./zoruda2 "$@" < /tmp/keys > "$LOG" 2>&1 &
  PROG=$!
  exec 3>/tmp/keys
  wait_for "$LOG" "press '4' to start" 30 || fail "$name: start-up did not finish"
}
key() { printf '%s' "$1" >&3; sleep "${2:-0.3}"; }
finish() {
  key x 0.5
  key q 0
  exec 3>&-
  wait $PROG
}

# has NAME TEXT: the output holds the line TEXT exactly
has() {
  if grep -qxF "$2" "$LOG"; then ok "$1"; else fail "$1: no line '$2'"; sed 's/^/#   /' "$LOG" | tail -20; fi
}
# has_re NAME REGEX: a line matches the extended regular expression
has_re() {
  if grep -qE "$2" "$LOG"; then ok "$1"; else fail "$1: nothing matches '$2'"; fi
}
hasnt_re() {
  if grep -qE "$2" "$LOG"; then fail "$1: unexpected '$(grep -E "$2" "$LOG" | head -1)'"; else ok "$1"; fi
}
# settle: until the program's output stops growing
settle() {
  last=-1
  while :; do
    sleep 1
    size=$(wc -c < "$LOG")
    [ "$size" = "$last" ] && break
    last=$size
  done
}
# stamp REGEX: the time stamp of the first line that matches
stamp() { grep -E "$1" "$LOG" | head -1 | sed -n 's/.*Time: *\([0-9]*\)$/\1/p'; }

mkdir -p $OUT

# ---------------------------------------------------------------------------
# 0. The contract of every driver library (tests/drivers/contract_test.cpp)
#    against socketcan.so on vcan0 and vcan1: the statuses of an open
#    interface, which a host without CAN cannot show.
LOG=$OUT/contract
if DRIVER_LIBRARY_DIR=. DRIVER_CONTRACT_OPEN_REQUIRED=1 SOCKETCAN_BOARD0=vcan0,vcan1 \
   ./driver_contract_test --gtest_filter='*/socketcan' > "$LOG" 2>&1 &&
   grep -q '^\[  PASSED  \]' "$LOG" && ! grep -q SKIPPED "$LOG"; then
  ok "contract: socketcan keeps the driver-library contract ($(grep -c '^\[       OK' "$LOG") tests)"
else
  fail "contract: socketcan keeps the driver-library contract"; grep -E 'FAILED|Failure|SKIPPED' -A4 "$LOG" | head -40
fi

# ---------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------
# 2. A vxcan pair: the program's two channels wired together. Channel 0 with
#    error indication, auto bus-on and time stamps, no confirmation; channel 1
#    with auto bus-on only.
/bin/ip link add vxcan0 type vxcan peer name vxcan1 && /bin/ip link set up vxcan0 &&
  /bin/ip link set up vxcan1 || fail "vxcan: pair not created"
export SOCKETCAN_BOARD0=vxcan0,vxcan1
candump -L vxcan1 > $OUT/candump2 &
DUMP=$!
start vxcan socketcan 0 2 255 00 14 fa 1101 255 00 14 fa 0100
key 6; key 7; key 6
finish
kill $DUMP
has "vxcan: key 6 arrives on channel 1, without time stamp" "RX1 ID:S-Id         0=0x00000000 Len:2 01 11"
has "vxcan: key 6 again" "RX1 ID:S-Id         0=0x00000000 Len:2 02 11"
has_re "vxcan: key 7 arrives on channel 0, time-stamped" \
  "^RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time: *[0-9]+$"
hasnt_re "vxcan: no confirmations without the mode" "^TX"
hasnt_re "vxcan: no status events on channel 1 without error indication" "^CanL2ChipStatusChanged: Channel:1"
if [ "$(grep -c '#' $OUT/candump2)" = 3 ]; then ok "vxcan: candump on vxcan1 sees the three frames"
else fail "vxcan: candump on vxcan1 sees the three frames"; cat $OUT/candump2; fi

# ---------------------------------------------------------------------------
# 3. Interfaces that are not there or not CAN.
export SOCKETCAN_BOARD0=vcan0,nosuch0
start missing1 socketcan 0 2 255 00 1c fa 1101 255 00 1c fa 1101
key 5; key 7
finish
has "missing channel 1: reported when used" \
  "GeneralError: CanL2GetTxFifoSize: channel 1: no interface nosuch0 (set SOCKETCAN_BOARD<n>=<if0>,<if1> or the registry, see docs/socketcan.md)"
has_re "missing channel 1: bus on refused with a reason" "^GeneralError: BusOn: channel 1: no interface nosuch0"
unset SOCKETCAN_BOARD0
printf 'q' | ./zoruda2 socketcan 1 1 255 00 1c fa 1101 > $OUT/board1 2>&1
LOG=$OUT/board1
has "open refuses a board without interfaces" \
  "ERROR: board 1: no interface can2 (SOCKETCAN_BOARD1, docs/socketcan.md)"
printf 'q' | SOCKETCAN_BOARD2=lo ./zoruda2 socketcan 2 1 255 00 1c fa 1101 > $OUT/board2 2>&1
LOG=$OUT/board2
has "open refuses an interface that is not CAN" \
  "ERROR: board 2: lo is not a CAN interface (SOCKETCAN_BOARD2, docs/socketcan.md)"
printf 'Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board4]\n"Channel0"="vcan1"\n' > /tmp/reg.reg
printf 'q' | ZORUDA2_REGISTRY=/tmp/reg.reg ./zoruda2 socketcan 4 1 255 00 1c fa 1101 > $OUT/board4 2>&1
LOG=$OUT/board4
has "registry names the interface of a board" "  ShortBoardName: >vcan1<"

# ---------------------------------------------------------------------------
# 4. Bit timing, on slcan0: a CAN interface with a bit timing (on a serial
#    line to nowhere), which vcan and vxcan do not have.
modprobe slcan && slcand /dev/ttyS2 slcan0 && sleep 0.3 || fail "slcan: no slcan0"
link() { /bin/ip -d link show slcan0 > $OUT/link-$1; }
link_has() {  # link_has NAME STATE-FILE REGEX
  if grep -qE "$3" "$OUT/link-$2"; then ok "$1"; else fail "$1"; cat "$OUT/link-$2"; fi
}
export SOCKETCAN_BOARD0=slcan0
# down, as root: the driver sets 500 kbit/s and brings the link up at bus on
start slcan-root socketcan 0 1 255 00 1c fa 1101
link setup
key 1
key r 0.5
link busoff
finish
has "slcan: channel information of a controller that is no SJA1000" \
  "ChannelInfo: Channel:0 ChipType:2 DefConfReg:0x00 DefChipClock:         0 kHz"
hasnt_re "slcan: set-up as root on a down interface succeeds without a word" "^GeneralError"
link_has "slcan: the driver set the bit rate" setup "bitrate 500000"
link_has "slcan: and brought the link up at bus on" setup "state UP"
link_has "slcan: bus off takes down the link the driver brought up" busoff "state DOWN"
# up at another rate: left as it is, and said why
/bin/ip link set slcan0 type can bitrate 250000 && /bin/ip link set up slcan0
start slcan-up socketcan 0 1 255 00 1c fa 1101
key r
finish
link up
has "slcan: an interface that is up keeps its rate, and the set-up says why" \
  "GeneralError: CanL2Setup: channel 0: slcan0 runs at 250000 bit/s (BTR 01 1c); not set to 500000 bit/s, sample point 87.5%: the interface is up (the driver changes it only while it is down)"
if grep -q "state UP" $OUT/link-up && grep -q "bitrate 250000" $OUT/link-up; then
  ok "slcan: never taken down when the driver did not bring it up"
else fail "slcan: never taken down when the driver did not bring it up"; cat $OUT/link-up; fi
# down, without the right: said why, and bus on says the link is down
/bin/ip link set down slcan0
echo "nobody:x:65534:65534::/tmp:/bin/sh" >> /etc/passwd
rm -f /tmp/keys; mkfifo /tmp/keys
LOG=$OUT/slcan-user
su nobody -s /bin/sh -c "SOCKETCAN_BOARD0=slcan0 ./zoruda2 socketcan 0 1 255 00 1c fa 1101" \
  < /tmp/keys > "$LOG" 2>&1 &
PROG=$!
exec 3>/tmp/keys
wait_for "$LOG" "press '4' to start" 30 || fail "slcan-user: start-up did not finish"
finish
has "slcan: without CAP_NET_ADMIN the set-up says what the interface runs at and why" \
  "GeneralError: CanL2Setup: channel 0: slcan0 runs at 250000 bit/s (BTR 01 1c); not set to 500000 bit/s, sample point 87.5%: no right to (CAP_NET_ADMIN needed)"
has "slcan: and bus on says that the link is down" \
  "GeneralError: BusOn: channel 0: slcan0 is down; bring it up (ip link set slcan0 up)"
# an SJA1000 register value for a rate the adapter has not
start slcan-rate socketcan 0 1 255 00 18 fa 1001
finish
has_re "slcan: a rate the adapter cannot run is refused with the reason" \
  "^GeneralError: CanL2Setup: channel 0: slcan0 runs at 250000 bit/s \(BTR 01 1c\); not set to 666667 bit/s, sample point 83.3%: the adapter cannot run at that rate$"

# ---------------------------------------------------------------------------
# 5. cangen at full speed on both channels while the program runs idle, then
#    again while the program is stopped (so that the kernel's socket queues
#    overflow): received frames + reported losses = frames sent.
export SOCKETCAN_BOARD0=vcan0,vcan1
# Frames the kernel dropped before any socket saw them (its input backlog,
# column 2 of softnet_stat): lost to every listener alike, so counted apart.
backlog_drops() {
  t=0
  while read p d rest; do t=$((t + 0x$d)); done < /proc/net/softnet_stat
  echo $t
}
# A long backlog, so that such drops stay rare under cangen at full speed.
echo 100000 > /proc/sys/net/core/netdev_max_backlog
# flood NAME FRAMES STOP
flood() {
  b0=$(backlog_drops)
  start "$1" socketcan 0 2 255 00 1c fa 1100 255 00 1c fa 1100
  [ "$3" = stop ] && kill -STOP $PROG
  cangen vcan0 -g 0 -n "$2" -I 100 -L 8 -D i & G0=$!
  cangen vcan1 -g 0 -n "$2" -I 200 -L 8 -D i & G1=$!
  wait $G0; s0=$?
  wait $G1; s1=$?
  [ "$3" = stop ] && kill -CONT $PROG
  [ $s0 = 0 ] && [ $s1 = 0 ] || fail "$1: cangen failed ($s0, $s1)"
  settle
  key r; key t 0.5
  finish
  rx0=$(grep -c '^RX0 ' "$LOG"); rx1=$(grep -c '^RX1 ' "$LOG")
  lost0=$(sed -n 's/^GeneralError: BusOff: channel 0: \([0-9]*\) frames lost.*/\1/p' "$LOG")
  lost1=$(sed -n 's/^GeneralError: BusOff: channel 1: \([0-9]*\) frames lost.*/\1/p' "$LOG")
  kern0=$(sed -n 's/^GeneralError: BusOff: channel 0: .*(\([0-9]*\) in the kernel.*/\1/p' "$LOG")
  kern1=$(sed -n 's/^GeneralError: BusOff: channel 1: .*(\([0-9]*\) in the kernel.*/\1/p' "$LOG")
  notices0=$(grep -c '^CanL2ChipReceiverOverFlow: Channel:0$' "$LOG")
  notices1=$(grep -c '^CanL2ChipReceiverOverFlow: Channel:1$' "$LOG")
  appdrops=$(grep -c 'application buffer overflow' "$LOG")
  netdrops=$(($(backlog_drops) - b0))
  : ${lost0:=0} ${lost1:=0} ${kern0:=0} ${kern1:=0}
  echo "# $1: sent $2 per channel; received $rx0 + $rx1, lost $lost0 + $lost1" \
       "(kernel $kern0 + $kern1), overflow notices $notices0 + $notices1, program queue drops $appdrops," \
       "dropped before any socket $netdrops"
  if [ $((rx0 + lost0 + rx1 + lost1 + appdrops + netdrops)) = $((2 * $2)) ] &&
     { [ $((appdrops + netdrops)) != 0 ] || { [ $((rx0 + lost0)) = "$2" ] && [ $((rx1 + lost1)) = "$2" ]; }; }; then
    ok "$1: received + reported losses = sent"
  else
    fail "$1: received + reported losses = sent"
  fi
  if { [ "$lost0" = 0 ] || [ "$notices0" -gt 0 ]; } && { [ "$lost1" = 0 ] || [ "$notices1" -gt 0 ]; }; then
    ok "$1: every loss has its overflow notice"
  else
    fail "$1: every loss has its overflow notice"
  fi
}
flood flood-idle 20000 run
flood flood-stopped 120000 stop
if [ "$kern0" -gt 0 ] && [ "$kern1" -gt 0 ]; then
  ok "flood-stopped: the kernel's drops are counted ($kern0, $kern1)"
else
  fail "flood-stopped: the kernel's drops are counted ($kern0, $kern1)"
fi

# ---------------------------------------------------------------------------
# 6. What goes wrong in use: interface names too long, CAN FD frames, links
#    that go away and come back, the system clock set, both channels flooded,
#    bus off and on while the socket still holds frames of before.
nobody_prog() { pidof zoruda2 | tr ' ' '\n' | head -1; }
# start_user NAME ARGS...: as start, run by nobody (the kernel caps its socket
# queue at net.core.rmem_max, some 555 frames)
start_user() {
  name=$1; shift
  LOG=$OUT/$name
  rm -f /tmp/keys; mkfifo /tmp/keys
  su nobody -s /bin/sh -c "SOCKETCAN_BOARD0=$SOCKETCAN_BOARD0 ./zoruda2 $*" < /tmp/keys > "$LOG" 2>&1 &
  PROG=$!
  exec 3>/tmp/keys
  wait_for "$LOG" "press '4' to start" 30 || fail "$name: start-up did not finish"
}

# Names of more than 15 characters: refused with their source, never cut.
printf 'q' | SOCKETCAN_BOARD0=vcan0123456789ab ./zoruda2 socketcan 0 1 255 00 1c fa 1101 > $OUT/longname 2>&1
LOG=$OUT/longname
has "long names: an interface name over 15 characters is refused" \
  "ERROR: board 0: name over 15 characters: vcan0123456789ab (SOCKETCAN_BOARD0)"
long=vcan0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz012345
printf 'Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board5]\n"Channel0"="vcan0"\n"Channel1"="%s"\n' $long > /tmp/reg.reg
printf 'q' | ZORUDA2_REGISTRY=/tmp/reg.reg ./zoruda2 socketcan 5 1 255 00 1c fa 1101 > $OUT/longreg 2>&1
LOG=$OUT/longreg
has "long names: a registry value of 82 characters is refused, its source named" \
  "ERROR: board 5: name over 15 characters: vcan0123456789ab... (registry Board5 Channel1)"

# CAN FD frames on an FD-capable interface: counted and told, once per bus on.
/bin/ip link add vcan2 type vcan && /bin/ip link set vcan2 mtu 72 && /bin/ip link set up vcan2 ||
  fail "canfd: no vcan2 with an FD MTU"
export SOCKETCAN_BOARD0=vcan2
start canfd socketcan 0 1 255 00 1c fa 1101
cansend vcan2 124##1112233; sleep 0.1
cansend vcan2 125##0AABBCCDDEEFF00112233; sleep 0.1
cansend vcan2 126#44; sleep 0.2
key r
key 4
cansend vcan2 127##1; sleep 0.2
key r
finish
has_re "canfd: a classic frame on an FD interface is shown" "^RX0 ID:S-Id       294=0x00000126 Len:1 44 Time: *[0-9]+$"
if [ "$(grep -c 'GeneralError: Rx: channel 0: vcan2: CAN FD frames received, not shown' "$LOG")" = 2 ]; then
  ok "canfd: FD frames are told once per bus on"
else
  fail "canfd: FD frames are told once per bus on"; sed 's/^/#   /' "$LOG" | tail -20
fi
has "canfd: bus off gives their count" \
  "GeneralError: BusOff: channel 0: 2 CAN FD frames received since bus on, not shown"
has "canfd: and again after the next bus on" \
  "GeneralError: BusOff: channel 0: 1 CAN FD frames received since bus on, not shown"
/bin/ip link del vcan2

# An interface that goes away and comes back, and one that another program
# takes down: told at once, and a bus on afterwards receives again.
export SOCKETCAN_BOARD0=vcan0,vcan1
start link socketcan 0 2 255 00 1c fa 1101 255 00 1c fa 1101
/bin/ip link del vcan0
wait_for "$LOG" "GeneralError: Rx: channel 0: vcan0 went away" 5
has_re "link: removal: a bus-off event at once" \
  "^CanL2ChipStatusChanged: Channel:0BusOff --------- ChipError:0x00 Time: *[0-9]+$"
has "link: removal: a GeneralError names the interface" \
  "GeneralError: Rx: channel 0: vcan0 went away (the interface was removed); bus on again once it is back"
key 4
has_re "link: bus on while it is missing is refused" "^GeneralError: BusOn: channel 0: no interface vcan0 "
/bin/ip link add vcan0 type vcan && /bin/ip link set up vcan0
key 4
cansend vcan0 321#AA; sleep 0.3
has_re "link: after it is back, bus on receives again" "^RX0 ID:S-Id       801=0x00000321 Len:1 aa Time: *[0-9]+$"
/bin/ip link set down vcan1
wait_for "$LOG" "GeneralError: Rx: channel 1: vcan1 went down" 5
has "link: taken down by another program: told at once" \
  "GeneralError: Rx: channel 1: vcan1 went down (ip link set vcan1 up); bus on again once it is up"
has_re "link: taken down: a bus-off event" \
  "^CanL2ChipStatusChanged: Channel:1BusOff --------- ChipError:0x00 Time: *[0-9]+$"
/bin/ip link set up vcan1
key 5
cansend vcan1 322#BB; sleep 0.3
finish
has_re "link: after it is up again, bus on receives again" "^RX1 ID:S-Id       802=0x00000322 Len:1 bb Time: *[0-9]+$"

# The system clock set forward and back: time stamps still count from the
# open, always increasing.
export SOCKETCAN_BOARD0=vcan0
wall=$(date +%s)
start clock socketcan 0 1 255 00 1c fa 1101
cansend vcan0 001#01; sleep 0.3
date -s @$((wall + 400000000)) > /dev/null
cansend vcan0 001#02; sleep 0.3
date -s @$((wall - 400000000)) > /dev/null
cansend vcan0 001#03; sleep 0.3
key r
date -s @$((wall + 2)) > /dev/null
finish
c1=$(stamp "^RX0 .* 01 Time"); c2=$(stamp "^RX0 .* 02 Time"); c3=$(stamp "^RX0 .* 03 Time")
c4=$(stamp "^CanL2ChipStatusChanged: Channel:0BusOff")
if [ -n "$c1" ] && [ -n "$c4" ] && [ "$c1" -lt "$c2" ] && [ "$c2" -lt "$c3" ] && [ "$c3" -le "$c4" ] &&
   [ $((c4 - c1)) -lt 50000 ]; then
  ok "clock: time stamps increase through clock steps ($c1 $c2 $c3 $c4)"
else
  fail "clock: time stamps increase through clock steps (got '$c1' '$c2' '$c3' '$c4')"
  grep -E '^RX|^Can|^Gen' "$LOG" | sed 's/^/#   /'
fi

# Both channels flooded at the same rate while the program, at a low
# priority, reads slower than they send, by a user whose socket queues hold
# some 11000 frames each (more than the driver's FIFO takes at once): each
# channel gets its share all along, in the first half of what is received as
# in the second.
rmem=$(cat /proc/sys/net/core/rmem_max)
echo 4194304 > /proc/sys/net/core/rmem_max
export SOCKETCAN_BOARD0=vcan0,vcan1
start_user fair socketcan 0 2 255 00 1c fa 1100 255 00 1c fa 1100
for t in /proc/$(nobody_prog)/task/*; do renice -n 10 -p "${t##*/}" > /dev/null; done
cangen vcan0 -g 0 -n 20000 -I 100 -L 8 & G0=$!
cangen vcan1 -g 0 -n 20000 -I 200 -L 8 & G1=$!
wait $G0; wait $G1
settle
finish
shares=$(grep -E '^RX[01] ' "$LOG" | awk '
  { ch[NR] = substr($1, 3, 1) }
  END { h = int(NR / 2); for (i = 1; i <= NR; ++i) n[(i <= h) ? 1 : 2, ch[i]]++
        printf "%d %d %d %d", n[1, 0], n[1, 1], n[2, 0], n[2, 1] }')
set -- $shares
if [ $(($1 + $2)) -gt 1000 ] && [ $((5 * $1)) -ge $(($1 + $2)) ] && [ $((5 * $2)) -ge $(($1 + $2)) ] &&
   [ $((5 * $3)) -ge $(($3 + $4)) ] && [ $((5 * $4)) -ge $(($3 + $4)) ]; then
  ok "fair: both channels served in turn (first half $1 + $2, second half $3 + $4 frames)"
else
  fail "fair: both channels served in turn (first half $1 + $2, second half $3 + $4 frames)"
fi

# Frames that still wait in the socket from before a bus off and on, with the
# older drop counts they carry: no loss counted for them, never a negative
# one. A user's socket queue holds some 11000 frames. With the program
# stopped, 12000 frames come (1000 dropped); it reads for a moment and is
# stopped again; 12000 more come: thousands of them wait with the first drop
# count, and thousands more are dropped. Then r and 4, and it goes on.
b0=$(backlog_drops)
start_user wrap socketcan 0 1 255 00 1c fa 1100
kill -STOP "$(nobody_prog)"
cangen vcan0 -g 0 -n 12000 -L 8
kill -CONT "$(nobody_prog)"; sleep 0.1; kill -STOP "$(nobody_prog)"
cangen vcan0 -g 0 -n 12000 -L 8
key r 0; key 4 0
kill -CONT "$(nobody_prog)"
settle
key r 0.5
finish
echo "$rmem" > /proc/sys/net/core/rmem_max
netdrops=$(($(backlog_drops) - b0))
lost=0
for n in $(sed -n 's/^GeneralError: BusOff: channel 0: \([0-9]*\) frames lost.*/\1/p' "$LOG"); do
  lost=$((lost + n))
done
wrx=$(grep -c '^RX0 ' "$LOG")
# What follows the second bus-on event (the first is the set-up's).
late=$(awk '/^CanL2ChipStatusChanged: Channel:0------/ { ++on; next }
            on >= 2 && /frames lost|ReceiverOverFlow/ { ++n } END { print n + 0 }' "$LOG")
if [ "$late" = 0 ]; then
  ok "wrap: no loss after a bus on for frames from before it"
else
  fail "wrap: no loss after a bus on for frames from before it"
  grep -E 'frames lost|ReceiverOverFlow|^CanL2ChipStatus' "$LOG" | head -8
fi
if [ $((lost + wrx + netdrops)) = 24000 ]; then
  ok "wrap: received + lost = sent ($wrx + $lost, $netdrops before any socket)"
else
  fail "wrap: received + lost = sent ($wrx + $lost, $netdrops before any socket)"
fi

# ---------------------------------------------------------------------------
# 7. The log (--log) and the filters (--filter), with candump, canplayer and
#    cangen as the peers: the same frames give the same lines.
unset SOCKETCAN_BOARD0
# frames FILE: the lines without their time stamps ("vcan0 123#11")
frames() { sed 's/^([0-9]*\.[0-9]*) //' "$1"; }
# same NAME A B: the two files hold the same lines
same() {
  if cmp -s "$2" "$3"; then ok "$1 ($(wc -l < "$2") lines)"
  else fail "$1"; diff "$2" "$3" | head -20 | sed 's/^/#   /'; fi
}
# batch NAME ARGS...: zoruda2 --batch ARGS in the background, output in $OUT/NAME
batch() {
  name=$1; shift
  ./zoruda2 --batch "$@" < /dev/null > "$OUT/$name" 2>&1 &
  eval "PID_$name=$!"
}
stop() { eval "p=\$PID_$1"; kill -TERM "$p"; wait "$p"; }

# 6a. cangen streams (standard, extended, remote, every length), the frames
#     cansend makes of the special texts and error frames, logged by candump
#     and by zoruda2 (error indication on): --log holds what candump -l
#     holds, --log --log-errors what candump -l with an error mask holds,
#     and --log=- what candump -L writes; the same lines in the same order,
#     time stamps aside.
mkdir -p /tmp/cd /tmp/cde
(cd /tmp/cd && exec candump -l vcan0 vcan1 > /dev/null 2>&1) &
CD=$!
(cd /tmp/cde && exec candump -l 'vcan0,0:0,#FFFFFFFF' 'vcan1,0:0,#FFFFFFFF' > /dev/null 2>&1) &
CDE=$!
candump -L vcan0 vcan1 > /tmp/cL &
CDL=$!
SOCKETCAN_BOARD0=vcan0,vcan1 batch log --log /tmp/z.log --log-names vcan0,vcan1 \
  socketcan 0 2 255 00 1c fa 1001 255 00 1c fa 1001
SOCKETCAN_BOARD0=vcan0,vcan1 batch loge --log /tmp/ze.log --log-errors --log-names vcan0,vcan1 \
  socketcan 0 2 255 00 1c fa 1001 255 00 1c fa 1001
SOCKETCAN_BOARD0=vcan0,vcan1 ./zoruda2 --batch --log=- --log-names vcan0,vcan1 \
  socketcan 0 2 255 00 1c fa 1001 255 00 1c fa 1001 < /dev/null > /tmp/zL 2> $OUT/logL &
PID_logL=$!
for n in log loge logL; do
  wait_for $OUT/$n "BusOn channel 1" 30 || fail "$n: start-up did not finish"
done
sleep 0.5
for f in 123#R 123#R4 123#R0 123#R8 7FF#R 12345678#R 12345678#R3 123# 1FFFFFFF# 00000001#AA \
         001#ab 123#11.22.33 20000004#000C000000000000 2000008C#000C040A00000000 \
         20000004#0001000000000000; do
  cansend vcan0 $f
done
cansend vcan1 200000A8#0000801900000000
cangen vcan0 -g 1 -n 180 -I i -L i
cangen vcan0 -g 1 -n 90 -e -L i
cangen vcan0 -g 1 -n 45 -R -L i
cangen vcan0 -g 1 -n 45 -e -R -L i
cangen vcan1 -g 1 -n 150
cangen vcan1 -g 1 -n 90 -e
sleep 0.5
stop log; rc=$?
stop loge; rce=$?
stop logL; rcL=$?
kill $CD $CDE $CDL; wait $CD $CDE $CDL
LOG=$OUT/log
[ $rc$rce$rcL = 000 ] && ok "log: the batch runs ended with status 0" ||
  fail "log: status $rc, $rce with --log-errors, $rcL with --log=-"
frames /tmp/cd/candump-*.log > /tmp/cd.frames
frames /tmp/z.log > /tmp/z.frames
same "log: zoruda2 --log and candump -l hold the same frames in the same order" /tmp/cd.frames /tmp/z.frames
has_re "log: the run's line counts them" "^Log file: /tmp/z.log: $(wc -l < /tmp/z.log) lines, 0 lost$"
# The bus-on events (error active) at zoruda2's start are socketcan.so's,
# not the bus's: dropped before the comparison.
frames /tmp/cde/candump-*.log > /tmp/cde.frames
frames /tmp/ze.log | sed '1,2{/^vcan[01] 20000004#0040000000000000$/d}' > /tmp/ze.frames
same "log: --log --log-errors and candump -l with an error mask hold the same frames and error frames" \
  /tmp/cde.frames /tmp/ze.frames
[ "$(grep -c '#' /tmp/cde.frames)" -gt "$(grep -c '#' /tmp/cd.frames)" ] &&
  ok "log: the error frames were on the bus ($(grep -c ' 2000' /tmp/cde.frames))" ||
  fail "log: no error frame reached candump"
frames /tmp/cL > /tmp/cL.frames
frames /tmp/zL > /tmp/zL.frames
same "log: zoruda2 --log=- writes on standard output what candump -L writes" /tmp/cL.frames /tmp/zL.frames
LOG=$OUT/logL
has_re "log: everything else on standard error" "^Log file: standard output: $(wc -l < /tmp/zL) lines, 0 lost$"
has_re "log: the screen's lines too" "^RX0 ID:"
if grep -qvE '^\([0-9]{10}\.[0-9]{6}\) vcan[01] [0-9A-F]{3}(#|[0-9A-F]{5}#)' /tmp/z.log; then
  fail "log: every line in candump's form"; grep -vE '^\([0-9]{10}\.[0-9]{6}\) ' /tmp/z.log | head -3
else ok "log: every line in candump's form"; fi
# Time stamps: the driver's (the kernel's), never backwards on a channel,
# and as candump saw them up to the anchoring at the open.
# (busybox awk reads a number with a leading 0 as octal: a 1 goes first)
paste -d ' ' /tmp/cd/candump-*.log /tmp/z.log | awk '
  function us(t) { return (("1" substr(t, 6, 6)) - 1000000) * 1000000 + ("1" substr(t, 13, 6)) - 1000000 }
  { cu = us($1); zu = us($4); ch = $5
    if (ch in last && zu < last[ch]) back++
    last[ch] = zu
    d = zu - cu; if (d < 0) d = -d; if (d > worst) worst = d; sum += d; n++ }
  END { printf "%d %d %d\n", back, worst, n ? sum / n : 0 }' > /tmp/times
read back worst mean < /tmp/times
echo "# log: time stamps against candump's: mean difference $mean us, worst $worst us"
[ "$back" = 0 ] && ok "log: time stamps never go back on a channel" || fail "log: $back time stamps went back"
[ "$worst" -lt 100000 ] && ok "log: time stamps within 0.1 s of candump's" ||
  fail "log: time stamps up to $worst us away from candump's"

# 6b. canplayer replays zoruda2's log onto vcan0 and vcan1 (the log's names):
#     candump -L sees the same frames in the same order.
candump -L vcan0 vcan1 > /tmp/replay.log &
R=$!
sleep 0.3
canplayer -I /tmp/z.log || fail "replay: canplayer refused the log"
sleep 0.3
kill $R; wait $R
frames /tmp/replay.log > /tmp/replay.frames
same "replay: canplayer plays zoruda2's log as it was recorded" /tmp/z.frames /tmp/replay.frames

# 6c. The same filter strings for candump and for zoruda2 --filter on the same
#     traffic: the same frames pass. Error frames reach zoruda2 as controller
#     status events, and its log writes them as the same error frames. The
#     bus-on event (error active) at zoruda2's start is not on the bus:
#     dropped before the comparison.
cat > /tmp/filters <<'FILTERS'
123:7FF
0~0,#FFFFFFFF
100:700,123~7FF,j
123:7FF,456:7FF,j,#FFFFFFFF
1:-1,123:7FF
123:C00007FF
100:700
12345678:DFFFFFFF
00000123:1FFFFFFF
00000123:9FFFFFFF
123~7FF
123:7FF,456:7FF
#40
#FF,#0
123:7FF,j,#FFFFFFFF
0x123:0x7FF
 123:7FFjunk
-1:0
20000123:7FF
40000000:40000000
j
FILTERS
# A sanitizer build (slower) runs the first round only: the filters'
# meaning is the same code in every build, and the host tests run it under
# the sanitizers.
FILTERS_RUN=21
[ "$KIND" = sanitized ] && FILTERS_RUN=5
filter_round() {  # filter_round FIRST LAST: the filters of those lines
  i=0
  while IFS= read -r f; do
    i=$((i + 1))
    [ $i -lt $1 ] || [ $i -gt $2 ] && continue
    candump -L "vcan0,$f" > /tmp/c$i 2>&1 &
    eval "CPID_$i=$!"
    SOCKETCAN_BOARD0=vcan0 batch f$i --filter "$f" --log /tmp/z$i \
      socketcan 0 1 255 00 1c fa 1001
  done < /tmp/filters
  i=$1
  while [ $i -le $2 ]; do
    wait_for $OUT/f$i "BusOn channel 0" 30 || fail "filter $i: start-up did not finish"
    i=$((i + 1))
  done
  sleep 0.5
  for f in 123#11 124#22 456#33 1AB#44 2AB#55 001#66 123#R 001#R 00000001#77 00000123#88 \
           12345678#99 1FFFFFFF#AA 12345678#R 20000004#000C000000000000 \
           2000008C#000C040A00000000 20000004#0040000000000000 200000A8#0000801900000000 \
           20000004#0001000000000000 20000040#0000000000000000 7FF#; do
    cansend vcan0 $f; sleep 0.05
  done
  sleep 0.5
  i=$1
  while [ $i -le $2 ]; do
    stop f$i
    eval "kill \$CPID_$i; wait \$CPID_$i"
    i=$((i + 1))
  done
}
filter_round 1 5
if [ $FILTERS_RUN -gt 5 ]; then
  filter_round 6 10
  filter_round 11 15
  filter_round 16 21
fi
i=0
while IFS= read -r f; do
  i=$((i + 1))
  [ $i -gt $FILTERS_RUN ] && continue
  awk '{ print $3 }' /tmp/c$i > /tmp/c$i.frames
  awk '{ print $3 }' /tmp/z$i | sed '1{/^20000004#0040000000000000$/d}' > /tmp/z$i.frames
  same "filter '$f': the frames candump passes" /tmp/c$i.frames /tmp/z$i.frames
  n=$(grep -cE "^RX0 |^CanL2Chip" $OUT/f$i)
  [ "$n" = "$(wc -l < /tmp/z$i)" ] && ok "filter '$f': the screen shows what the log holds" ||
    fail "filter '$f': the screen shows $n objects, the log $(wc -l < /tmp/z$i)"
done < /tmp/filters
# A file the user may not write: said, and nothing starts.
su nobody -s /bin/sh -c "./zoruda2 --batch=0.2 --log /job/nobody.log socketcan 0 1 255 00 1c fa 1001" \
  < /dev/null > $OUT/nobody 2>&1
rc=$?
LOG=$OUT/nobody
[ $rc = 1 ] && ok "log: a file the user may not write ends the batch run with status 1" ||
  fail "log: a file the user may not write: status $rc"
has "log: a file the user may not write is said" \
  "ERROR: log file not opened (Permission denied): /job/nobody.log"
hasnt_re "log: and no library is loaded" "^LoadLibrary"

# The error frames of status events and overflows in zoruda2's log, played
# onto vcan0: candump -e decodes what they stand for.
n=$(grep -nxF '0~0,#FFFFFFFF' /tmp/filters | cut -d: -f1)
candump -e 'vcan0,0~0,#FFFFFFFF' > /tmp/decoded &
D=$!
sleep 0.3
canplayer -I /tmp/z$n vcan0=can0 || fail "decode: canplayer refused the log"
sleep 0.3
kill $D; wait $D
LOG=/tmp/decoded
has "decode: bus on (error active)" "	controller-problem{back-to-error-active}"
has "decode: warning" "	controller-problem{rx-error-warning,tx-error-warning}"
has "decode: stuff error" "	protocol-violation{{bit-stuffing-error}{data-field}}"
has "decode: no acknowledge" "	no-acknowledgement-on-tx"
has "decode: receiver overflow" "	controller-problem{rx-overflow}"
has "decode: bus off" "	bus-off"

# Texts candump refuses: zoruda2 refuses them before anything, with status 2.
for f in '123' '123:' '' '#' '#zz' '123:7FF,' 'x' '123;7FF' '1:2,,3:4'; do
  candump -n 1 "vcan0,$f" > /dev/null 2>&1; crc=$?
  ./zoruda2 --filter "$f" socketcan 0 1 255 00 1c fa 1001 < /dev/null > /tmp/bad 2>&1; zrc=$?
  if [ $crc = 1 ] && [ $zrc = 2 ] && grep -q "^zoruda2: option --filter: " /tmp/bad &&
     [ "$(wc -l < /tmp/bad)" = 1 ]; then
    ok "filter '$f': refused by candump and by zoruda2"
  else
    fail "filter '$f': candump $crc, zoruda2 $zrc: $(cat /tmp/bad)"
  fi
done

# 6d. A full disk (a tmpfs of 8 kB): said once, on the screen and standard
#     error; the run goes on; the file holds whole lines; the run's line says
#     how many were lost; the batch run fails.
mkdir -p /tmp/small && mount -t tmpfs -o size=8k tmpfs /tmp/small
SOCKETCAN_BOARD0=vcan0 batch full --log /tmp/small/z.log --log-errors socketcan 0 1 255 00 1c fa 0001
wait_for $OUT/full "BusOn channel 0" 30 || fail "full: start-up did not finish"
sleep 0.3
cangen vcan0 -g 0 -n 2000 -L 8
sleep 1.5
stop full; rc=$?
LOG=$OUT/full
[ $rc = 1 ] && ok "full: the batch run failed (status 1)" || fail "full: status $rc"
has "full: the failure is told" \
  "Log file: writing to /tmp/small/z.log failed (No space left on device): log lines are lost"
[ "$(grep -c 'failed (No space left' $OUT/full)" = 2 ] &&
  ok "full: once on the screen, once on standard error" ||
  fail "full: told $(grep -c 'failed (No space left' $OUT/full) times"
rx=$(grep -cE '^RX0 |^CanL2ChipReceiverOverFlow' $OUT/full)
kept=$(wc -l < /tmp/small/z.log)
lost=$((rx - kept))
has "full: the run's line says how many were lost" "Log file: /tmp/small/z.log: $kept lines, $lost lost"
[ "$kept" -gt 0 ] && [ "$lost" -gt 0 ] && [ "$(tail -c 1 /tmp/small/z.log | od -An -c | tr -d ' ')" = '\n' ] &&
  ! grep -qvE '^\([0-9]{10}\.[0-9]{6}\) can0 [0-9A-F]{3}#' /tmp/small/z.log &&
  ok "full: the file holds $kept whole lines" || fail "full: the file's lines ($kept kept, $lost lost)"
umount /tmp/small

# ---------------------------------------------------------------------------
# 8. --send and --play on a vxcan pair, candump on the far end as the peer:
#    the frames exactly as given, periodic sends on time, a candump -l log
#    played back with its gaps kept.
export SOCKETCAN_BOARD0=vxcan0,vxcan1
# ms_stats FILE: min, median, mean and max of the numbers in FILE (one a line)
ms_stats() {
  n=$(wc -l < "$1")
  med=$(sort -n "$1" | sed -n "$(( (n + 1) / 2 ))p")
  awk -v med="$med" 'NR == 1 || $1 < min { min = $1 } NR == 1 || $1 > max { max = $1 }
    { sum += $1 } END { printf "min %.3f median %.3f mean %.3f max %.3f", min, med, sum / NR, max }' "$1"
}
candump -L vxcan1 > $OUT/candump-send &
DUMP=$!
sleep 0.3
LOG=$OUT/send
./zoruda2 --batch --send 0:123#DEADBEEF --send 0:1ABCDEF0#R --send 0:7FF#R4 --send 0:000# \
  --send 0:00000001#11.22.33 --send 0:456#01.02.03.04.05.06.07.08 --send 0:7ff#r \
  --send 1:321#99 socketcan 0 2 255 00 14 fa 0100 255 00 14 fa 0100 < /dev/null > $LOG 2>&1
rc=$?
sleep 0.3
kill $DUMP
if [ $rc = 0 ]; then ok "send: a batch run of single frames ends by itself"; else fail "send: batch status $rc"; fi
cut -d' ' -f3 $OUT/candump-send | grep -v '^321#' > $OUT/send-got
printf '123#DEADBEEF\n1ABCDEF0#R\n7FF#R4\n000#\n00000001#112233\n456#0102030405060708\n7FF#R\n' > $OUT/send-want
if cmp -s $OUT/send-want $OUT/send-got; then ok "send: candump sees exactly the frames given, in order"
else fail "send: candump sees exactly the frames given"; diff $OUT/send-want $OUT/send-got | sed 's/^/#   /'; fi
if [ "$(grep -c ' 321#99$' $OUT/candump-send)" = 1 ]; then ok "send: channel 1's frame leaves on vxcan1"
else fail "send: channel 1's frame leaves on vxcan1"; fi
for bad in '2:123#11|channel, 0 or 1' '0:123#1|pairs of hex digits' '0:123#11@10us|the period is a number'; do
  value=${bad%%|*}; reason=${bad#*|}
  ./zoruda2 --send "$value" socketcan 0 1 255 00 14 fa 0100 < /dev/null > $OUT/send-bad 2> $OUT/send-bad-err
  rc=$?
  if [ $rc = 2 ] && [ ! -s $OUT/send-bad ] && grep -qF "$reason" $OUT/send-bad-err; then
    ok "send: '$value' refused before the start: $(cat $OUT/send-bad-err)"
  else fail "send: '$value' refused (status $rc: $(cat $OUT/send-bad-err))"; fi
done

# Periodic: 500 frames every 10 ms on channel 0 and 50 every 100 ms on
# channel 1 at once (5 s); candump -td on the far end of each.
candump -td vxcan1,100:7FF > $OUT/td10 &
D1=$!
candump -td vxcan0,200:7FF > $OUT/td100 &
D2=$!
sleep 0.3
LOG=$OUT/periodic
./zoruda2 --batch --send '0:100#01@10msx500' --send '1:200#02@100msx50' \
  socketcan 0 2 255 00 14 fa 0100 255 00 14 fa 0100 < /dev/null > $LOG 2>&1
sleep 0.3
kill $D1 $D2
# period PERIOD-MS FILE NAME COUNT: the deltas of candump -td (the first is
# 0). Each frame's distance from the grid of whole periods from the first
# frame; the median distance of the last tenth of the frames less that of the
# first tenth is the drift, and over the frames between gives the mean
# period. Medians, so that a frame the machine held up (a stall of the VM or
# of its host) does not count as drift.
period() {
  sed -n 's/^ *(\([0-9]*\.[0-9]*\)).*/\1/p' "$2" | sed 1d | awk '{ printf "%.3f\n", $1 * 1000 }' > $OUT/deltas
  n=$(($(wc -l < $OUT/deltas) + 1))
  stats=$(ms_stats $OUT/deltas)
  awk -v p="$1" 'BEGIN { print "0.000" } { t += $1; printf "%.3f\n", t - NR * p }' $OUT/deltas > $OUT/grid
  k=$((n / 10)); [ $k -lt 5 ] && k=5
  early=$(head -$k $OUT/grid | sort -n | sed -n "$(( (k + 1) / 2 ))p")
  late=$(tail -$k $OUT/grid | sort -n | sed -n "$(( (k + 1) / 2 ))p")
  drift=$(awk -v a="$early" -v b="$late" 'BEGIN { printf "%.3f", b - a }')
  mean=$(awk -v p="$1" -v d="$drift" -v m=$((n - k)) 'BEGIN { printf "%.3f", p + d / m }')
  echo "# $3: $n frames; gaps $stats ms; drift $drift ms, so a mean period of $mean ms"
  if [ "$n" = "$4" ] && awk -v m="$mean" -v p="$1" -v d="$drift" \
       'BEGIN { exit !(m > p * 0.99 && m < p * 1.01 && d > -5 && d < 5) }'; then
    ok "$3: $n frames, mean period within 1%, no drift"
  else fail "$3: $n frames (want $4), mean $mean ms, drift $drift ms"; fi
}
period 10 $OUT/td10 "send @10ms x500" 500
period 100 $OUT/td100 "send @100ms x50" 50
grep '^Send ' $LOG | sed 's/^/# program: /'

# Play: a log that candump -l wrote of cangen traffic (standard frames of
# every length, extended, remote, irregular gaps), played on vxcan0, reaches
# candump on vxcan1 identical with its gaps.
cd /tmp && rm -f candump-*.log
candump -l vcan0 & REC=$!
sleep 0.3
cangen vcan0 -g 6 -n 120 -L i & G1=$!
cangen vcan0 -g 9 -n 80 -e & G2=$!
cangen vcan0 -g 13 -n 55 -R & G3=$!
wait $G1 $G2 $G3
sleep 0.3
kill $REC
cd /job
mv /tmp/candump-*.log $OUT/recorded.log
candump -L vxcan1 > $OUT/candump-play &
DUMP=$!
sleep 0.3
LOG=$OUT/play
./zoruda2 --batch --play $OUT/recorded.log socketcan 0 1 255 00 14 fa 0100 < /dev/null > $LOG 2>&1
rc=$?
sleep 0.3
kill $DUMP
grep '^Play' $LOG | sed 's/^/# program: /'
[ $rc = 0 ] && ok "play: the batch run ends with the log, status 0" || fail "play: status $rc"
cut -d' ' -f3 $OUT/recorded.log > $OUT/play-want
cut -d' ' -f3 $OUT/candump-play > $OUT/play-got
if [ "$(wc -l < $OUT/play-want)" = 255 ] && cmp -s $OUT/play-want $OUT/play-got; then
  ok "play: candump sees the log's 255 frames, identical and in order"
else fail "play: candump sees the log's frames"; diff $OUT/play-want $OUT/play-got | head -10 | sed 's/^/#   /'; fi
# The gaps: played minus logged, per gap and from the first frame.
awk -F'[()]' 'NR == FNR { t[NR] = $2; next } { u[FNR] = $2 }
  END { for (i = 2; i in u; i++) {
          e = ((u[i] - u[i - 1]) - (t[i] - t[i - 1])) * 1000; print (e < 0 ? -e : e) > "'$OUT'/gap-errors"
          f = ((u[i] - u[1]) - (t[i] - t[1])) * 1000; if (f < 0) f = -f; if (f > worst) worst = f }
        printf "%.3f\n", worst > "'$OUT'/drift" }' $OUT/recorded.log $OUT/candump-play
stats=$(ms_stats $OUT/gap-errors)
echo "# play: gap error (ms) $stats; worst distance from the log's time line $(cat $OUT/drift) ms"
med=$(echo "$stats" | sed 's/.*median \([0-9.]*\).*/\1/')
if awk -v m="$med" 'BEGIN { exit !(m < 2) }'; then ok "play: the gaps are kept (median error $med ms)"
else fail "play: the gaps are kept (median error $med ms)"; fi

# ---------------------------------------------------------------------------
# 9. --stats against canbusload -e: two cangen at a fixed gap on vcan0 (one
#    standard, one extended; random ids, lengths and data), watched by
#    zoruda2 --stats and by canbusload -e at the rate the program's BTR0/BTR1
#    give (03 1c: 125 kbit/s at 16 MHz, so that the bus is some 40% full and
#    a few bits a frame counted otherwise show; a vcan has no rate of its
#    own). Over the same window, the program's time on the bus, which holds
#    all the traffic: the program's load within 1 percentage point of
#    canbusload's bits against that time.
export SOCKETCAN_BOARD0=vcan0,vcan1
canbusload -e vcan0@125000 > $OUT/canbusload &
BUSLOAD=$!
LOG=$OUT/stats
rm -f /tmp/keys; mkfifo /tmp/keys
./zoruda2 --batch=120 --stats socketcan 0 1 255 03 1c fa 0000 < /tmp/keys > $LOG 2>&1 &
PROG=$!
exec 3>/tmp/keys
wait_for $LOG "BusOn channel 0" 30 || fail "stats: start-up did not finish"
sleep 1
cangen vcan0 -g 2 -n 2500 & G0=$!
cangen vcan0 -g 2 -n 2500 -e & G1=$!
wait $G0 $G1
sleep 1.5
key x 0
exec 3>&-
wait $PROG; rc=$?
sleep 1.2
kill $BUSLOAD; wait $BUSLOAD
[ $rc = 0 ] && ok "stats: the batch run worked" || fail "stats: batch status $rc"
has "stats: the bit rate from BTR0/BTR1 at 16 MHz" \
  "Stats channel 0: 125000 bit/s (BTR0 03, BTR1 1c at 16000 kHz, the driver gave no clock)"
total=$(grep '^Stats channel 0, ' $LOG)
echo "# stats: zoruda2: $total"
# canbusload's lines: " vcan0@125000 frames bits payload-bits load%"
echo "# stats: canbusload -e: $(awk '$1 ~ /^vcan0@/ { f += $2; b += $3 } END { printf "%d frames, %d bits, %.2f bits a frame", f, b, b / f }' $OUT/canbusload)"
case "$total" in
  *": rx 5000 ("*", lost: queue 0, overflows 0, driver 0; status changes 0") ok "stats: every frame counted, none lost" ;;
  *) fail "stats: every frame counted, none lost" ;;
esac
seconds=$(echo "$total" | sed -n 's/^Stats channel 0, \([0-9.]*\) s on the bus: .*/\1/p')
ours=$(echo "$total" | sed -n 's/.*, load \([0-9.]*\)%.*/\1/p')
theirs=$(awk -v s="$seconds" '$1 ~ /^vcan0@/ { b += $3 } END { if (s > 0) printf "%.2f", b * 100 / (125000 * s) }' $OUT/canbusload)
echo "# stats: load over the program's $seconds s on the bus: zoruda2 $ours%, canbusload -e $theirs%" \
     "($(awk -v l="$ours" -v s="$seconds" 'BEGIN { printf "%.2f", l * 1250 * s / 5000 }') and" \
     "$(awk '$1 ~ /^vcan0@/ { f += $2; b += $3 } END { printf "%.2f", b / f }' $OUT/canbusload) bits a frame)"
if [ -n "$ours" ] && [ -n "$theirs" ] &&
   awk -v a="$ours" -v b="$theirs" 'BEGIN { d = a - b; exit !(b > 20 && d < 1 && d > -1) }'; then
  ok "stats: the load within 1 percentage point of canbusload -e ($ours% against $theirs%)"
else
  fail "stats: the load within 1 percentage point of canbusload -e ($ours% against $theirs%)"
  sed 's/^/#   /' $OUT/canbusload | grep . | head -20
fi
# Each side's intervals: those wholly inside the traffic (the first and last
# with frames left out), averaged; shown, not compared, as cangen's rate in
# the VM wanders and the two sides' seconds do not start together.
steady() {
  awk '$1 > 0 { n++; f[n] = $1; l[n] = $2 }
    END { for (i = 2; i < n; i++) { fs += f[i]; ls += l[i] }
          if (n < 3) print "none"; else printf "%d intervals, %.0f frames/s, load %.2f%%\n", n - 2, fs / (n - 2), ls / (n - 2) }'
}
echo "# stats: steady intervals: zoruda2" \
  "$(sed -n 's/^Stats channel 0: rx \([0-9]*\)\/s, tx [0-9]*\/s, load \([0-9.]*\)%.*/\1 \2/p' $LOG | steady);" \
  "canbusload -e $(awk '$1 ~ /^vcan0@/ { printf "%d %.2f\n", $2, $3 * 100 / 125000 }' $OUT/canbusload | steady)"

# ---------------------------------------------------------------------------
# 10. --selftest: a vxcan pair, the two channels on one bus, passes; vcan0 and
#    vcan1, two buses that do not hear each other, fail with status 1 and the
#    reason (after 2 s of silence; the time each run took is shown).
# selftest NAME STATUS TEXT ARGS...: the run ends with STATUS and a line TEXT
selftest() {
  name=$1 want=$2 text=$3; shift 3
  LOG=$OUT/$name
  t0=$(date +%s)
  ./zoruda2 "$@" < /dev/null > $LOG 2>&1
  rc=$? took=$(($(date +%s) - t0))
  grep -E '^Selftest [0-9a-z]|^Selftest: FAIL|^Selftest difference' $LOG | sed 's/^/# /'
  if [ $rc = "$want" ] && grep -qxF "$text" $LOG; then ok "$name: status $rc in $took s, '$text'"
  else fail "$name: status $rc (not $want) in $took s, or no line '$text'"; tail -12 $LOG | sed 's/^/#   /'; fi
}
export SOCKETCAN_BOARD0=vxcan0,vxcan1
selftest selftest-vxcan 0 "Selftest: PASS" --selftest=2 socketcan 0 2 255 00 14 fa 1111 255 00 14 fa 1111
selftest selftest-vxcan-plain 0 "Selftest: PASS" --selftest=1 socketcan 0 2 255 00 14 fa 0100 255 00 14 fa 0100
# Both ways at once: neither direction starves the other (each sends at
# least half as many as the other).
for run in selftest-vxcan selftest-vxcan-plain; do
  s0=$(sed -n 's/^Selftest 0->1: sent \([0-9]*\),.*/\1/p' $OUT/$run)
  s1=$(sed -n 's/^Selftest 1->0: sent \([0-9]*\),.*/\1/p' $OUT/$run)
  if [ -n "$s0" ] && [ -n "$s1" ] && [ $((2 * s0)) -ge "$s1" ] && [ $((2 * s1)) -ge "$s0" ]; then
    ok "$run: both directions carried the load ($s0, $s1 frames)"
  else fail "$run: both directions carried the load ($s0, $s1 frames)"; fi
done
export SOCKETCAN_BOARD0=vcan0,vcan1
selftest selftest-vcan 1 \
  "Selftest: FAIL: channel 1 heard nothing of channel 0 in 2.0 s: are both on one bus, at one bit rate?" \
  --selftest socketcan 0 2 255 00 14 fa 1111 255 00 14 fa 1111
unset SOCKETCAN_BOARD0

# A sanitizer build reports into the program's output.
if grep -lE "Sanitizer|runtime error" $OUT/* >/dev/null 2>&1; then
  fail "sanitizer reports in $(grep -lE 'Sanitizer|runtime error' $OUT/* | tr '\n' ' ')"
  grep -hE -A20 "Sanitizer|runtime error" $OUT/* | head -60
else
  ok "no sanitizer reports"
fi

[ $FAILED = 0 ] && echo "all VM checks passed" || echo "VM checks FAILED"
exit $FAILED
