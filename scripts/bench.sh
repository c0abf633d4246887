#!/usr/bin/env bash
# Measures skelvo's start-up, JSON throughput, upload and collection against a comparison
# taken in the same run, and prints one table. Exits 1 when a figure misses its goal.
#
#   bash scripts/bench.sh            # everything (about 5 minutes; needs ~1 GiB in /tmp)
#   ROUNDS=3 bash scripts/bench.sh   # fewer interleaved rounds
#
# Each timing is the median of ROUNDS hyperfine rounds, each round running skelvo and its
# comparison side by side, so both see the same machine load. Peak memory comes from
# /usr/bin/time -v. The platform is bench/server.py on 127.0.0.1 with prebuilt answers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${ROUNDS:-10}

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v curl >/dev/null || need+=(curl)
command -v gcc >/dev/null || need+=(gcc)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench.sh needs: ${need[*]} (apt-get install -y ${need[*]})" >&2
  exit 1
fi
bash scripts/install-deps.sh

# 1. A release build with the collection benchmark.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSKELVO_BENCH=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build build-bench -j"$(nproc)" --target skelvo bench_collect_files >/dev/null
skelvo=$root/build-bench/skelvo

# 2. Inputs, the trivial C program, and the loopback platform.
work=$(mktemp -d /tmp/skelvo-bench-XXXXXX)
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating inputs in $work ..." >&2
/usr/bin/python3 bench/generate.py "$work" 100
printf '#include <stdio.h>\nint main(void) { puts("skelvo 0.1.0"); return 0; }\n' > "$work/hello.c"
gcc -O2 -o "$work/hello" "$work/hello.c"

exec 3> >(exec /usr/bin/python3 bench/server.py "$work" > "$work/port")
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the bench server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"

export HOME=$work/home SKELVO_URL=$url
mkdir -p "$HOME"

# time_pair NAME CMD_A CMD_B [RUNS]: interleaved rounds of hyperfine; prints "medianA medianB" in ms.
time_pair() {
  local name=$1 a=$2 b=$3 runs=${4:-10}
  for r in $(seq "$rounds"); do
    if ! hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/$name-$r.json" "$a" "$b" \
      >/dev/null 2>"$work/hyperfine.log"; then
      cat "$work/hyperfine.log" >&2
      exit 1
    fi
  done
  /usr/bin/python3 - "$work" "$name" "$rounds" <<'EOF'
import json, statistics, sys
work, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = [[], []]
for r in range(1, rounds + 1):
    with open(f"{work}/{name}-{r}.json") as f:
        for i, result in enumerate(json.load(f)["results"]):
            times[i] += result["times"]
print(" ".join(f"{statistics.median(t) * 1000:.2f}" for t in times))
EOF
}

# peak_kib CMD...: median of three maximum resident set sizes, in KiB.
peak_kib() {
  local peaks=()
  for _ in 1 2 3; do
    peaks+=("$(/usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')")
  done
  printf '%s\n' "${peaks[@]}" | sort -n | sed -n 2p
}

