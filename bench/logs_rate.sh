#!/usr/bin/env bash
# Live log stream rate: `skelvo logs` piped to a file against a minimal frame
# reader, both reading the same loopback stream of short "log" messages, in
# alternating rounds. The server times each stream from the upgrade to the
# client's hang-up, so process start-up and the app look-up do not count.
# Prints both rates and their ratio; exits 1 when skelvo reaches less than a
# quarter of the reader's rate.
#   BUILD_DIR       Release build directory (default: build-release)
#   LOGS_MESSAGES   messages per stream (default: 1000000)
#   LOGS_ROUNDS     rounds, best of which counts (default: 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
messages=${LOGS_MESSAGES:-1000000}
rounds=${LOGS_ROUNDS:-3}
goal=0.25

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSKELVO_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target skelvo bench_frame_reader >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$root/bench/log_stream_server.py" --messages "$messages" >"$work/server.out" &
server=$!
for _ in $(seq 600); do  # building the stream takes a few seconds
    [ -s "$work/server.out" ] && break
    kill -0 "$server" 2>/dev/null || { echo "logs_rate: the stream server did not start" >&2; exit 1; }
    sleep 0.1
done
port=$(head -n1 "$work/server.out")
[ -n "$port" ] || { echo "logs_rate: the stream server did not start" >&2; exit 1; }

# skelvo finds the app through the server's listing; nothing else may interfere.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export HOME="$work" SKELVO_URL="http://127.0.0.1:$port" SKELVO_TOKEN=bench

# The duration the server printed for stream number $1 (its output's line $1 + 1).
stream_seconds() {
    for _ in $(seq 300); do
        [ "$(wc -l <"$work/server.out")" -gt "$1" ] && { sed -n "$(($1 + 1))p" "$work/server.out"; return; }
        sleep 0.1
    done
    echo "logs_rate: the server reported no time for stream $1" >&2
    exit 1
}
rate() { awk -v n="$messages" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

best_reader=0
best_skelvo=0
streams=0
for round in $(seq "$rounds"); do
    frames=$("$build/bench/bench_frame_reader" "ws://127.0.0.1:$port/api/apps/bench-1/logs/stream")
    [ "$frames" = "$messages" ] || { echo "logs_rate: the reader counted $frames frames" >&2; exit 1; }
    streams=$((streams + 1))
    seconds=$(stream_seconds $streams)
    r=$(rate "$seconds")

    "$build/skelvo" logs bench >"$work/out.txt"
    lines=$(wc -l <"$work/out.txt")
    [ "$lines" -eq $((messages + 1)) ] || { echo "logs_rate: skelvo printed $lines lines" >&2; exit 1; }
    streams=$((streams + 1))
    seconds=$(stream_seconds $streams)
    s=$(rate "$seconds")

    echo "round $round: frame reader $r msg/s, skelvo logs $s msg/s"
    [ "$r" -gt "$best_reader" ] && best_reader=$r
    [ "$s" -gt "$best_skelvo" ] && best_skelvo=$s
done

ratio=$(awk -v s="$best_skelvo" -v r="$best_reader" 'BEGIN { printf "%.3f", s / r }')
echo "frame reader: $best_reader msg/s"
echo "skelvo logs:  $best_skelvo msg/s"
echo "ratio: $ratio (goal: at least $goal)"
awk -v ratio="$ratio" -v goal="$goal" 'BEGIN { exit !(ratio >= goal) }' || {
    echo "logs_rate: skelvo logs is below the goal" >&2
    exit 1
}
