#!/bin/sh
# Runs a command inside a private X display with a D-Bus session and the AT-SPI
# accessibility bus, then stops everything it started. Exit code 77: the needed
# programs are not installed (the test is skipped).
#
#   atspi-session.sh COMMAND [ARGS...]
set -u

launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-launch dbus-send; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x "$launcher" ] || { echo "skipped: $launcher is not installed"; exit 77; }

xvfb_pid=
launcher_pid=
DBUS_SESSION_BUS_PID=
tmp=$(mktemp -d)

cleanup() {
    if [ -n "$launcher_pid" ]; then
        kill -TERM -- "-$launcher_pid" 2>/dev/null || kill -TERM "$launcher_pid" 2>/dev/null
        wait "$launcher_pid" 2>/dev/null
    fi
    [ -n "$DBUS_SESSION_BUS_PID" ] && kill -TERM "$DBUS_SESSION_BUS_PID" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free display number: Xvfb picks one and writes it to a pipe.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
i=0
while [ ! -s "$tmp/display" ]; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start:"; cat "$tmp/xvfb.log"; exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY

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
