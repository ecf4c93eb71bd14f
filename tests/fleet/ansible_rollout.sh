#!/usr/bin/env bash
# The fleet roll-out (contrib/ansible) through Debian's ansible-core against three hosts on this
# machine: local connections, each host with its own virtual BMC process and state folder.
#
#   bmc-a  runs the newer sample already                  -> skipped
#   bmc-b  old sample; its BMC corrupts a program write    -> failed: the roll-out stops there
#   bmc-c  old sample                                      -> not reached: not even read
#
# Then the operator's second run, after bmc-b's BMC is back without the fault (same flash), in
# batches of two: bmc-a skipped again, bmc-b and bmc-c updated. Each report must say exactly
# that, and each flash must be what the same bexmond command gives when run by hand against a
# reference BMC (updated, or failed by the same fault), or the flash the host started with.
#
# Usage: bash tests/fleet/ansible_rollout.sh BUILD_FOLDER
# Without ansible-playbook it skips (status 77), unless CI is set: then it fails.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)

if ! command -v ansible-playbook >/dev/null; then
  echo "fleet: ansible-playbook not found (Debian package ansible-core)"
  [ -n "${CI:-}" ] && exit 1
  echo "fleet: skipped"
  exit 77
fi
for program in bexmond bexmond-query tools/bmcsim/bmcsim; do
  if [ ! -x "$build/$program" ]; then
    echo "fleet: $build/$program is not built"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bexmond-fleet-XXXXXX")
