#!/usr/bin/env bash
# Runs COMMAND inside a small virtual machine where a USB scanner is real to
# the kernel: Debian 12's own kernel under QEMU, with dummy_hcd (a virtual USB
# host and device controller pair), gadgetfs at /dev/gadget, uvcvideo and
# systemd-udevd, and optionally the emulated scanner already plugged in.
#
#   scripts/usb-vm.sh [OPTIONS] [--] COMMAND [ARG...]
#
# The guest sees this machine's whole file system read-only (over virtio-9p,
# under a tmpfs overlay: writes vanish when it powers off), fresh tmpfs on
# /run and /dev/shm, and the scratch directory read-write at /scratch.
# COMMAND runs as root in the current directory, with HOME=/tmp/home and the
# QT_*, QUILLET_*, GTEST_*, *SAN_OPTIONS, LANG and LC_* variables of this
# shell. Its output is shown as it runs; the runner exits with its status and
# prints the guest's console when it fails.
#
# Options:
#   --scanner "PROGRAM [ARG...]"  start the emulated scanner before COMMAND and
#                                 wait for its video node (split on blanks)
#   --scratch DIR                 the read-write share (kept); default: a new
#                                 temporary directory, removed afterwards
#   --env NAME=VALUE              one more variable for COMMAND (repeatable)
#   --memory MB                   guest memory (default 1536)
#   --timeout SECONDS             power the machine off after this (default 900)
#   --console                     print the guest's console even on success
#
# The kernel package is fetched once with apt-get into the cache directory
# ($QUILLET_VM_CACHE, default ~/.cache/quillet/usb-vm). QEMU runs with TCG
# (nested KVM is not reliable on the machines we run on), one guest CPU, at
# real-time priority with its memory locked: dummy_hcd completes a control
# request's data stage without waiting for the gadget side, and when the
# emulator is starved a SET_CUR's data is lost. QEMU's CPU thread runs one
# real-time level below its other threads: a busy guest never lets the CPU
# thread block, and an I/O thread (the 9p shares) queued behind a CPU thread
# of the same level, this machine's or another machine's on the other core,
# got no turn: the guest's programs then stood still for up to a minute.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${QUILLET_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillet/usb-vm}
scanner=""
scratch=""
keep_scratch=0
memory=1536
timeout_seconds=900
show_console=0
extra_env=()

die() {
    echo "usb-vm: $*" >&2
    exit 125
}
usage() {
    sed -n '/^#   scripts/,/^# The kernel/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' | head -n -1 >&2
    exit 125
}

while (($#)); do
    case "$1" in
        --scanner) scanner=${2?}; shift 2 ;;
        --scanner=*) scanner=${1#*=}; shift ;;
        --scratch) scratch=${2?}; keep_scratch=1; shift 2 ;;
        --scratch=*) scratch=${1#*=}; keep_scratch=1; shift ;;
        --env) extra_env+=("${2?}"); shift 2 ;;
        --env=*) extra_env+=("${1#*=}"); shift ;;
        --memory) memory=${2?}; shift 2 ;;
        --memory=*) memory=${1#*=}; shift ;;
        --timeout) timeout_seconds=${2?}; shift 2 ;;
        --timeout=*) timeout_seconds=${1#*=}; shift ;;
        --console) show_console=1; shift ;;
        -h | --help) usage ;;
        --) shift; break ;;
        -*) die "unknown option $1 (see --help)" ;;
        *) break ;;
    esac
