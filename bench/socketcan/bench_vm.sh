#!/bin/sh
# Runs inside the test VM (busybox sh), in two set-ups on the same cangen
# traffic (FRAMES frames as fast as it can send them): "side" runs zoruda2 on
# socketcan.so and candump side by side, "alone" one program at a time
# (candump, then zoruda2). CPU time of each whole process (all its threads)
# per received frame, and the losses of each; output to tmpfs.
# Usage: bench_vm.sh RUNS FRAMES [side|alone|both] [MODES]
RUNS=${1:-5}
FRAMES=${2:-100000}
SETUP=${3:-both}
MODES=${4:-1100}
# The receive buffer socketcan.so asks for; candump gets the same (-r).
RCVBUF=33554432
export SOCKETCAN_BOARD0=vcan0,vcan1

# CPU time of a process in ns: the sum over its threads.
cpu_ns() {
  t=0
  for f in /proc/$1/task/*/schedstat; do
    read run wait slices < "$f" && t=$((t + run))
  done
  echo $t
}
# Clock in ns from /proc/uptime (10 ms steps): busybox date has no %N.
now_ns() { read up idle < /proc/uptime; echo $(( ${up%.*} * 1000000000 + 1${up#*.} * 10000000 - 1000000000 )); }
wait_for() {
  n=0
  while ! grep -qF "$2" "$1" 2>/dev/null; do
    n=$((n + 1)); [ $n -gt 300 ] && return 1; sleep 0.1
  done
}
settle() {  # until both outputs stop growing
  last=-1
  while :; do
    sleep 0.5
    size=$(($(wc -c < /tmp/z.out) + $(wc -c < /tmp/c.out)))
    [ "$size" = "$last" ] && return
    last=$size
  done
}

# settle_file FILE: until it stops growing
settle_file() {
  last=-1
  while :; do
    sleep 0.5
    size=$(wc -c < "$1")
    [ "$size" = "$last" ] && return
    last=$size
  done
}
start_zoruda2() {
  rm -f /tmp/keys; mkfifo /tmp/keys
  ./zoruda2 socketcan 0 1 255 00 14 fa $MODES < /tmp/keys > /tmp/z.out 2>&1 &
  Z=$!
  exec 3>/tmp/keys
  wait_for /tmp/z.out "press '4' to start" || echo "zoruda2 did not start"
}
stop_zoruda2() {
  printf r >&3; sleep 0.5; printf x >&3; sleep 0.5; printf q >&3
  exec 3>&-
  wait $Z
}
traffic() { cangen vcan0 -g 0 -n "$FRAMES" -I 123 -L 8 -D i; }
# report SETUP RUN NS CANDUMP_CPU ZORUDA2_CPU
report() {
  zr=$(grep -c '^RX0 ' /tmp/z.out)
  cr=$(grep -c 'vcan0' /tmp/c.out)
  zq=$(grep -c 'application buffer overflow' /tmp/z.out)
  zrep=$(sed -n 's/^GeneralError: BusOff: channel 0: \([0-9]*\) frames lost.*/\1/p' /tmp/z.out)
  awk -v setup=$1 -v run=$2 -v n="$FRAMES" -v t=$3 -v cc=$4 -v zc=$5 \
      -v zr="$zr" -v cr="$cr" -v zrep="${zrep:-0}" -v zq="$zq" 'BEGIN {
    zu = zr ? zc / zr / 1000 : 0; cu = cr ? cc / cr / 1000 : 0
    printf "%s %d %.0f %.2f %.2f %.3f %d %d %d %d\n", setup, run, n / (t / 1e9), cu, zu,
           cu ? zu / cu : 0, n - cr, n - zr, zrep, zq }'
}

echo "setup run frames_per_s candump_us_per_frame zoruda2_us_per_frame ratio candump_lost zoruda2_lost zoruda2_reported_lost program_queue_drops"
run=1
while [ $run -le "$RUNS" ]; do
  if [ "$SETUP" != alone ]; then
    start_zoruda2
    candump -r $RCVBUF vcan0 > /tmp/c.out &
    C=$!
    sleep 0.5
    z0=$(cpu_ns $Z); c0=$(cpu_ns $C); t0=$(now_ns)
    traffic
    t1=$(now_ns)
    settle
    z1=$(cpu_ns $Z); c1=$(cpu_ns $C)
    stop_zoruda2
    kill $C; wait $C 2>/dev/null
    report side $run $((t1 - t0)) $((c1 - c0)) $((z1 - z0))
  fi
  if [ "$SETUP" != side ]; then
    candump -r $RCVBUF vcan0 > /tmp/c.out &
    C=$!
    sleep 0.5
    c0=$(cpu_ns $C); t0=$(now_ns)
    traffic
    t1=$(now_ns)
    settle_file /tmp/c.out
    c1=$(cpu_ns $C)
    kill $C; wait $C 2>/dev/null
    start_zoruda2
    sleep 0.5
    z0=$(cpu_ns $Z)
    traffic
    settle_file /tmp/z.out
    z1=$(cpu_ns $Z)
    stop_zoruda2
    report alone $run $((t1 - t0)) $((c1 - c0)) $((z1 - z0))
  fi
  run=$((run + 1))
done
