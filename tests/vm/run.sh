#!/usr/bin/env bash
# bexmond under the real Linux IPMI driver: boots Debian's kernel in QEMU (software emulation)
# with a KCS system interface whose BMC is the virtual BMC on this host (ipmi-bmc-extern), runs
# the steps of tests/vm/steps inside the machine through /dev/ipmi0, and checks on the host what
# the console and the virtual BMC show. The BMC's USB disk is a FAT image behind an xHCI
# controller, plugged in and pulled by the virtual BMC through QEMU's QMP socket as the update
# attaches and detaches it. QEMU and the virtual BMC are stopped on every way out.
#
# Usage: bash tests/vm/run.sh [BUILD_DIR]        (default: build; configured and built if needed)
# Needs: qemu-system-x86 busybox-static cpio ipmitool dosfstools mtools, and apt (to fetch the
# kernel package).
# Without them it skips, unless CI is set: then it fails.
# BEXMOND_VM_TIMEOUT: seconds the machine may run (default 240).
# BEXMOND_VM_STEPS: another step list in the form of tests/vm/steps (default: that file).
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
here=$src/tests/vm
build=${1:-$src/build}
limit_s=${BEXMOND_VM_TIMEOUT:-240}
steps_file=${BEXMOND_VM_STEPS:-$here/steps}
# The kernel modules the machine loads, under lib/modules/VERSION/kernel/ (load order within each
# group): the IPMI driver, then USB, SCSI disks, usb-storage and FAT for the BMC's USB disk.
ipmi_modules=(drivers/char/ipmi/ipmi_msghandler drivers/char/ipmi/ipmi_si drivers/char/ipmi/ipmi_devintf)
usb_modules=(drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/host/xhci-hcd
             drivers/usb/host/xhci-pci drivers/scsi/scsi_common drivers/scsi/scsi_mod
             crypto/crct10dif_common crypto/crct10dif_generic lib/crc-t10dif lib/crc64
             lib/crc64-rocksoft block/t10-pi drivers/scsi/sd_mod drivers/usb/storage/usb-storage
             fs/fat/fat fs/fat/vfat fs/nls/nls_cp437 fs/nls/nls_ascii)
modules=("${ipmi_modules[@]}" "${usb_modules[@]}")
# The board the machine says it is, for code that tells platforms apart by the firmware tables.
smbios=(-smbios "type=1,manufacturer=bexmond-test,product=QPLAT-S1"
        -smbios "type=2,manufacturer=bexmond-test,product=QPLAT-S1")

