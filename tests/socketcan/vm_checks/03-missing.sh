# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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
