# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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

# 9b. The controller's state from the kernel's error frames, as a
#     controller's driver sends them (cansend puts them on vcan0): the
#     warning level, error passive, bus off and the restart, each a status
#     change; the lines tell the state, how long, and the bus offs.
LOG=$OUT/stats-state
rm -f /tmp/keys; mkfifo /tmp/keys
./zoruda2 --batch=60 --stats=0.2 socketcan 0 1 255 00 1c fa 1000 < /tmp/keys > $LOG 2>&1 &
PROG=$!
exec 3>/tmp/keys
wait_for $LOG "BusOn channel 0" 30 || fail "stats: start-up did not finish"
sleep 0.5
cansend vcan0 20000004#0008000000000000; sleep 0.1
cansend vcan0 20000004#0020000000000000
wait_for $LOG "status changes 2; error passive for " 10 &&
  ok "stats: the kernel's warning, then error passive" ||
  fail "stats: the kernel's warning, then error passive"
cansend vcan0 20000040#0000000000000000
wait_for $LOG "status changes 3; bus off for " 10 &&
  ok "stats: the kernel's bus off" || fail "stats: the kernel's bus off"
cansend vcan0 20000100#0000000000000000
wait_for $LOG "status changes 4; error active for " 10 &&
  ok "stats: the restart: error active again" || fail "stats: the restart: error active again"
key x 0
exec 3>&-
wait $PROG; rc=$?
[ $rc = 0 ] && ok "stats: the batch run with error frames worked" || fail "stats: batch status $rc"
has_re "stats: the whole time's line: error active again after one bus off" \
  '^Stats channel 0, [0-9.]+ s on the bus: .*; status changes 4; error active for [0-9.]+ s, bus-offs 1$'
