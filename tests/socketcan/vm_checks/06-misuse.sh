# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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