done
(($#)) || usage

# --- What the machine needs: a missing piece is an error, never a skip. ------
qemu=$(command -v qemu-system-x86_64) ||
    die "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs qemu-system-x86)"
[[ -x /bin/busybox ]] && file_type=$(od -An -c -N4 /bin/busybox | tr -d ' ') && [[ "$file_type" == '177ELF' ]] ||
    die "/bin/busybox is missing (scripts/install-deps.sh installs busybox-static)"
if ldd /bin/busybox > /dev/null 2>&1; then
    die "/bin/busybox is not statically linked (install busybox-static)"
fi
for tool in apt-get apt-cache dpkg-deb depmod flock; do
    command -v "$tool" > /dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[[ -x /lib/systemd/systemd-udevd ]] || die "systemd-udevd is missing (install udev)"
case "$PWD" in
    /run | /run/* | /dev/shm | /dev/shm/*)
        die "the guest mounts its own $PWD: run from a directory outside /run and /dev/shm" ;;
esac

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# --- The kernel: Debian's linux-image-amd64, resolved to its versioned package.
# Asking apt takes a second or two, so the answer is kept until the package
# lists change.
resolve_kernel_package() {
    local answer=$cache/resolved lists=/var/lib/apt/lists
    if [[ -s "$answer" && -d "$lists" && -z "$(find "$lists" -maxdepth 1 -newer "$answer" -print -quit)" ]]; then
        cat "$answer"
        return
    fi
    apt-cache depends linux-image-amd64 2> /dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }' > "$answer.part" || true
    if [[ -s "$answer.part" ]]; then
        mv "$answer.part" "$answer"
        cat "$answer"
    else
        rm -f "$answer.part"
    fi
}

# Prints the extracted tree of the kernel package, fetching it when needed.
prepare_kernel() {
    local package tree deb
    package=$(resolve_kernel_package)
    if [[ -z "$package" ]]; then
        "${sudo_cmd[@]}" apt-get update -qq > /dev/null 2>&1 || true
        package=$(resolve_kernel_package)
    fi
    if [[ -z "$package" ]]; then
        # No package lists to ask: a kernel fetched earlier will do.
        tree=$(find "$cache" -maxdepth 1 -name 'linux-image-*' -type d 2> /dev/null | sort -V | tail -1)
        [[ -n "$tree" && -e "$tree/.complete" ]] ||
            die "apt cannot resolve linux-image-amd64 and no kernel is cached in $cache"
        echo "$tree"
        return
    fi
    tree=$cache/$package
    if [[ ! -e "$tree/.complete" ]]; then
        echo "usb-vm: fetching $package into $cache" >&2
        rm -rf "$tree" "$cache"/download
        mkdir -p "$cache/download"
        if ! (cd "$cache/download" && apt-get download -q "$package" > /dev/null 2>&1); then
            "${sudo_cmd[@]}" apt-get update -qq > /dev/null 2>&1 || true
            (cd "$cache/download" && apt-get download -q "$package" > /dev/null 2>&1) ||
                die "apt-get download $package failed"
        fi
        deb=$(find "$cache/download" -name "${package}_*.deb" | head -1)
        [[ -n "$deb" ]] || die "apt-get download $package left no package file"
        mkdir -p "$tree"
        dpkg-deb -x "$deb" "$tree" || die "cannot extract $deb"
        local version
        version=$(basename "$(find "$tree/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -1)")
        [[ -n "$version" && -e "$tree/boot/vmlinuz-$version" ]] || die "$deb holds no kernel"
        # The package's postinst would run depmod; we need its modules.dep too.
        depmod -b "$tree" "$version" || die "depmod failed for $version"
        rm -rf "$cache/download"
        touch "$tree/.complete"
    fi
    extract_vmlinux "$tree"
    echo "$tree"
}

# Under TCG the guest takes seconds to unpack the xz-compressed image; QEMU
# boots the uncompressed ELF image directly through its PVH entry instead.
# Kept beside the package's image; without it the compressed one boots.
extract_vmlinux() {
    local tree=$1 image version offset
    image=$(find "$tree/boot" -name 'vmlinuz-*' | head -1)
    version=${image##*/vmlinuz-}
    [[ -n "$image" && ! -e "$tree/boot/vmlinux-$version" ]] || return 0
    command -v xz > /dev/null || return 0
    offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$image" | head -1 | cut -d: -f1)
    [[ -n "$offset" ]] || return 0
    # xz stops at the end of the stream and complains about what follows it.
    tail -c +$((offset + 1)) "$image" | xz -dc > "$tree/boot/vmlinux-$version.part" 2> /dev/null || true
    if [[ "$(head -c 4 "$tree/boot/vmlinux-$version.part" | od -An -c | tr -d ' ')" == '177ELF' ]]; then
        mv "$tree/boot/vmlinux-$version.part" "$tree/boot/vmlinux-$version"
    else
        rm -f "$tree/boot/vmlinux-$version.part"
    fi
}

