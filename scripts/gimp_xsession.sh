# Sourced by scripts and tests that drive GIMP's window: a private Xvfb
# display and a GIMP with a private configuration that holds our plug-in
# ($KL_GIMP_PLUGIN, the built korvane-mosvel4) and runs a Script-Fu server
# on 127.0.0.1, so Script-Fu commands arrive while the window is up.
#
#   gimp_start      starts both (needs $work, a scratch folder); sets DISPLAY
#   sf COMMAND      runs one Script-Fu command, prints its answer; fails on error
#   gimp_stop       ends GIMP (with its plug-ins) and Xvfb; call it on exit
gimp_pid=
xvfb_pid=
sf_port=

sf() {
    local cmd=$1 n err hi lo
    exec 3<>"/dev/tcp/127.0.0.1/$sf_port" || return 1
    n=$(LC_ALL=C; echo ${#cmd})
    { printf "G\\x$(printf %02x $((n >> 8)))\\x$(printf %02x $((n & 255)))"; printf %s "$cmd"; } >&3
    read -r _ err hi lo < <(head -c 4 <&3 | od -An -tu1)
    head -c $((hi * 256 + lo)) <&3
    echo
    exec 3<&- 3>&-
    [[ $err == 0 ]]
}

gimp_start() {
    export HOME=$work/home GIMP2_DIRECTORY=$work/gimp XDG_CACHE_HOME=$work/cache \
        XDG_DATA_HOME=$work/data
    mkdir -p "$HOME" "$GIMP2_DIRECTORY/plug-ins"
    ln -s "$(dirname "$KL_GIMP_PLUGIN")" "$GIMP2_DIRECTORY/plug-ins/korvane-mosvel4"

    local display=99
    while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

    # A port nobody listens on.
    sf_port=$((20000 + RANDOM % 20000))
    while (exec 3<>"/dev/tcp/127.0.0.1/$sf_port") 2>/dev/null; do sf_port=$((sf_port + 1)); done
    # A session of its own, so that gimp_stop ends its plug-ins too.
    setsid gimp --no-splash -b \
        "(plug-in-script-fu-server RUN-NONINTERACTIVE \"127.0.0.1\" $sf_port \"\")" \
        >"$work/gimp.log" 2>&1 &
    gimp_pid=$!
    for _ in $(seq 240); do
        sf '(gimp-version)' >/dev/null 2>&1 && return 0
        kill -0 "$gimp_pid" 2>/dev/null || break
        sleep 0.5
    done
    echo "GIMP did not come up:" >&2
    cat "$work/gimp.log" >&2
    return 1
}

gimp_stop() {
    if [[ -n $gimp_pid ]]; then
        kill -- "-$gimp_pid" 2>/dev/null || true
        wait "$gimp_pid" 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    gimp_pid= xvfb_pid=
}
