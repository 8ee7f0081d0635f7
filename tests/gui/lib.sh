# Shared by demo.sh, screenshots.sh and bench_startup.sh: paths of the two
# build trees, Wine paths, and the handshake with gui_tool.

# winpath /unix/path -> Z:\unix\path (how Wine sees it)
winpath() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

# Checks that the programs this script needs were built.
need_file() {
    [ -e "$1" ] || { echo "missing $1: $2" >&2; exit 1; }
}

# capture READY SHOT: takes the screen rectangle that gui_tool wrote into READY.
capture() {
    local ready=$1 shot=$2 w h x y
    read -r w h x y < "$ready"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot"
}

# run_posed OUT.png READY GO gui_tool ARGS...: runs gui_tool in the
# background, captures the screen once it has written READY, then writes GO.
run_posed() {
    local shot=$1 unix_ready unix_go
    unix_ready=$(unix_of "$2")
    unix_go=$(unix_of "$3")
    shift 3
    rm -f "$unix_ready" "$unix_go"
    wine "$@" &
    local pid=$! waited=0
    while [ ! -s "$unix_ready" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ $waited -ge 600 ]; then
            echo "gui_tool did not get ready" >&2
            wait "$pid" || true
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    capture "$unix_ready" "$shot"
    touch "$unix_go"
    local status=0
    wait "$pid" || status=$?
    rm -f "$unix_ready" "$unix_go"
    return $status
}

# unix_of Z:\path -> /path
unix_of() {
    local p=${1#Z:}
    printf '%s' "${p//\\//}"
}

# Starts a display and a wineserver when the caller has none (./dev demo and
# ./dev screenshots already do).
own_display_pid=""
own_wineserver_pid=""
ensure_wine() {
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    : "${WINEPREFIX:=$build/wineprefix}"
    export WINEPREFIX
    if [ -z "${DISPLAY:-}" ]; then
        local n
        for n in $(seq 141 190); do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
        done
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        own_display_pid=$!
        export DISPLAY=":$n"
        sleep 0.5
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        wineserver -w
    fi
    # A second server for the same prefix ends at once; the first one stays.
    wineserver -p -f >/dev/null 2>&1 &
    own_wineserver_pid=$!
    trap release_wine EXIT
}

release_wine() {
    if [ -n "$own_wineserver_pid" ]; then
        kill "$own_wineserver_pid" 2>/dev/null || true
        wait "$own_wineserver_pid" 2>/dev/null || true
    fi
    if [ -n "$own_display_pid" ]; then
        kill "$own_display_pid" 2>/dev/null || true
        wait "$own_display_pid" 2>/dev/null || true
    fi
}
