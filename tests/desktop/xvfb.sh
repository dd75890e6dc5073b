# Sourced by the scripts that run programs on a private X display (sh and bash alike).
#
# start_xvfb DIR: starts Xvfb on a display of its own, with its log in DIR; sets xvfb_pid and
# exports DISPLAY. The number is drawn at random from 100-899 instead of Xvfb's own search from
# :0 upwards: displays started at once by tests running side by side (or by other checkouts on
# the machine) do not race for the same low number, and a number whose server is just stopping
# is not taken again at once. A number in use makes the server refuse it: another is drawn.
start_xvfb() {
    _xvfb_dir=$1
    _xvfb_tries=0
    while :; do
        _xvfb_tries=$((_xvfb_tries + 1))
        _xvfb_n=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 800 + 100 ))
        rm -f "$_xvfb_dir/display"
        Xvfb ":$_xvfb_n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
            3>"$_xvfb_dir/display" >"$_xvfb_dir/xvfb.log" 2>&1 &
        xvfb_pid=$!
        _xvfb_i=0
        while [ ! -s "$_xvfb_dir/display" ] && [ $_xvfb_i -lt 300 ] && kill -0 "$xvfb_pid" 2>/dev/null; do
            _xvfb_i=$((_xvfb_i + 1))
            sleep 0.1
        done
        if [ -s "$_xvfb_dir/display" ]; then
            DISPLAY=":$(head -n 1 "$_xvfb_dir/display")"
            export DISPLAY
            return 0
        fi
        kill -TERM "$xvfb_pid" 2>/dev/null || :
        wait "$xvfb_pid" 2>/dev/null || :
        xvfb_pid=
        if [ $_xvfb_tries -ge 5 ]; then
            echo "Xvfb did not start:"
            cat "$_xvfb_dir/xvfb.log"
            return 1
        fi
    done
}
