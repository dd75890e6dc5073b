#!/bin/sh
# Runs a command inside a private X display with a D-Bus session and the AT-SPI
# accessibility bus, then stops everything it started. Exit code 77: the needed
# programs are not installed (the test is skipped).
#
#   atspi-session.sh [--wm] COMMAND [ARGS...]
#
# --wm runs a window manager (openbox) on the display, as real desktops have one: windows
# get frames and decorations and the manager places them.
set -u

wm=
if [ "${1:-}" = "--wm" ]; then
    wm=openbox
    shift
fi

launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-launch dbus-send $wm ${wm:+xprop}; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x "$launcher" ] || { echo "skipped: $launcher is not installed"; exit 77; }

xvfb_pid=
wm_pid=
launcher_pid=
DBUS_SESSION_BUS_PID=
tmp=$(mktemp -d)

cleanup() {
    if [ -n "$launcher_pid" ]; then
        kill -TERM -- "-$launcher_pid" 2>/dev/null || kill -TERM "$launcher_pid" 2>/dev/null
        wait "$launcher_pid" 2>/dev/null
    fi
    [ -n "$wm_pid" ] && kill -TERM "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$DBUS_SESSION_BUS_PID" ] && kill -TERM "$DBUS_SESSION_BUS_PID" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$tmp" || exit 1

if [ -n "$wm" ]; then
    # Managing once it names itself on the root window. Once, on a busy machine, openbox could
    # not open the fresh display; it gets three tries.
    tries=0
    until [ -n "$wm_pid" ]; do
        tries=$((tries + 1))
        # Its own configuration only: none of the user's.
        HOME="$tmp" XDG_CONFIG_HOME="$tmp" openbox --sm-disable >"$tmp/wm.log" 2>&1 &
        wm_pid=$!
        i=0
        until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
            i=$((i + 1))
            if [ $i -gt 300 ] || ! kill -0 "$wm_pid" 2>/dev/null; then
                kill -TERM "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null
                wm_pid=
                if [ $tries -ge 3 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
                    echo "the window manager did not start:"; cat "$tmp/wm.log"; exit 1
                fi
                echo "the window manager did not start, trying again:"; cat "$tmp/wm.log"
                sleep 0.5
                break
            fi
            sleep 0.1
        done
    done
fi

eval "$(dbus-launch --sh-syntax)" || { echo "dbus-launch failed"; exit 1; }
[ -n "$DBUS_SESSION_BUS_PID" ] || { echo "dbus-launch gave no session bus"; exit 1; }

# Its own process group, so that the accessibility bus it starts stops with it.
setsid "$launcher" --launch-immediately >"$tmp/launcher.log" 2>&1 &
launcher_pid=$!
i=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$launcher_pid" 2>/dev/null; then
        echo "the accessibility bus did not start:"; cat "$tmp/launcher.log"; exit 1
    fi
    sleep 0.1
done

ZVID_ATSPI_SESSION=1 "$@"
