# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
# 10. --selftest: a vxcan pair, the two channels on one bus, passes; vcan0 and
#    vcan1, two buses that do not hear each other, fail with status 1 and the
#    reason (after 2 s of silence; the time each run took is shown).
# selftest NAME STATUS TEXT ARGS...: the run ends with STATUS and a line TEXT
selftest() {
  name=$1 want=$2 text=$3; shift 3
  LOG=$OUT/$name
  t0=$(date +%s)
  ./zoruda2 "$@" < /dev/null > $LOG 2>&1
  rc=$? took=$(($(date +%s) - t0))
  grep -E '^Selftest [0-9a-z]|^Selftest: FAIL|^Selftest difference' $LOG | sed 's/^/# /'
  if [ $rc = "$want" ] && grep -qxF "$text" $LOG; then ok "$name: status $rc in $took s, '$text'"
  else fail "$name: status $rc (not $want) in $took s, or no line '$text'"; tail -12 $LOG | sed 's/^/#   /'; fi
}
export SOCKETCAN_BOARD0=vxcan0,vxcan1
selftest selftest-vxcan 0 "Selftest: PASS" --selftest=2 socketcan 0 2 255 00 14 fa 1111 255 00 14 fa 1111
selftest selftest-vxcan-plain 0 "Selftest: PASS" --selftest=1 socketcan 0 2 255 00 14 fa 0100 255 00 14 fa 0100
# Both ways at once: neither direction starves the other (each sends at
# least half as many as the other).
for run in selftest-vxcan selftest-vxcan-plain; do
  s0=$(sed -n 's/^Selftest 0->1: sent \([0-9]*\),.*/\1/p' $OUT/$run)
  s1=$(sed -n 's/^Selftest 1->0: sent \([0-9]*\),.*/\1/p' $OUT/$run)
  if [ -n "$s0" ] && [ -n "$s1" ] && [ $((2 * s0)) -ge "$s1" ] && [ $((2 * s1)) -ge "$s0" ]; then
    ok "$run: both directions carried the load ($s0, $s1 frames)"
  else fail "$run: both directions carried the load ($s0, $s1 frames)"; fi
done
export SOCKETCAN_BOARD0=vcan0,vcan1
selftest selftest-vcan 1 \
  "Selftest: FAIL: channel 1 heard nothing of channel 0 in 2.0 s: are both on one bus, at one bit rate?" \
  --selftest socketcan 0 2 255 00 14 fa 1111 255 00 14 fa 1111
unset SOCKETCAN_BOARD0