say() { echo "vm: $*"; }
fail() { say "FAIL: $*" >&2; exit 1; }
skip_or_fail() {
  [ -n "${CI+set}" ] && fail "$1"
  say "SKIPPED: $1"
  exit 0
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# --- what the host needs -------------------------------------------------------------------
missing=()
PATH=$PATH:/usr/sbin:/sbin
for tool in qemu-system-x86_64 cpio gzip dpkg-deb apt-get ipmitool ldd objcopy mkfs.vfat mtype cc; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ "$(dpkg-query -W -f='${Status}' busybox-static 2>/dev/null)" = "install ok installed" ] || missing+=(busybox-static)
if [ ${#missing[@]} -gt 0 ]; then
  skip_or_fail "missing ${missing[*]} (apt-get install qemu-system-x86 busybox-static cpio ipmitool dosfstools mtools)"
fi

# --- the programs under test ---------------------------------------------------------------
# Configured every time: a folder configured before the test existed does not know its target.
cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bexmond imbapi ipmi_link_rate bmcsim bexmond_mkimage >/dev/null ||
  fail "cannot build the programs in $build"
build=$(cd "$build" && pwd)
work=$build/vm-test
run=$work/run
rm -rf "$run"
mkdir -p "$run/images" "$run/state"

# --- the kernel: Debian's current one, only vmlinuz and the modules above taken out -----------
kernel_dir() {
  local pkg ver dir tmp f m
  pkg=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
        sed -n 's/^Depends: *\(linux-image-[^ ,]*\).*/\1/p' | head -n 1) || true
  if [ -z "$pkg" ]; then
    # No package lists (apt-get update not run): the newest kernel taken before will do.
    dir=$(ls -d "$work"/kernel/*/ 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$dir" ] || fail "apt-cache does not know linux-image-amd64: run apt-get update"
    echo "${dir%/}"
    return
  fi
  ver=${pkg#linux-image-}
  dir=$work/kernel/$ver
  # Taken again when a kernel taken before lacks a module added since.
  local have=yes path patterns=()
  [ -f "$dir/vmlinuz" ] || have=""
  for path in "${modules[@]}"; do
    [ -f "$dir/${path##*/}.ko" ] || have=""
    patterns+=("*/kernel/$path.ko*")
  done
  if [ -z "$have" ]; then
    tmp=$(mktemp -d "$work/kernel-download.XXXXXX")
    (cd "$tmp" && timeout 300 apt-get download -qq -o APT::Sandbox::User=root "$pkg") >&2 ||
      { rm -rf "$tmp"; fail "cannot download $pkg"; }
    mkdir -p "$tmp/x"
    dpkg-deb --fsys-tarfile "$tmp"/*.deb |
      tar -x -C "$tmp/x" --wildcards "*/vmlinuz-$ver" "${patterns[@]}"
    mkdir -p "$tmp/k"
    cp "$(find "$tmp/x" -name "vmlinuz-$ver" | head -n 1)" "$tmp/k/vmlinuz"
    for path in "${modules[@]}"; do
      m=${path##*/}
      f=$(find "$tmp/x" -path "*/kernel/$path.ko*" | head -n 1)
      [ -n "$f" ] || { rm -rf "$tmp"; fail "$pkg has no $m module"; }
      case $f in
        *.xz) xz -dc "$f" >"$tmp/k/$m.ko" ;;
        *.zst) zstd -qdc "$f" >"$tmp/k/$m.ko" ;;
        *) cp "$f" "$tmp/k/$m.ko" ;;
      esac
    done
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    mv "$tmp/k" "$dir"
    rm -rf "$tmp"
  fi
  echo "$dir"
}
t_prepare=$(now_ms)
kernel=$(kernel_dir)
say "kernel $(basename "$kernel")"

# --- the steps: data from tests/vm/steps ---------------------------------------------------
names=() ; declare -A seconds checks commands
later=()
while read -r state name secs chk cmd; do
  case $state in
    ''|'#'*) continue ;;
    on) names+=("$name"); seconds[$name]=$secs; checks[$name]=$chk; commands[$name]=$cmd ;;
    later) later+=("$name") ;;
    *) fail "$steps_file: unknown state '$state' for step '$name'" ;;
  esac
done <"$steps_file"
[ ${#names[@]} -gt 0 ] || fail "$steps_file has no step that is on"

# --- images: built from their descriptions -------------------------------------------------
description() {
  case $1 in
    bmc_sample) echo "$src/samples/bmc_sample.txt" ;;
    *) echo "$here/$1.txt" ;;
  esac
}
for image in bmc_sample bmc_newer bmc_nextgen hsc; do
  "$build/tools/image_builder/bexmond_mkimage" "$(description "$image")" \
    --hex "$run/images/$image.hex" --bin "$run/images/$image.bin" >/dev/null
done
# The version of an area (boot, op) as the inventory shows it: two hex digits each.
area_version() {
  local kind=$1 area=$2 line major minor
  [ "$area" = op ] && area=opcode
  line=$(grep -E "^$area " "$(description "$kind")") || return 1
  major=$(sed -n 's/.* major=\(0x[0-9A-Fa-f]*\).*/\1/p' <<<"$line")
  minor=$(sed -n 's/.* minor=\(0x[0-9A-Fa-f]*\).*/\1/p' <<<"$line")
  printf '%02X.%02X\n' "$major" "$minor"
}

# --- the initramfs -------------------------------------------------------------------------
root=$run/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,opt/bexmond,usr/bin,vm/bin,vm/modules,images}
cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
cp "$here/guest_init.sh" "$root/init"
cp "$here/load_ipmi_modules.sh" "$root/vm/bin/load-ipmi-modules"
cp "$here/load_usb_modules.sh" "$root/vm/bin/load-usb-modules"
chmod +x "$root/init" "$root/vm/bin/load-ipmi-modules" "$root/vm/bin/load-usb-modules"
for path in "${modules[@]}"; do cp "$kernel/${path##*/}.ko" "$root/vm/modules/"; done
for f in bexmond libimbapi.so ipmi_link_rate; do
  objcopy --strip-debug "$build/$f" "$root/opt/bexmond/$f"
