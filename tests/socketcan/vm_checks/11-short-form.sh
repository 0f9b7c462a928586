# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
# 11. The short form: the channels socketcan has, from its channel
#     information; the ConfReg it reports (0); frames both ways at once, as
#     auto bus-on puts both channels on the bus.
export SOCKETCAN_BOARD0=vcan0,vcan1
start short2 socketcan --bitrate=500k
cansend vcan0 123#11; sleep 0.1
cansend vcan1 456#22; sleep 0.2
finish
has "short form: two channels from the device, ConfReg 0" \
  "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg 00, modes 1111"
has "short form: channel 0's information" \
  "ChannelInfo: Channel:0 ChipType:0 DefConfReg:0x00 DefChipClock:         0 kHz"
has_re "short form: a frame on channel 0" "^RX0 ID:S-Id       291=0x00000123 Len:1 11 Time: *[0-9]+$"
has_re "short form: a frame on channel 1" "^RX1 ID:S-Id      1110=0x00000456 Len:1 22 Time: *[0-9]+$"

export SOCKETCAN_BOARD0=vcan0,nosuch0
start short1 socketcan --bitrate=250k --modes=1101
finish
has "short form: channel 0 alone when channel 1's interface is missing" \
  "Channels: 1 (from the device), 250 kbit/s: BTR0 01 BTR1 1c ConfReg 00, modes 1101"
hasnt_re "short form: channel 1 not set up" "^CanL2(Setup|GetTxFifoSize): Channel:1"

./zoruda2 socketcan --bitrate=500k --channels=2 --batch < /dev/null > $OUT/short3 2>&1
status=$?
LOG=$OUT/short3
[ $status = 1 ] && ok "short form: --channels=2 without channel 1 fails the batch run" \
  || fail "short form: --channels=2 without channel 1: status $status, not 1"
has "short form: --channels=2 without channel 1 says why" \
  "ERROR: --channels=2: the device has channel 0 only"
unset SOCKETCAN_BOARD0
