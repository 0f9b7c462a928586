# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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
