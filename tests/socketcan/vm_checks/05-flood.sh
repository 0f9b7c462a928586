# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
# 5. cangen at full speed on both channels while the program runs idle, then
#    again while the program is stopped (so that the kernel's socket queues
#    overflow): received frames + reported losses = frames sent; the overflow
#    objects count the frames the bus-off reports count (the log's run line).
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
  start "$1" --log=$OUT/$1.log socketcan 0 2 255 00 1c fa 1100 255 00 1c fa 1100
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
  counted=$(sed -n 's/^Log file: .* reported by the interface, \([0-9]*\) frames\{0,1\} lost there$/\1/p' "$LOG")
  : ${counted:=0}
  if [ "$counted" = $((lost0 + lost1)) ]; then
    ok "$1: the overflow notices count the frames lost ($counted)"
  else
    fail "$1: the overflow notices count $counted frames, the bus-off reports $((lost0 + lost1))"
    grep '^Log file: ' "$LOG" | sed 's/^/#   /'
  fi
}
flood flood-idle 20000 run
flood flood-stopped 120000 stop
if [ "$kern0" -gt 0 ] && [ "$kern1" -gt 0 ]; then
  ok "flood-stopped: the kernel's drops are counted ($kern0, $kern1)"
else
  fail "flood-stopped: the kernel's drops are counted ($kern0, $kern1)"
fi
