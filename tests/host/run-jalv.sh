#!/usr/bin/env bash
# Plays IN.wav through the LV2 plug-in hosted by jalv on a private JACK server with the dummy
# driver and records its output to OUT.wav.
#
#   run-jalv.sh LV2_DIR PLUGIN_URI IN.wav OUT.wav SECONDS
#
# LV2_DIR is the folder holding the .lv2 bundle; SECONDS is how long to record. Every process this
# script starts is stopped by its PID on exit, whatever happens; each step has a time limit.
set -uo pipefail

lv2_dir="$1" uri="$2" in_wav="$3" out_wav="$4" seconds="$5"

work="$(mktemp -d)"
pids=()
server="quillane-$$-$RANDOM"

# stop PID: TERM, up to two seconds to go, then KILL; always reaped.
stop() {
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

cleanup() {
    exec 3>&- 2>/dev/null || true
    # Clients first, newest first, so the server sees them leave; then the server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    # The server's sockets and semaphores carry its name; the shared registry is left alone.
    rm -f /dev/shm/jack_"$server"_* /dev/shm/jack_sem.*_"$server"_* 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

die() { echo "run-jalv: $*" >&2; [ -f "$work/jalv.log" ] && sed 's/^/jalv: /' "$work/jalv.log" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds or the time is up. Each poll has
# its own limit: a JACK client can hang connecting to a server that is still starting.
wait_for() {
    local deadline=$(( SECONDS + $1 )); shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        timeout -k 1 2 "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export LV2_PATH="$lv2_dir:/usr/lib/lv2"
export HOME="$work/home"
mkdir -p "$HOME"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for 10 jack_lsp -s "$server" || die "jackd did not start: $(cat "$work/jackd.log")"

# jalv quits when its standard input closes, so it reads from a FIFO that we hold open.
mkfifo "$work/stdin"
exec 3<>"$work/stdin"
jalv -n plug -x "$uri" <&3 >"$work/jalv.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c 'jack_lsp | grep -q "^plug:audio_out_2$"' || die "jalv did not bring up the plug-in's ports"

jack_capture -d "$seconds" -fn "$out_wav" -p plug:audio_out_1 -p plug:audio_out_2 --daemon \
    >"$work/capture.log" 2>&1 &
capture_pid=$!
pids+=($capture_pid)
wait_for 10 sh -c 'jack_lsp -c | grep -q "^   plug:audio_out_1$"' || die "jack_capture did not connect"

JACK_PLAY_CONNECT_TO="plug:audio_in_%d" timeout 60 jack-play "$in_wav" >"$work/play.log" 2>&1 &
pids+=($!)

# jack_capture stops by itself after SECONDS; give it a margin before calling it hung.
for _ in $(seq $(( (seconds + 20) * 10 ))); do kill -0 "$capture_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$capture_pid" 2>/dev/null && die "jack_capture did not finish"
wait "$capture_pid" || die "jack_capture failed: $(cat "$work/capture.log")"
kill -0 "${pids[1]}" 2>/dev/null || die "jalv exited during the run"
[ -s "$out_wav" ] || die "no capture written"
exit 0