declare -A sim_pid
cleanup() {
  for name in "${!sim_pid[@]}"; do
    kill "${sim_pid[$name]}" 2>/dev/null && wait "${sim_pid[$name]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

old=$src/samples/bmc_sample.hex
new=$src/samples/bmc_sample_newer.hex
fault="nth 3 08 01 corrupt"
failures=0
checks=0
check() {  # check DESCRIPTION COMMAND...: one line per check
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "fleet: ok: $what"
  else
    echo "fleet: FAILED: $what"
    failures=$((failures + 1))
  fi
}

# start_bmc NAME IMAGE [bmcsim options...]: a virtual BMC with its state in $work/NAME; sets port_NAME.
start_bmc() {
  local name=$1 image=$2
  shift 2
  mkdir -p "$work/$name"
  "$build/tools/bmcsim/bmcsim" --port 0 --state "$work/$name/state" \
    --transcript "$work/$name/transcript.txt" "$@" "20=$image" >"$work/$name/bmcsim.out" 2>&1 &
  sim_pid[$name]=$!
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name/bmcsim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "fleet: the virtual BMC $name did not start: $(cat "$work/$name/bmcsim.out")"
    exit 1
  fi
  printf -v "port_${name//-/_}" '%s' "$port"
}
stop_bmc() {
  kill "${sim_pid[$1]}" && wait "${sim_pid[$1]}"
  unset "sim_pid[$1]"
}

# The flashes the roll-out must leave: the same update run by hand, once as it should go and
# once with the fault.
update=(-ni -u -v -o -pia "$new" -if=kcs)
start_bmc ref-updated "$old"
start_bmc ref-failed "$old" --fault "$fault"
(cd "$work/ref-updated" && BEXMOND_IPMI=vm:127.0.0.1:$port_ref_updated "$build/bexmond" "${update[@]}" >update.out)
check "the reference update succeeds" test $? -eq 0
(cd "$work/ref-failed" && BEXMOND_IPMI=vm:127.0.0.1:$port_ref_failed "$build/bexmond" "${update[@]}" >update.out)
ref_failed_status=$?
check "the reference update fails with the fault" test $ref_failed_status -ne 0
stop_bmc ref-updated
stop_bmc ref-failed

start_bmc bmc-a "$new"
start_bmc bmc-b "$old" --fault "$fault"
start_bmc bmc-c "$old"
for name in bmc-a bmc-b bmc-c; do cp "$work/$name/state/20.flash" "$work/$name/start.flash"; done

# Each host is a machine of its own, with its own update lock: an inventory on one host must not
# see another host's update.
inventory() {
  cat >"$work/hosts.yml" <<YAML
bexmond_hosts:
  hosts:
    bmc-a: {bexmond_environment: {BEXMOND_IPMI: "vm:127.0.0.1:$port_bmc_a", BEXMOND_UPDATE_LOCK: "$work/bmc-a.lock"}}
    bmc-b: {bexmond_environment: {BEXMOND_IPMI: "vm:127.0.0.1:$port_bmc_b", BEXMOND_UPDATE_LOCK: "$work/bmc-b.lock"}}
    bmc-c: {bexmond_environment: {BEXMOND_IPMI: "vm:127.0.0.1:$port_bmc_c", BEXMOND_UPDATE_LOCK: "$work/bmc-c.lock"}}
  vars:
    ansible_connection: local
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    bexmond_bin: $build/bexmond
    bexmond_query_bin: $build/bexmond-query
YAML
}

# rollout RUN BATCH: the playbook, bounded; its log in $work/RUN.log, its report in $work/RUN.json.
rollout() {
  local started=$SECONDS
  inventory
  # From the work folder, so that no ansible.cfg of the checkout or the caller applies.
  (cd "$work" && ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote \
    ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    timeout 300 ansible-playbook -i "$work/hosts.yml" "$src/contrib/ansible/rollout.yml" \
    -e "bexmond_image=$new" -e '{"bexmond_areas": ["opcode", "pia"]}' \
    -e "bexmond_batch_size=$2" -e bexmond_interface=kcs -e "bexmond_report=$work/$1.json" \
    -e "bexmond_log_dir=$work/$1-logs" \
    >"$work/$1.log" 2>&1)
  local status=$?
  echo "fleet: $1: ansible-playbook ended with $status after $((SECONDS - started)) s"
  return $status
}

# report_is RUN UPDATED SKIPPED FAILED NOT_REACHED: the report's host lists, each "a,b" or "".
report_is() {
  python3 - "$work/$1.json" "$2" "$3" "$4" "$5" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
want = dict(zip(["updated", "skipped", "failed", "not_reached"],
                [[h for h in a.split(",") if h] for a in sys.argv[2:6]]))
got = {k: report[k] for k in want}
if got != want:
    print("fleet: report:", json.dumps(report, indent=2))
    sys.exit(1)
PY
}
report_field() {  # report_field RUN PYTHON-EXPRESSION-ON-r EXPECTED
  [ "$(python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print($2)" "$work/$1.json")" = "$3" ]
}
exchanges() { [ -s "$work/$1/transcript.txt" ] && wc -l <"$work/$1/transcript.txt" || echo 0; }
never_in_transfer_mode() { ! grep -q 'netfn=08 cmd=00' "$work/$1/transcript.txt"; }

# Run 1: stops at bmc-b.
rollout first 1
check "the first run fails" test $? -ne 0
check "first report: bmc-a skipped, bmc-b failed, bmc-c not reached" report_is first "" bmc-a bmc-b bmc-c
check "first report: bmc-b failed in its update with bexmond's error and exit status" \
  report_field first 'r["hosts"]["bmc-b"]["step"], r["hosts"]["bmc-b"]["rc"], r["hosts"]["bmc-b"]["error"]' \
  "update $ref_failed_status $(grep '^Error ' "$work/ref-failed/update.out" | tail -1)"
check "bmc-b's log was fetched and holds its error" \
  grep -qF "$(grep '^Error ' "$work/ref-failed/update.out" | tail -1 | sed 's/^Error //')" "$work/first-logs/bmc-b.log"
check "bmc-a's log was fetched too" test -s "$work/first-logs/bmc-a.log"
check "bmc-a keeps its flash" cmp -s "$work/bmc-a/state/20.flash" "$work/bmc-a/start.flash"
check "bmc-a never entered transfer mode" never_in_transfer_mode bmc-a
check "bmc-b holds the flash of the failed update" cmp -s "$work/bmc-b/state/20.flash" "$work/ref-failed/state/20.flash"
check "bmc-b is back in operational mode" grep -q 'transfer=0' "$work/bmc-b/state/20.state"
check "bmc-c keeps its flash" cmp -s "$work/bmc-c/state/20.flash" "$work/bmc-c/start.flash"
check "bmc-c was not even read" test "$(exchanges bmc-c)" -eq 0
cp "$work/first.json" "$work/first.report"

# Run 2: bmc-b's BMC without the fault, the same flash; two hosts a batch.
stop_bmc bmc-b
start_bmc bmc-b "$old"
rollout second 2
check "the second run succeeds" test $? -eq 0
check "second report: bmc-b and bmc-c updated, bmc-a skipped" report_is second bmc-b,bmc-c bmc-a "" ""
check "second report: bmc-c ran the image's versions after" \
  report_field second 'r["hosts"]["bmc-c"]["after"]["opcode"], r["hosts"]["bmc-c"]["after"]["pia"]' "01.16 02.08"
check "bmc-a keeps its flash" cmp -s "$work/bmc-a/state/20.flash" "$work/bmc-a/start.flash"
check "bmc-b holds the updated flash" cmp -s "$work/bmc-b/state/20.flash" "$work/ref-updated/state/20.flash"
check "bmc-c holds the updated flash" cmp -s "$work/bmc-c/state/20.flash" "$work/ref-updated/state/20.flash"

if [ "$failures" -ne 0 ]; then
  for run in first second; do
    echo "---- $run.log"
    tail -40 "$work/$run.log"
  done
fi
echo "---- the first run's report"
cat "$work/first.report"
echo "fleet: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
