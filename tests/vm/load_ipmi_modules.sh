#!/bin/sh
# load-ipmi-modules: the kernel's IPMI driver, in dependency order; ipmi_si finds the KCS
# interface through the firmware tables QEMU writes. Waits (bounded) for /dev/ipmi0.
for m in ipmi_msghandler ipmi_si ipmi_devintf; do
  insmod "/vm/modules/$m.ko" || exit 1
done
i=0
while [ ! -c /dev/ipmi0 ]; do
  i=$((i + 1))
  [ "$i" -gt 100 ] && { echo "no /dev/ipmi0"; dmesg | grep -i ipmi; exit 1; }
  sleep 0.1
done
dmesg | grep -i ipmi
