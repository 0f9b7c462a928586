#!/bin/sh
# Integration checks of zoruda2 on socketcan.so, run inside the test VM
# (busybox sh) with zoruda2, socketcan.so and the folder vm_checks/ (one file
# per section, sourced here in order) in the current directory and can-utils
# as the peer. Prints one line per check and exits 1 if any failed.
# Keys reach the program through a FIFO, each after a pause, once the
# program has finished its start-up. The argument "sanitized" says that the
# programs are a sanitizer build (slower): some long checks are shortened.

KIND=${1:-plain}

FAILED=0
OUT=/tmp/out
ok() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; FAILED=1; }

# wait_for FILE TEXT SECONDS
wait_for() {
  n=0
  while ! grep -qF "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt $(($3 * 10)) ] && return 1
    sleep 0.1
  done
}

# start NAME ARGS...: runs zoruda2 with ARGS, output in $OUT/NAME
start() {
  name=$1; shift
  LOG=$OUT/$name
  rm -f /tmp/keys; mkfifo /tmp/keys
  ./zoruda2 "$@" < /tmp/keys > "$LOG" 2>&1 &
  PROG=$!
  exec 3>/tmp/keys
  wait_for "$LOG" "press '4' to start" 30 || fail "$name: start-up did not finish"
}
key() { printf '%s' "$1" >&3; sleep "${2:-0.3}"; }
finish() {
  key x 0.5
  key q 0
  exec 3>&-
  wait $PROG
}

# has NAME TEXT: the output holds the line TEXT exactly
has() {
  if grep -qxF "$2" "$LOG"; then ok "$1"; else fail "$1: no line '$2'"; sed 's/^/#   /' "$LOG" | tail -20; fi
}
# has_re NAME REGEX: a line matches the extended regular expression
has_re() {
  if grep -qE "$2" "$LOG"; then ok "$1"; else fail "$1: nothing matches '$2'"; fi
}
hasnt_re() {
  if grep -qE "$2" "$LOG"; then fail "$1: unexpected '$(grep -E "$2" "$LOG" | head -1)'"; else ok "$1"; fi
}
# settle: until the program's output stops growing
settle() {
  last=-1
  while :; do
    sleep 1
    size=$(wc -c < "$LOG")
    [ "$size" = "$last" ] && break
    last=$size
  done
}
# stamp REGEX: the time stamp of the first line that matches
stamp() { grep -E "$1" "$LOG" | head -1 | sed -n 's/.*Time: *\([0-9]*\)$/\1/p'; }

mkdir -p $OUT

# The checks, one file per section (vm_checks/), in order, in this shell.
for section in ./vm_checks/[0-9]*.sh; do
  . "$section"
done

# A sanitizer build reports into the program's output.
if grep -lE "Sanitizer|runtime error" $OUT/* >/dev/null 2>&1; then
  fail "sanitizer reports in $(grep -lE 'Sanitizer|runtime error' $OUT/* | tr '\n' ' ')"
  grep -hE -A20 "Sanitizer|runtime error" $OUT/* | head -60
else
  ok "no sanitizer reports"
fi

[ $FAILED = 0 ] && echo "all VM checks passed" || echo "VM checks FAILED"
exit $FAILED
