#!/usr/bin/env bash
# A rehearsal of a BMC firmware update without a BMC: the virtual BMC runs with the sample
# firmware (boot block 01.15, op code 01.15, PIA 02.07); bexmond reads its inventory, updates the
# op code and the PIA from the newer sample (01.16, 02.08) and reads the inventory again. The
# PIA, which bexmond -i does not show, is read before and after through bexmond-query. The error
# and debug log of the run is kept, and where it is is printed at the end.
# Usage: bash tools/rehearse.sh [BUILD_FOLDER]   (default: build)
# BEXMOND_BIN and BEXMOND_QUERY_BIN run other programs (an installed package's) than the build's.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bexmond_bin=${BEXMOND_BIN:-$PWD/$build/bexmond}
query_bin=${BEXMOND_QUERY_BIN:-$PWD/$build/bexmond-query}
work=$(mktemp -d "${TMPDIR:-/tmp}/bexmond-rehearsal-XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/bexmond-rehearsal-logs-XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  cp "$work"/*.txt "$work/bmcsim.out" "$logs/" 2>/dev/null
  rm -rf "$work"
  echo "rehearsal: logs kept in $logs"
}
trap cleanup EXIT INT TERM

"$build/tools/bmcsim/bmcsim" --port 0 --state "$work/state" 20=samples/bmc_sample.hex >"$work/bmcsim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/bmcsim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/bmcsim.out")
if [ -z "$port" ]; then
  echo "rehearsal: the virtual BMC did not start" >&2
  exit 1
fi
export BEXMOND_IPMI="vm:127.0.0.1:$port"
bexmond() { (cd "$work" && "$bexmond_bin" "$@"); }
# The BMC's PIA version, from bexmond-query's inventory (the BMC comes first in it).
pia() {
  (cd "$work" && "$query_bin" --inventory) | sed -n 's/.*"pia": "\([^"]*\)".*/PIA \t\1/p' | head -n 1
}

echo "== the BMC's versions before the update"
bexmond -i || exit $?
echo
pia
echo "== bexmond -ni -u -o -pia samples/bmc_sample_newer.hex -if=kcs -errlog=rehearsal.txt"
bexmond -ni -u -o -pia "$PWD/samples/bmc_sample_newer.hex" -if=kcs -errlog=rehearsal.txt || exit $?
echo "== the BMC's versions after the update"
bexmond -i || exit $?
echo
pia