rows=()
missed=0
# row FIGURE SKELVO COMPARISON_TEXT RATIO GOAL
row() {
  local verdict=met
  if ! awk -v r="$4" -v g="$5" 'BEGIN { exit !(r <= g) }'; then verdict=MISSED; missed=1; fi
  rows+=("| $1 | $2 | $3 | $4× | ≤ $5× | $verdict |")
}
# row_at_least: the same for a figure whose ratio must reach its goal.
row_at_least() {
  local verdict=met
  if ! awk -v r="$4" -v g="$5" 'BEGIN { exit !(r >= g) }'; then verdict=MISSED; missed=1; fi
  rows+=("| $1 | $2 | $3 | $4× | ≥ $5× | $verdict |")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# 3. Start-up.
echo "timing start-up ..." >&2
read -r s c < <(time_pair version "$skelvo version" "$work/hello" 20)
row '`skelvo version`' "$s ms" "a trivial C program printing a line: $c ms" "$(ratio "$s" "$c")" 2

# 4. Listing throughput.
for n in 1000 10000; do
  echo "timing list --json of $n apps ..." >&2
  export SKELVO_TOKEN=list-$n
  read -r s c < <(time_pair "list$n" "$skelvo list --json" \
    "curl -sS --fail -o /dev/null -H Authorization:\ Bearer\ list-$n $url/api/apps")
  peak=$(peak_kib "$skelvo" list --json)
  goal=1.2; [ "$n" = 10000 ] && goal=1.5
  size=$(awk -v b="$(stat -c %s "$work/apps-$n.json")" 'BEGIN { printf "%.2f", b / 1048576 }')
  row "\`skelvo list --json\`, $n apps ($size MiB)" "$s ms, $((peak / 1024)) MiB peak" \
    "\`curl\` of the same GET: $c ms" "$(ratio "$s" "$c")" "$goal"
done

# 5. Upload: a deploy of the generated project against curl sending the same body.
echo "timing deploy --json of the 100 MiB project ..." >&2
export SKELVO_TOKEN=deploy
cd "$work/project"
"$skelvo" deploy --json >/dev/null  # fails loudly if the sink refuses the body
read -r s c < <(time_pair deploy "$skelvo deploy --json" \
  "curl -sS --fail -o /dev/null -H Authorization:\ Bearer\ deploy -H Content-Type:\ application/json -H Expect: --data-binary @$work/deploy-body.json $url/api/apps" 1)
peak=$(peak_kib "$skelvo" deploy --json)
cd "$root"
payload=$(find "$work/project" -type f -name '*.py' -printf '%s\n' | awk '{ t += $1 } END { print t }')
row '`deploy --json` of a 100 MiB project, wall' "$(ratio "$s" 1000) s" \
  "\`curl --data-binary\` of the same JSON body: $(ratio "$c" 1000) s" "$(ratio "$s" "$c")" 0.5
row 'same, peak memory' "$((peak / 1024)) MiB" "the payload: $((payload / 1048576)) MiB" \
  "$(ratio "$peak" "$((payload / 1024))")" 1.3

# 6. Collection with and without a large node_modules (interleaved inside the program).
echo "timing collection with a 100k-file node_modules ..." >&2
out=$(build-bench/bench/bench_collect_files 100000 21)
plain=$(sed -n 's/^CollectFiles without node_modules: median \([0-9.]*\) ms.*/\1/p' <<<"$out")
heavy=$(sed -n 's/^CollectFiles with [0-9]*-file node_modules: median \([0-9.]*\) ms.*/\1/p' <<<"$out")
row 'collection with a 100k-file `node_modules`' "$heavy ms" "without it: $plain ms" "$(ratio "$heavy" "$plain")" 1.1

# 7. The live log stream rate, measured by its own script against a minimal frame reader.
if [ -f bench/logs_rate.sh ]; then
  echo "measuring the log stream rate ..." >&2
  logs=$(BUILD_DIR=$root/build-bench bash bench/logs_rate.sh) || true
  reader=$(sed -n 's/^frame reader: \([0-9]*\) msg\/s$/\1/p' <<<"$logs")
  skelvo_rate=$(sed -n 's/^skelvo logs: *\([0-9]*\) msg\/s$/\1/p' <<<"$logs")
  if [ -n "$reader" ] && [ -n "$skelvo_rate" ]; then
    row_at_least '`skelvo logs` live stream' "$skelvo_rate msg/s" "a minimal frame reader: $reader msg/s" \
      "$(ratio "$skelvo_rate" "$reader")" 0.25
  else
    echo "$logs" >&2
    rows+=("| \`skelvo logs\` live stream | failed | (see above) | | ≥ 0.25× | MISSED |")
    missed=1
  fi
fi

echo
echo "| Figure | skelvo | compared with | ratio | goal | |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$missed"
