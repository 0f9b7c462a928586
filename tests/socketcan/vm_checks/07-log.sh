# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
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

# 7a. cangen streams (standard, extended, remote, every length), the frames
#     cansend makes of the special texts and error frames, logged by candump
#     and by zoruda2 (error indication on): --log holds what candump -l
#     holds, --log --log-errors what candump -l with an error mask holds,
#     and --log=- what candump -L writes; the same lines in the same order,
#     time stamps aside. --log-direction adds " R" to each of those lines
#     (every frame here is received) and nothing else.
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
SOCKETCAN_BOARD0=vcan0,vcan1 batch logd --log /tmp/zd.log --log-direction --log-names vcan0,vcan1 \
  socketcan 0 2 255 00 1c fa 1001 255 00 1c fa 1001
SOCKETCAN_BOARD0=vcan0,vcan1 ./zoruda2 --batch --log=- --log-names vcan0,vcan1 \
  socketcan 0 2 255 00 1c fa 1001 255 00 1c fa 1001 < /dev/null > /tmp/zL 2> $OUT/logL &
PID_logL=$!
for n in log loge logd logL; do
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
stop logd; rcd=$?
stop logL; rcL=$?
kill $CD $CDE $CDL; wait $CD $CDE $CDL
LOG=$OUT/log
[ $rc$rce$rcd$rcL = 0000 ] && ok "log: the batch runs ended with status 0" ||
  fail "log: status $rc, $rce with --log-errors, $rcd with --log-direction, $rcL with --log=-"
frames /tmp/cd/candump-*.log > /tmp/cd.frames
frames /tmp/z.log > /tmp/z.frames
same "log: zoruda2 --log and candump -l hold the same frames in the same order" /tmp/cd.frames /tmp/z.frames
# The controller's overflow (the RX overflow error frame sent above) is the
# interface's, told apart and counted by nobody.
OVERFLOW="; 1 receive overflow reported by the interface; frames lost there not counted by it"
has_re "log: the run's line counts them" "^Log file: /tmp/z.log: $(wc -l < /tmp/z.log) lines, 0 lost$OVERFLOW$"
# The bus-on events (error active) at zoruda2's start are socketcan.so's,
# not the bus's: dropped before the comparison.
frames /tmp/cde/candump-*.log > /tmp/cde.frames
frames /tmp/ze.log | sed '1,2{/^vcan[01] 20000004#0040000000000000$/d}' > /tmp/ze.frames
same "log: --log --log-errors and candump -l with an error mask hold the same frames and error frames" \
  /tmp/cde.frames /tmp/ze.frames
[ "$(grep -c '#' /tmp/cde.frames)" -gt "$(grep -c '#' /tmp/cd.frames)" ] &&
  ok "log: the error frames were on the bus ($(grep -c ' 2000' /tmp/cde.frames))" ||
  fail "log: no error frame reached candump"
frames /tmp/zd.log > /tmp/zd.frames
sed 's/$/ R/' /tmp/cd.frames > /tmp/cd-r.frames
same "log: --log-direction: candump -l's frames, each with R after it" /tmp/cd-r.frames /tmp/zd.frames
frames /tmp/cL > /tmp/cL.frames
frames /tmp/zL > /tmp/zL.frames
same "log: zoruda2 --log=- writes on standard output what candump -L writes" /tmp/cL.frames /tmp/zL.frames
LOG=$OUT/logL
has_re "log: everything else on standard error" "^Log file: standard output: $(wc -l < /tmp/zL) lines, 0 lost$OVERFLOW$"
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

# 7b. canplayer replays zoruda2's log onto vcan0 and vcan1 (the log's names):
#     candump -L sees the same frames in the same order. With the directions
#     of --log-direction after the frames too: canplayer reads the frame and
#     leaves the rest of the line.
# replay LOG: the frames candump -L sees while canplayer plays LOG, in LOG.frames
replay() {
  candump -L vcan0 vcan1 > /tmp/replay.log &
  R=$!
  sleep 0.3
  canplayer -I "$1" || fail "replay: canplayer refused $1"
  sleep 0.3
  kill $R; wait $R
  frames /tmp/replay.log > "$1.frames"
}
replay /tmp/z.log
same "replay: canplayer plays zoruda2's log as it was recorded" /tmp/z.frames /tmp/z.log.frames
replay /tmp/zd.log
same "replay: canplayer plays a log with directions as the same log without them" \
  /tmp/z.frames /tmp/zd.log.frames

# 7c. The same filter strings for candump and for zoruda2 --filter on the same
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

# 7d. A full disk (a tmpfs of 8 kB): said once, on the screen and standard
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

# 7e. --log-direction on the vxcan pair, transmit confirmation on: each frame
#     a channel sends is logged twice, T on its own channel, R on the other.
#     The frames are played: a play starts when both channels are on the bus
#     (receiving), so each hears the other's frame.
printf '(1.000000) vxcan0 123#DEADBEEF\n(1.000000) vxcan1 1ABCDEF0#R3\n' > /tmp/dir-play.log
SOCKETCAN_BOARD0=vxcan0,vxcan1 ./zoruda2 --batch --log /tmp/dir.log --log-direction \
  --log-names vxcan0,vxcan1 --play /tmp/dir-play.log \
  socketcan 0 2 255 00 14 fa 0010 255 00 14 fa 0010 < /dev/null > $OUT/direction 2>&1
rc=$?
[ $rc = 0 ] && ok "direction: the batch run ended with status 0" || fail "direction: status $rc"
frames /tmp/dir.log | sort > /tmp/dir.frames
printf '%s\n' 'vxcan0 123#DEADBEEF T' 'vxcan0 1ABCDEF0#R3 R' 'vxcan1 123#DEADBEEF R' \
  'vxcan1 1ABCDEF0#R3 T' > /tmp/dir.want
same "direction: T where the channel sent the frame, R where it received it" /tmp/dir.want /tmp/dir.frames
