#!/usr/bin/env bash
# Makes the README's screenshots under a private Xvfb display:
#   docs/screenshot-no-device.png  no scanner: the window waits for one
#   docs/screenshot-strip.png      virtual scanner, a few stills, one selected
#   docs/screenshot-german.png     virtual scanner, German texts
# Run it by hand on a machine with no film scanner plugged in. It installs the
# tools it needs when they are missing and builds Quillet (Release) if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# --- tools -------------------------------------------------------------------
# Not in install-deps.sh's own list: screenshots are made by hand.
scripts/install-deps.sh xvfb xauth xdotool imagemagick fonts-dejavu-core

# --- build -------------------------------------------------------------------
if [[ ! -x build/quillet ]]; then
    scripts/install-deps.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target quillet >/dev/null

if compgen -G '/dev/video*' >/dev/null; then
    echo "warning: video devices are present; the no-device screenshot needs a machine without a scanner" >&2
fi

# --- a private display and a clean environment --------------------------------
work=$(mktemp -d)
xvfb_pid=''
app_pid=''
cleanup() {
    if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; fi
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

display_number=''
for n in $(seq 91 130); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display_number=$n; break; fi
done
[[ -n "$display_number" ]] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done

mkdir -p "$work/runtime" "$work/pictures" "$work/xdg-dirs"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_DIRS="$work/xdg-dirs"
export QT_QPA_PLATFORM=xcb
unset QT_LOGGING_RULES WAYLAND_DISPLAY

# Writes a configuration choosing the language $2 into the config home $1,
# with a neutral pictures folder so the shots show nobody's home directory
# (Quillet creates the folder only when saving).
write_config() {
    mkdir -p "$1/Quillet"
    printf '[Config]\nUILanguage=%s\n' "$2" >"$1/Quillet/Quillet.conf"
    printf 'XDG_PICTURES_DIR="/home/you/Pictures"\n' >"$1/user-dirs.dirs"
}

# Starts Quillet with the given arguments and waits for its window; sets
# app_pid and window, and the window's size in width and height.
window='' width=0 height=0
start_quillet() {
    env "${app_env[@]}" "$root/build/quillet" "$@" >"$work/quillet.log" 2>&1 &
    app_pid=$!
    window=''
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Tessaly$' 2>/dev/null | head -n1 || true)
        [[ -n "$window" ]] && break
        kill -0 "$app_pid" 2>/dev/null || { cat "$work/quillet.log" >&2; exit 1; }
        sleep 0.1
    done
    [[ -n "$window" ]] || { echo "the Tessaly window did not appear" >&2; exit 1; }
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window")"
    width=$WIDTH height=$HEIGHT
}

stop_quillet() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=''
}

# Mean brightness (0..1) of a w x h region at x,y of the window.
region_mean() {
    import -window "$window" -crop "$3x$4+$1+$2" +repage -colorspace Gray -format '%[fx:mean]' info:
}

# Waits until region x,y,w,h of the window stops changing (the picture has
# been drawn and the live picture is running), at most $5 tenths of a second.
wait_settled() {
    local previous='' current
    for _ in $(seq "$5"); do
        sleep 0.3
        current=$(import -window "$window" -crop "$3x$4+$1+$2" +repage -format '%#' info:)
        [[ "$current" == "$previous" ]] && return 0
        previous=$current
    done
}

# Saves the window as a small PNG.
shoot() {
    import -window "$window" "$work/shot.png"
    convert "$work/shot.png" -strip -dither None -colors 256 -define png:compression-level=9 \
        -define png:exclude-chunks=date,time "PNG8:$root/docs/$1"
    echo "docs/$1: $(identify -format '%wx%h' "$root/docs/$1"), $(($(stat -c %s "$root/docs/$1") / 1024)) KB"
}

# Positions, in window pixels, from the window's layout in dialog units
# (751 x 464). The window opens at its template size, so the proportions hold.
at_x() { awk -v d="$1" -v w="$width" 'BEGIN { printf "%d", d * w / 751 + 0.5 }'; }
at_y() { awk -v d="$1" -v h="$height" 'BEGIN { printf "%d", d * h / 464 + 0.5 }'; }

click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

# --- 1: no scanner -----------------------------------------------------------
write_config "$work/config-en" 0x0409
app_env=(LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_CONFIG_HOME="$work/config-en")
start_quillet
wait_settled 0 0 "$width" "$height" 30
shoot screenshot-no-device.png
stop_quillet

# Clicks Scan $1 times, each time waiting until the still is in its slot.
scan_stills() {
    local slot_w slot_h slot_top last_left k slot_left empty now arrived
    slot_w=$(at_x 60) slot_h=$(at_y 42) slot_top=$(at_y 408)
    last_left=$(at_x $((12 + 60 * 11)))
    for k in $(seq 0 $(($1 - 1))); do
        slot_left=$(at_x $((12 + 60 * k)))
        # Slot k looks like the last slot until its still arrives.
        empty=$(region_mean "$last_left" "$slot_top" "$slot_w" "$slot_h")
        click "$(at_x 548)" "$(at_y 318)"
        arrived=''
        for _ in $(seq 100); do
            sleep 0.2
            now=$(region_mean "$slot_left" "$slot_top" "$slot_w" "$slot_h")
            if awk -v a="$now" -v b="$empty" 'BEGIN { exit !((a - b) ^ 2 > 0.0001) }'; then
                arrived=1
                break
            fi
        done
        [[ -n "$arrived" ]] || { echo "still $((k + 1)) did not arrive in the strip" >&2; exit 1; }
    done
}

# Waits for the live picture to be drawn, then takes the pointer off the
# controls so none shows its hover colour.
wait_live_picture() {
    wait_settled "$(at_x 7)" "$(at_y 7)" "$(at_x 482)" "$(at_y 299)" 10
}
park_pointer() {
    xdotool mousemove --window "$window" "$(at_x 250)" "$(at_y 150)"
    sleep 0.5
}

# --- 2: the strip -------------------------------------------------------------
start_quillet --virtual-scanner
wait_live_picture
scan_stills 4
# Select the second still; the view on the right shows it.
click "$(at_x $((12 + 60 + 30)))" "$(at_y 429)"
park_pointer
shoot screenshot-strip.png
stop_quillet

# --- 3: German ----------------------------------------------------------------
# The locale need not be installed: Quillet only reads the variables.
write_config "$work/config-de" 0x0407
app_env=(LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de XDG_CONFIG_HOME="$work/config-de")
start_quillet --virtual-scanner
wait_live_picture
scan_stills 2
park_pointer
shoot screenshot-german.png
stop_quillet
