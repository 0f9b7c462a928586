# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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
