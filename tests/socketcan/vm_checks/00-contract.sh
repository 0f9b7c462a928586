# Sourced by ../vm_checks.sh, in the order of the file names, in its shell:
# its helpers (start, key, has, ...) and what earlier sections set up are
# there.
# 0. The contract of every driver library (tests/drivers/contract_test.cpp)
#    against socketcan.so on vcan0 and vcan1: the statuses of an open
#    interface, which a host without CAN cannot show.
LOG=$OUT/contract
if DRIVER_LIBRARY_DIR=. DRIVER_CONTRACT_OPEN_REQUIRED=1 SOCKETCAN_BOARD0=vcan0,vcan1 \
   ./driver_contract_test --gtest_filter='*/socketcan' > "$LOG" 2>&1 &&
   grep -q '^\[  PASSED  \]' "$LOG" && ! grep -q SKIPPED "$LOG"; then
  ok "contract: socketcan keeps the driver-library contract ($(grep -c '^\[       OK' "$LOG") tests)"
else
  fail "contract: socketcan keeps the driver-library contract"; grep -E 'FAILED|Failure|SKIPPED' -A4 "$LOG" | head -40
fi
