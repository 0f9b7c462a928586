# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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
