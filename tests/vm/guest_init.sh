#!/bin/sh
# The QEMU machine's first process (busybox): runs each step of /vm/steps ("NAME|SECONDS|COMMAND"
# lines), prints one marker line per step and one summary line on the serial console, and powers
# the machine off. The host reads the markers; the console may add carriage returns.
export PATH=/vm/bin:/opt/bexmond:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /work /tmp

now_ms() {
  adjtimex | awk '/tv_sec/ { s = $2 } /tv_usec/ { u = $2 } END { printf "%.0f\n", s * 1000 + u / 1000 }'
}

echo "BEXMOND-VM init uptime_s=$(cut -d' ' -f1 /proc/uptime)"
passed=0
failed=0
while IFS='|' read -r name seconds command; do
  echo "BEXMOND-STEP-BEGIN $name"
  start=$(now_ms)
  (cd /work && timeout "$seconds" sh -c "$command") </dev/null 2>&1
  status=$?
  end=$(now_ms)
  echo ""
  echo "BEXMOND-STEP $name status=$status ms=$((end - start))"
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done </vm/steps
if [ "$failed" -ne 0 ]; then
  echo "BEXMOND-VM kernel messages:"
  dmesg | tail -n 60
fi
echo "BEXMOND-SUMMARY passed=$passed failed=$failed uptime_s=$(cut -d' ' -f1 /proc/uptime)"
sync
poweroff -f