done
# The minimal loop of ioctls the update's exchanges are compared with: static, no library.
cc -O2 -static -o "$root/vm/bin/ipmi_replay" "$here/ipmi_replay.c" || fail "cannot build ipmi_replay"
cp "$(command -v ipmitool)" "$root/usr/bin/ipmitool"
ln -s /usr/bin/ipmitool "$root/bin/ipmitool"
# The shared libraries each program needs, at the paths the loader looks for them.
for f in "$build/bexmond" "$build/libimbapi.so" "$build/ipmi_link_rate" "$(command -v ipmitool)"; do
  ldd "$f" | grep -oE '/[^ ]+' | grep -v "^$build/" || true
done | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp "$run/images/bmc_newer.hex" "$run/images/bmc_newer.bin" "$run/images/bmc_nextgen.hex" \
   "$src/samples/bmc_sample.hex" "$root/images/"
for name in "${names[@]}"; do
  echo "$name|${seconds[$name]}|${commands[$name]}"
done >"$root/vm/steps"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$run/initrd.gz"
say "initramfs $(( $(stat -c %s "$run/initrd.gz") / 1024 )) KiB, prepared in $(( $(now_ms) - t_prepare )) ms"

# --- the BMC's USB disk: the FAT volume with the serial the host looks for, empty ------------
usb_disk=$run/usb-disk.img
qmp=$run/qmp.sock
truncate -s 16M "$usb_disk"
mkfs.vfat -i 23FCF676 "$usb_disk" >/dev/null || fail "cannot make the FAT disk image"
[ ${#qmp} -lt 108 ] || fail "the QMP socket path is too long for a Unix socket: $qmp"

# --- the virtual BMC and the machine, stopped on every way out -----------------------------
sim_pid=""
qemu_pid=""
stop_all() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The virtual BMC connects to QEMU's QMP socket only when the update attaches the disk.
"$build/tools/bmcsim/bmcsim" --port 0 --state "$run/state" --transcript "$run/transcript.txt" \
  --usb-disk "$usb_disk" --qmp "$qmp" 20="$src/samples/bmc_sample.hex" C0="$run/images/hsc.bin" >"$run/bmcsim.out" 2>"$run/bmcsim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^bmcsim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$run/bmcsim.out")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the virtual BMC did not start: $(cat "$run/bmcsim.err")"
say "virtual BMC on 127.0.0.1:$port"

t_qemu=$(now_ms)
timeout --kill-after=5 "$limit_s" qemu-system-x86_64 \
  -nodefaults -no-user-config -machine pc -accel tcg -cpu max -m 256 -smp 1 \
  -display none -monitor none -serial "file:$run/console.log" -no-reboot \
  -kernel "$kernel/vmlinuz" -initrd "$run/initrd.gz" -append "console=ttyS0 panic=-1 quiet" \
  -chardev "socket,id=ipmichr0,host=127.0.0.1,port=$port,reconnect=1" \
  -device ipmi-bmc-extern,id=bmc0,chardev=ipmichr0 -device isa-ipmi-kcs,bmc=bmc0 \
  -qmp "unix:$qmp,server=on,wait=off" \
  -device qemu-xhci,id=xhci -drive "if=none,id=stick,file=$usb_disk,format=raw" \
  "${smbios[@]}" </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
# A later step may change the flash again: the flash a step's check names is copied as soon as
# the step's marker line appears (the virtual BMC saves it before it answers).
flash_copies=()
for name in "${names[@]}"; do
  IFS=, read -ra list <<<"${checks[$name]}"
  for c in "${list[@]}"; do
    case $c in flash=*) c=${c#flash=}; flash_copies+=("$name:${c%%:*}") ;; esac
  done
done
mkdir -p "$run/flash"
t_init=""
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ -z "$t_init" ] && grep -q "BEXMOND-VM init" "$run/console.log" 2>/dev/null; then t_init=$(now_ms); fi
  for copy in "${flash_copies[@]}"; do
    name=${copy%%:*} addr=${copy#*:}
    [ -e "$run/flash/$name.${addr^^}" ] && continue
    grep -q "BEXMOND-STEP $name status=" "$run/console.log" 2>/dev/null &&
      cp "$run/state/${addr^^}.flash" "$run/flash/$name.${addr^^}" 2>/dev/null
  done
  sleep 0.05
done
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
t_end=$(now_ms)

# The console without carriage returns and terminal escapes.
console=$run/console.txt
sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$run/console.log" >"$console"
echo "----- machine console (from init) -----"
sed -n '/BEXMOND-VM init/,$p' "$console"
echo "----- end of console -----"
[ "$qemu_status" -eq 0 ] || say "QEMU ended with status $qemu_status$([ "$qemu_status" -eq 124 ] && echo " (time limit ${limit_s}s)"): $(tail -n 5 "$run/qemu.log")"

# --- host side: the same commands through the socket link, then the virtual BMC stops -------
declare -A host_ms host_out
for name in "${names[@]}"; do
  case ",${checks[$name]}," in *,rate,*) ;; *) continue ;; esac
  mkdir -p "$run/host/$name"
  t0=$(now_ms)
  host_out[$name]=$(cd "$run/host/$name" && BEXMOND_IPMI="vm:127.0.0.1:$port" PATH="$build:$PATH" \
                    timeout "${seconds[$name]}" sh -c "${commands[$name]}" 2>&1) || host_out[$name]+=$'\n(failed)'
  host_ms[$name]=$(( $(now_ms) - t0 ))
