#!/usr/bin/env bash
# Checks an installed bexmond package: the manual page's exit-status table, the installed
# programs' help and inventory against the virtual BMC, a rehearsed update through the installed
# programs, and the one system log line that update leaves, with the image's SHA-256. The log
# line is read from a socket of this script's own (BEXMOND_SYSLOG_SOCKET).
# Usage: bash tests/package/installed.sh [BUILD_FOLDER]   (the virtual BMC comes from the build)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
prefix=${BEXMOND_PREFIX:-/usr}
work=$(mktemp -d "${TMPDIR:-/tmp}/bexmond-package-XXXXXX")
checks=0
failures=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  checks=$((checks + 1))
  if "$@"; then echo "package: ok: $what"; else echo "package: FAILED: $what"; failures=$((failures + 1)); fi
}

check "man 8 bexmond shows the exit-status table" \
  bash -c "MANWIDTH=120 man 8 bexmond 2>/dev/null | grep -Eq '1274[^0-9]+4[^0-9]+IPMI Driver Init Failed'"
check "man 8 bexmond-query is installed" bash -c "man -w 8 bexmond-query >/dev/null"
check "the driver library is in the private folder" test -f "$prefix/lib/bexmond/libimbapi.so"
check "bexmond -h prints the usage" bash -c "'$prefix/sbin/bexmond' -h | grep -q '^Usage: BEXMOND'"

# The system log socket: every datagram one line in syslog.txt.
python3 - "$work/syslog.sock" "$work/syslog.txt" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
with open(sys.argv[2], "a") as out:
    while True:
        out.write(s.recv(65536).decode(errors="replace") + "\n")
        out.flush()
PY
pids+=($!)
for _ in $(seq 50); do [ -S "$work/syslog.sock" ] && break; sleep 0.1; done
export BEXMOND_SYSLOG_SOCKET=$work/syslog.sock

"$build/tools/bmcsim/bmcsim" --port 0 --state "$work/state" 20=samples/bmc_sample.hex >"$work/bmcsim.out" &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$work/bmcsim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/bmcsim.out")
check "inventory of the virtual BMC by the installed bexmond" \
  bash -c "cd '$work' && BEXMOND_IPMI=vm:127.0.0.1:$port '$prefix/sbin/bexmond' -i | grep -q 'Op Code'"

BEXMOND_BIN=$prefix/sbin/bexmond BEXMOND_QUERY_BIN=$prefix/sbin/bexmond-query \
  bash tools/rehearse.sh "$build" >"$work/rehearsal.out" 2>&1
check "the rehearsal through the installed programs succeeds" test $? -eq 0
check "the rehearsal shows the PIA before and after" \
  bash -c "grep -q 'PIA.*02.07' '$work/rehearsal.out' && grep -q 'PIA.*02.08' '$work/rehearsal.out'"
sha=$(sha256sum samples/bmc_sample_newer.hex | cut -d' ' -f1)
# The listener writes what it receives at once; give it up to five seconds.
for _ in $(seq 50); do grep -q "sha256=$sha" "$work/syslog.txt" 2>/dev/null && break; sleep 0.1; done
check "the update left one system log line, with the image's SHA-256" \
  test "$(grep -c "sha256=$sha .*code=0 " "$work/syslog.txt")" -eq 1
echo "---- system log"
cat "$work/syslog.txt"
if [ "$failures" -ne 0 ]; then
  echo "---- rehearsal"
  cat "$work/rehearsal.out"
fi
echo "package: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
