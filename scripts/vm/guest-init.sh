#!/bin/bash
# Second stage inside the USB test machine, run as its first process on the
# host's root (read-only, under a tmpfs overlay): mount what the guest writes
# to, load the USB gadget stack and uvcvideo, start udev and the emulated
# scanner, run the command and power off. scripts/usb-vm.sh writes the
# configuration beside this file in the scratch directory.
set -u
vm=/scratch/.vm
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

log() { echo "usb-vm: [$(cut -d' ' -f1 /proc/uptime)] $*"; }
power_off() {
    sync
    echo b > /proc/sysrq-trigger
    sleep 60
}
fail() {
    log "guest: $*"
    echo "$*" > "$vm/guest-error"
    power_off
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# /tmp and /var/tmp stay the host's under the overlay (the command may live
# there); /run is the guest's own, for udev.
mount -t tmpfs -o mode=0755 tmpfs /run
[[ -e /dev/fd ]] || ln -s /proc/self/fd /dev/fd
hostname usb-vm

# shellcheck source=/dev/null
source "$vm/config" || fail "no configuration in $vm/config"

# Modules come from the extracted Debian kernel, under the path the kernel's
# own modprobe calls (request_module, udev's modalias loading) look at.
modules=/lib/modules/$kernel_version
mkdir -p "$modules" && mount --bind -o ro "$kernel_tree/lib/modules/$kernel_version" "$modules" ||
    fail "cannot bind the kernel's modules from $kernel_tree"

# udev first, so that the devices the modules below create get their
# database entries and the udev monitors of the command see later events.
/lib/systemd/systemd-udevd --daemon --resolve-names=never ||
    fail "systemd-udevd did not start"
# gadgetfs serves one controller only (the first), so one emulated device
# is plugged at a time.
for module in dummy_hcd gadgetfs uvcvideo evdev; do
    modprobe "$module" || fail "cannot load $module"
done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget || fail "cannot mount gadgetfs on /dev/gadget"
udevadm trigger --action=add --subsystem-match=usb --subsystem-match=video4linux \
    --subsystem-match=input --subsystem-match=udc
udevadm settle --timeout=30 || log "udev did not settle"
log "modules loaded, udev running"

export HOME=/tmp/home XDG_RUNTIME_DIR=/run/user/0
mkdir -p "$HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

# The scanner's path and the command's may be relative to the caller's
# directory.
cd "$command_directory" 2> /dev/null || cd /

scanner_pid=
if ((${#scanner_command[@]})); then
    "${scanner_command[@]}" > "$vm/scanner.log" 2>&1 &
    scanner_pid=$!
    # The command expects a scanner: give it the video node before it starts.
    for ((i = 0; i < 300; i++)); do
        compgen -G '/dev/video*' > /dev/null && break
        kill -0 "$scanner_pid" 2> /dev/null || fail "the emulated scanner ended: $(tail -5 "$vm/scanner.log")"
        sleep 0.05
    done
    compgen -G '/dev/video*' > /dev/null || fail "no video node 15 s after starting the emulated scanner"
    udevadm settle --timeout=30 || log "udev did not settle"
    log "emulated scanner running (pid $scanner_pid)"
fi

# Everything the command asked to have in its environment.
# shellcheck source=/dev/null
source "$vm/environment"
log "running: ${command[*]}"
"${command[@]}" > "$vm/output" 2>&1 < /dev/null
status=$?
log "command ended with status $status"

if [[ -n "$scanner_pid" ]] && kill -0 "$scanner_pid" 2> /dev/null; then
    kill -TERM "$scanner_pid"
    for ((i = 0; i < 40; i++)); do kill -0 "$scanner_pid" 2> /dev/null || break; sleep 0.05; done
fi
echo "$status" > "$vm/status"
power_off