done
stop_all

# --- checks --------------------------------------------------------------------------------
step_output() {  # the lines a step printed in the machine
  awk -v b="BEXMOND-STEP-BEGIN $1" -v e="BEXMOND-STEP $1 status=" \
    'index($0, e) { exit } on { print } index($0, b) { on = 1 }' "$console"
}
marker() { grep -oE "BEXMOND-STEP $1 status=[0-9]+ ms=[0-9]+" "$console" | tail -n 1 || true; }
field() { sed -n "s/^$1 *: *\(.*\)$/\1/p" | head -n 1 | sed 's/ *$//'; }
problems=()
problem() { problems+=("$1: $2"); }

check_versions() {  # versions=IMAGE:AREAS
  local name=$1 image=${2%%:*} areas=${2#*:} out area label want
  out=$(step_output "$name")
  for area in ${areas//+/ }; do
    case $area in boot) label="Boot Block" ;; op) label="Op Code" ;; *) problem "$name" "unknown area $area"; continue ;; esac
    want=$(area_version "$image" "$area" || true)
    [ -n "$want" ] || { problem "$name" "no $area area in $image"; continue; }
    grep -qF "$label "$'\t'"$want" <<<"$out" || problem "$name" "the screen does not show $label $want"
  done
}

check_agree() {  # agree=STEP: ipmitool's mc info against bexmond's inventory in STEP
  local name=$1 inv out op boot dev_id fw aux rev want_fw want_aux answered
  inv=$(step_output "$2")
  out=$(step_output "$name")
  op=$(grep -oE "Op Code "$'\t'"[0-9A-F]{2}\.[0-9A-F]{2}" <<<"$inv" | tail -n 1 | cut -f2 || true)
  boot=$(grep -oE "Boot Block "$'\t'"[0-9A-F]{2}\.[0-9A-F]{2}" <<<"$inv" | tail -n 1 | cut -f2 || true)
  dev_id=$(field "Device ID" <<<"$out")
  fw=$(field "Firmware Revision" <<<"$out")
  aux=$(awk '/Aux Firmware Rev Info/ { on = 1; next } on && /^ *0x[0-9a-fA-F]+ *$/ { printf "%s ", $1; next } on { exit }' <<<"$out")
  if [ -z "$op" ] || [ -z "$boot" ] || [ -z "$dev_id" ] || [ -z "$fw" ]; then
    problem "$name" "cannot read the versions (bexmond op '$op' boot '$boot', ipmitool device '$dev_id' firmware '$fw')"
    return
  fi
  want_fw="$((16#${op%%.*})).${op#*.}"
  [ "${fw^^}" = "${want_fw^^}" ] || problem "$name" "ipmitool Firmware Revision $fw, bexmond Op Code $op"
  want_aux=$(printf '0x%02x 0x%02x ' "$((16#${boot%%.*}))" "$((16#${boot#*.}))")
  [ "${aux:0:10}" = "$want_aux" ] || problem "$name" "ipmitool auxiliary bytes '$aux', bexmond Boot Block $boot"
  # The device id bexmond was answered: every Get Device ID answer of the BMC in the transcript.
  answered=$(sed -n 's/.* addr=20 netfn=06 cmd=01 req=\[\] rsp=\[00 \([0-9A-F][0-9A-F]\) .*/\1/p' "$run/transcript.txt" | sort -u | tr '\n' ' ')
  answered=${answered% }
  [ "$answered" = "$(printf '%02X' "$dev_id")" ] ||
    problem "$name" "ipmitool Device ID $dev_id, the BMC answered device ids '$answered'"
  agreement[$name]="bexmond $2: Boot Block $boot, Op Code $op | ipmitool: Device ID $dev_id, Firmware Revision $fw, Aux ${aux% }"
}

