#!/bin/bash
# Screenshots of the station's windows under Xvfb: the main window in normal and simple
# mode with a sample card read from the reader simulator, the settings dialog, the port
# dialog, the about box, and a backup's file dialog and question.
# Usage: tests/screenshots/take.sh OUTDIR [BUILDDIR]   (BUILDDIR defaults to ./build)
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 OUTDIR [BUILDDIR]" >&2
    exit 2
fi
out=$(realpath -m "$1")
build=$(realpath "${2:-build}")
tools=$build/tools
for f in "$tools/zvid-screenshot" "$tools/zvid-reader-sim" "$build/app/libsdtapi.so" "$build/app/zvid.mdb"; do
    [ -e "$f" ] || { echo "$0: $f is missing; build zvid, zvid-screenshot and zvid-reader-sim first" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d)
sim_pid='' xvfb_pid=''
cleanup() {
    [ -n "$sim_pid" ] && { echo quit >&3 || true; wait "$sim_pid" 2>/dev/null || true; }
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

# An application folder whose reader sits on serial port 1 (the baud-rate button shows).
app=$work/app
mkdir -p "$app"
for f in libsdtapi.so libWltRS.so zvid.mdb bkPic.jpg logoPic.bmp; do
    [ -e "$build/app/$f" ] && cp "$build/app/$f" "$app/"
done
{
    for p in $(seq 1001 1016) $(seq 2 16) 21 22 23 24; do echo "$p=$work/absent$p"; done
    echo "1=$work/reader"
} > "$app/sdtapi.ports"

"$tools/zvid-reader-sim" --make-cards "$work/cards" 3 > /dev/null
card=$(ls "$work/cards"/001-*.id2 | head -n 1)

mkfifo "$work/sim.in"
"$tools/zvid-reader-sim" --link "$work/reader" --cards "$work/cards" < "$work/sim.in" > "$work/sim.out" &
sim_pid=$!
exec 3> "$work/sim.in"
for _ in $(seq 1 100); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$work/sim.out" || { echo "$0: the reader simulator did not start" >&2; exit 1; }
addr=${card%.id2}.addr
if [ -e "$addr" ]; then echo "place $card $(cat "$addr")" >&3; else echo "place $card" >&3; fi
printf '[NewAddr]\r\nbReadNewAddr=1\r\n' > "$app/FillInfo.ini"

. "$(dirname "$0")/../desktop/xvfb.sh"
start_xvfb "$work" >&2 || exit 1
# A window manager, when installed, draws the window frames.
wm_pid=''
if command -v openbox > /dev/null; then
    openbox --sm-disable > "$work/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
fi
status=0
QT_QPA_PLATFORM=xcb "$tools/zvid-screenshot" "$out" "$app" || status=$?
[ -n "$wm_pid" ] && { kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; }
for f in main-normal main-simple settings port about file-dialog backup-question; do
    [ -s "$out/$f.png" ] || { echo "$0: $out/$f.png was not written" >&2; status=1; }
done
exit $status