# Prints the modules NAME... need, dependencies first, as paths under the
# kernel's module directory.
module_closure() {
    local modules_dir=$1
    shift
    local -A path_of=() deps_of=() done=()
    local line module path
    while IFS= read -r line; do
        path=${line%%:*}
        module=$(basename "$path")
        module=${module%%.ko*}
        module=${module//-/_}
        path_of[$module]=$path
        deps_of[$module]=${line#*:}
    done < "$modules_dir/modules.dep"
    local name dep order=()
    for name in "$@"; do
        [[ -n "${path_of[$name]:-}" ]] || die "module $name is not in the kernel package"
        # modules.dep lists the whole closure, the module to load first last.
        local -a deps
        read -ra deps <<< "${deps_of[$name]}"
        local i
        for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
            dep=${deps[i]}
            [[ -n "${done[$dep]:-}" ]] || { order+=("$dep"); done[$dep]=1; }
        done
        [[ -n "${done[${path_of[$name]}]:-}" ]] || { order+=("${path_of[$name]}"); done[${path_of[$name]}]=1; }
    done
    printf '%s\n' "${order[@]}"
}

# Prints the initramfs for the kernel tree, building it when the kernel or
# the first stage changed.
prepare_initramfs() {
    local tree=$1 version=$2
    local stamp initramfs
    stamp=$(cat "$script_dir/vm/initramfs-init" /bin/busybox | md5sum | cut -c1-12)
    initramfs=$tree/initramfs-$stamp.cpio
    if [[ ! -e "$initramfs" ]]; then
        local root
        root=$(mktemp -d "$cache/initramfs.XXXXXX")
        mkdir -p "$root"/{bin,dev,proc,sys,modules}
        cp /bin/busybox "$root/bin/busybox"
        cp "$script_dir/vm/initramfs-init" "$root/init"
        chmod 755 "$root/init"
        local modules_dir=$tree/lib/modules/$version path
        : > "$root/modules/order"
        while IFS= read -r path; do
            cp "$modules_dir/$path" "$root/modules/"
            basename "$path" >> "$root/modules/order"
        done < <(module_closure "$modules_dir" virtio_pci 9pnet_virtio 9p overlay)
        (cd "$root" && find . | busybox cpio -o -H newc 2> /dev/null) > "$initramfs.part"
        mv "$initramfs.part" "$initramfs"
        rm -rf "$root"
    fi
    echo "$initramfs"
}

mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9
kernel_tree=$(prepare_kernel)
kernel_version=$(basename "$(find "$kernel_tree/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -1)")
initramfs=$(prepare_initramfs "$kernel_tree" "$kernel_version")
kernel_image=$kernel_tree/boot/vmlinux-$kernel_version
[[ -e "$kernel_image" ]] || kernel_image=$kernel_tree/boot/vmlinuz-$kernel_version
flock -u 9
exec 9>&-

# --- The scratch share and the guest's configuration. -----------------------
if [[ -z "$scratch" ]]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/usb-vm.XXXXXX")
else
    mkdir -p "$scratch"
    scratch=$(cd "$scratch" && pwd)
fi
vm=$scratch/.vm
rm -rf "$vm"
mkdir -p "$vm"
cp "$script_dir/vm/guest-init.sh" "$vm/guest-init"
chmod 755 "$vm/guest-init"

scanner_words=()
[[ -z "$scanner" ]] || read -ra scanner_words <<< "$scanner"
{
    printf 'kernel_version=%q\n' "$kernel_version"
    printf 'kernel_tree=%q\n' "$kernel_tree"
    printf 'command_directory=%q\n' "$PWD"
    printf 'scanner_command=(%s)\n' "${scanner_words[*]@Q}"
    printf 'command=(%s)\n' "${*@Q}"
} > "$vm/config"
{
    printf 'export PATH=%q\n' "$PATH"
    while IFS='=' read -r name _; do
        [[ "$name" =~ ^(QT_|QUILLET_|GTEST_|[A-Z]*SAN_OPTIONS$|LANG$|LANGUAGE$|LC_) ]] || continue
        printf 'export %s=%q\n' "$name" "${!name}"
    done < <(env)
    for assignment in "${extra_env[@]}"; do
        [[ "$assignment" == *=* ]] || die "--env takes NAME=VALUE, not $assignment"
        printf 'export %s=%q\n' "${assignment%%=*}" "${assignment#*=}"
    done
} > "$vm/environment"
: > "$vm/output"

# --- The machine. -------------------------------------------------------------
priority=()
if chrt -r 2 true 2> /dev/null; then
    priority=(chrt -r 2)
else
    echo "usb-vm: warning: no real-time priority here; control transfers may be lost under load" >&2
fi
qemu_args=(
    -accel tcg -machine pc -bios qboot.rom -cpu max -smp 1 -m "$memory"
    -nodefaults -no-user-config -display none -monitor none -no-reboot
    -overcommit mem-lock=on
    -serial "file:$vm/console.log"
    -kernel "$kernel_image" -initrd "$initramfs"
    -name quillet-usb-vm,debug-threads=on
    -append "console=ttyS0 panic=-1 ${QUILLET_VM_KERNEL_ARGS:-quiet loglevel=4} mitigations=off tsc=reliable no_timer_check nosoftlockup"
    -fsdev "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap"
    -device virtio-9p-pci,fsdev=root,mount_tag=root
    -fsdev "local,id=scratch,path=$scratch,security_model=none,multidevs=remap"
    -device virtio-9p-pci,fsdev=scratch,mount_tag=scratch
)

started=$(date +%s.%N)
"${priority[@]}" timeout -k 5 "$timeout_seconds" "$qemu" "${qemu_args[@]}" 2> "$vm/qemu.log" &
qemu_pid=$!
trap 'kill "$qemu_pid" 2> /dev/null || true' EXIT INT TERM

# The CPU thread one level down (see the top); the threads QEMU starts later
# (9p workers) inherit the level of the thread that starts them.
lower_cpu_thread() {
    local deadline=$((SECONDS + 30)) pid task
    while ((SECONDS < deadline)); do
        for pid in $(pgrep -P "$qemu_pid" 2> /dev/null); do
            for task in /proc/"$pid"/task/*; do
                if [[ $(cat "$task/comm" 2> /dev/null) == */TCG ]]; then
                    chrt -r -p 1 "${task##*/}" > /dev/null && return 0
                fi
            done
        done
        sleep 0.1
    done
    echo "usb-vm: warning: QEMU's CPU thread not found; it keeps the level of its I/O threads" >&2
}
((${#priority[@]})) && lower_cpu_thread
tail -n +1 -f --pid="$qemu_pid" "$vm/output" &
tail_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
wait "$tail_pid" 2> /dev/null || true
trap - EXIT INT TERM
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

status=""
[[ -s "$vm/status" ]] && status=$(cat "$vm/status")
boot_time=$(sed -n 's/^usb-vm: \[\([0-9.]*\)\] running: .*/\1/p' "$vm/console.log" | head -1)

if [[ -z "$status" || "$status" != 0 || $show_console -eq 1 ]]; then
    echo "----- guest console -----" >&2
    cat "$vm/console.log" >&2
    [[ -s "$vm/qemu.log" ]] && { echo "----- qemu -----" >&2; cat "$vm/qemu.log" >&2; }
    [[ -s "$vm/scanner.log" ]] && { echo "----- emulated scanner -----" >&2; tail -50 "$vm/scanner.log" >&2; }
    echo "-------------------------" >&2
fi
echo "usb-vm: command started ${boot_time:-?} s after boot; machine ran ${elapsed} s" >&2

if [[ -z "$status" ]]; then
    ((keep_scratch)) || rm -rf "$scratch"
    if ((qemu_status == 124)); then
        die "the machine was stopped after ${timeout_seconds} s"
    fi
    die "the machine ended without the command's status (qemu exit $qemu_status)"
fi
((keep_scratch)) || rm -rf "$scratch"
exit "$status"