check_interrupts() {  # the count of the line the IPMI driver holds, on one CPU
  local count
  count=$(step_output "$1" | awk '/ipmi/ { print $2; exit }')
  [[ ${count:-0} -gt 0 ]] || problem "$1" "the IPMI interrupt never fired: the driver polled"
}

check_flash() {  # flash=ADDR:IMAGE, as copied when the step ended
  local name=$1 addr=${2%%:*} image=$run/images/${2#*:}.bin flash
  flash=$run/flash/$name.${addr^^}
  [ -f "$flash" ] || { problem "$name" "the flash at ${addr^^}h was not copied when the step ended"; return; }
  # The flash is the image padded to whole 64 KiB segments.
  cmp -s -n "$(stat -c %s "$image")" "$flash" "$image" ||
    problem "$name" "the flash at ${addr^^}h does not hold ${2#*:}"
}

check_usbfile() {  # usbfile=IMAGE: the update went through the BMC's USB disk
  local name=$1 image=$run/images/$2.bin out
  out=$(step_output "$name")
  grep -qF "Using USB Interface..." <<<"$out" || problem "$name" "the screen does not show the USB disk route"
  ! grep -qF "Using KCS Interface..." <<<"$out" || problem "$name" "the image went over KCS"
  if ! MTOOLS_SKIP_CHECK=1 mtype -i "$usb_disk" ::bmc.bin >"$run/usb-bmc.bin" 2>"$run/usb-bmc.err"; then
    problem "$name" "no bmc.bin on the USB disk: $(cat "$run/usb-bmc.err")"
  elif ! cmp -s "$run/usb-bmc.bin" "$image"; then
    problem "$name" "bmc.bin on the USB disk ($(stat -c %s "$run/usb-bmc.bin") bytes) is not $2"
  fi
  grep -q "plug" "$run/bmcsim.err" && problem "$name" "the virtual BMC: $(grep plug "$run/bmcsim.err" | head -n 1)"
  return 0
}

declare -A agreement vm_ms
passed=0
failed=0
for name in "${names[@]}"; do
  before=${#problems[@]}
  m=$(marker "$name")
  if [ -z "$m" ]; then
    problem "$name" "no marker line"
  else
    vm_ms[$name]=${m##*ms=}
    [[ $m == *" status=0 "* ]] || problem "$name" "ended with ${m#* status=}"
  fi
  IFS=, read -ra list <<<"${checks[$name]}"
  for c in "${list[@]}"; do
    case $c in
      -|rate|replay=*) ;;
      versions=*) check_versions "$name" "${c#versions=}" ;;
      agree=*) check_agree "$name" "${c#agree=}" ;;
      flash=*) check_flash "$name" "${c#flash=}" ;;
      interrupts) check_interrupts "$name" ;;
      usbfile=*) check_usbfile "$name" "${c#usbfile=}" ;;
      *) problem "$name" "unknown check $c" ;;
    esac
  done
  if [ ${#problems[@]} -eq "$before" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
summary=$(grep -oE "BEXMOND-SUMMARY passed=[0-9]+ failed=[0-9]+" "$console" | tail -n 1 || true)
[ "$summary" = "BEXMOND-SUMMARY passed=${#names[@]} failed=0" ] || problem machine "summary '${summary:-none}', expected ${#names[@]} steps passed"
[ "$qemu_status" -eq 0 ] || problem machine "QEMU did not power off by itself (status $qemu_status)"

# --- figures -------------------------------------------------------------------------------
echo "----- figures -----"
uptime_init=$(grep -oE 'BEXMOND-VM init uptime_s=[0-9.]+' "$console" | head -n 1 | cut -d= -f2 || true)
say "QEMU start to init: $([ -n "$t_init" ] && echo "$((t_init - t_qemu)) ms" || echo "never") (kernel uptime at init ${uptime_init:-?} s); QEMU start to power-off: $((t_end - t_qemu)) ms"
for name in "${names[@]}"; do
  say "step $name: ${vm_ms[$name]:-?} ms in the machine${host_ms[$name]:+, ${host_ms[$name]} ms on the host through the socket link}"
done
# bexmond's own exchanges through /dev/ipmi0, where a step asked the driver library for them.
for name in "${names[@]}"; do
  stats=$(step_output "$name" | grep -oE "imbapi: exchanges=[0-9]+ exchange_ms=[0-9]+" | tail -n 1 || true)
  [ -n "$stats" ] || continue
  n=$(sed 's/.*exchanges=\([0-9]*\).*/\1/' <<<"$stats")
  ms=$(sed 's/.*exchange_ms=\([0-9]*\).*/\1/' <<<"$stats")
  say "step $name: wall ${vm_ms[$name]:-?} ms, $n exchanges through /dev/ipmi0 taking $ms ms ($(awk -v n="$n" -v ms="$ms" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }') per second, $(awk -v n="$n" -v ms="$ms" 'BEGIN { printf "%.2f", (n > 0 ? ms / n : 0) }') ms each)"
done
for name in "${names[@]}"; do
  [ -n "${host_out[$name]:-}" ] || continue
  step_output "$name" | grep -oE "addr=[0-9A-F]+ exchanges=[0-9]+ ms=[0-9]+ per_second=[0-9]+" | sed 's/^/vm: \/dev\/ipmi0   /' || true
  grep -oE "addr=[0-9A-F]+ exchanges=[0-9]+ ms=[0-9]+ per_second=[0-9]+|\(failed\)" <<<"${host_out[$name]}" | sed 's/^/vm: socket link /' || true
done
# The replay of a step's requests by the minimal loop, beside bexmond's own exchanges in that step.
for name in "${names[@]}"; do
  IFS=, read -ra list <<<"${checks[$name]}"
  for c in "${list[@]}"; do
    [[ $c == replay=* ]] || continue
    of=${c#replay=}
    loop=$(step_output "$name" | grep -oE "replay exchanges=[0-9]+ unanswered=[0-9]+ ms=[0-9]+ per_second=[0-9]+" | tail -n 1 || true)
    stats=$(step_output "$of" | grep -oE "imbapi: exchanges=[0-9]+ exchange_ms=[0-9]+" | tail -n 1 || true)
    if [ -z "$loop" ] || [ -z "$stats" ]; then
      problem "$name" "no figures for the replay of $of"
      continue
    fi
    ln=$(sed 's/.*replay exchanges=\([0-9]*\).*/\1/' <<<"$loop")
    lms=$(sed 's/.* ms=\([0-9]*\).*/\1/' <<<"$loop")
    bn=$(sed 's/.*exchanges=\([0-9]*\).*/\1/' <<<"$stats")
    bms=$(sed 's/.*exchange_ms=\([0-9]*\).*/\1/' <<<"$stats")
    [ "$ln" = "$bn" ] || problem "$name" "replayed $ln requests, $of made $bn"
    say "$of through /dev/ipmi0: bexmond $bn exchanges, $(awk -v n="$bn" -v ms="$bms" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }') per second in its exchanges, $(awk -v n="$bn" -v ms="${vm_ms[$of]:-0}" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }') per second of wall time; minimal C loop of the same requests $(awk -v n="$ln" -v ms="$lms" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }') per second ($lms ms); ratio $(awk -v b="$bms" -v l="$lms" 'BEGIN { printf "%.2f", (l > 0 ? b / l : 0) }') in exchanges, $(awk -v b="${vm_ms[$of]:-0}" -v l="$lms" 'BEGIN { printf "%.2f", (l > 0 ? b / l : 0) }') wall (goal at most 1.3)"
  done
done
for name in "${names[@]}"; do
  [ -n "${agreement[$name]:-}" ] && say "$name: ${agreement[$name]}"
done
[ ${#later[@]} -eq 0 ] || say "not enabled yet (state 'later' in tests/vm/steps): ${later[*]}"
for p in "${problems[@]}"; do say "problem: $p"; done
[ ${#problems[@]} -eq 0 ] || say "files kept in $run"
echo "vm: ${passed} passed, ${failed} failed"
[ ${#problems[@]} -eq 0 ]
