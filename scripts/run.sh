#!/usr/bin/env bash
# skelvo's main job, for real, on this machine: installs what is missing, builds skelvo, starts
# the local platform in a temporary directory and runs a narrated session with the real binary:
# sign up, scaffold an app, deploy it, see it answer, read its logs, change its environment,
# list its versions and roll back, deploy and run a scheduled function, delete the app.
#
# The platform and every app it ran are stopped at the end, also when a step fails or on Ctrl+C.
# Nothing outside the temporary directory is touched (skelvo's HOME is in it too).
#
#   --no-build   install and build nothing; use build/skelvo, or $SKELVO_BIN when set
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

build=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    *) echo "usage: scripts/run.sh [--no-build]" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  bash scripts/install-deps.sh
  echo "Building skelvo (first build takes about a minute)..."
  cmake -S . -B build -DSKELVO_WERROR=ON >/dev/null
  cmake --build build -j"$(nproc)" --target skelvo
fi
skelvo=${SKELVO_BIN:-$repo/build/skelvo}

work=$(mktemp -d "${TMPDIR:-/tmp}/skelvo-run.XXXXXX")
platform_pid=""

# Kills whatever still runs with its working directory inside the temporary directory: the
# last resort when the platform itself had to be killed and could not stop its apps.
kill_leftovers() {
  local link pid
  for link in /proc/[0-9]*/cwd; do
    pid=${link#/proc/}; pid=${pid%/cwd}
    [ "$pid" = "$$" ] && continue
    case "$(readlink "$link" 2>/dev/null)" in
      "$work"|"$work"/*) kill -KILL "$pid" 2>/dev/null || true ;;
    esac
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  cd "$repo"
  if [ -n "$platform_pid" ] && kill -0 "$platform_pid" 2>/dev/null; then
    printf '\n# Stopping the local platform and its apps.\n'
    kill -TERM "$platform_pid" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$platform_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
  fi
  if [ "$status" != 0 ] && [ "$status" != 130 ] && [ -s "$work/platform.log" ]; then
    printf '\n# The local platform said (last 20 lines):\n' >&2
    tail -n 20 "$work/platform.log" >&2
  fi
  kill_leftovers
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say() { printf '\n# %s\n' "$*"; }
# Shows the command as one would type it (arguments with blanks or wildcards quoted), then runs it.
step() {
  local shown="" arg
  for arg in "$@"; do
    case "$arg" in
      *[[:space:]*\$]*) shown+=" \"$arg\"" ;;
      *) shown+=" $arg" ;;
    esac
  done
  printf '\n$ skelvo%s\n' "$shown"
  "$skelvo" "$@"
}

# Polls up to 60 s for an app, redeployed in the background by env set or rollback, to serve again.
wait_live() {
  for _ in $(seq 600); do
    "$skelvo" status --json 2>/dev/null | grep -q '"ready": true' && return 0
    sleep 0.1
  done
  echo "The app did not come back within 60 s." >&2
  return 1
}

# Shows a request to the app's URL and the app's answer. skelvo's URLs carry no port, so when
# the platform is not on port 80 the request goes to its port with the app's Host header.
fetch() {
  local app_url host
  app_url=$("$skelvo" status --json | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
  if [ "$port" = 80 ]; then
    printf '\n$ curl %s\n' "$app_url"
    curl -sS "$app_url"
  else
    host=${app_url#http://}
    printf "\n\$ curl -H 'Host: %s' %s/\n" "$host" "$url"
    curl -sS -H "Host: $host" "$url/"
  fi
  echo
}

say "Starting the local platform (state in $work/state)."
PYTHONPATH="$repo${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 -m localplatform --state-dir "$work/state" \
  >"$work/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 300); do
  grep -q '^Local platform ready at ' "$work/platform.log" && break
  kill -0 "$platform_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^Local platform ready at ' "$work/platform.log"; then
  cat "$work/platform.log" >&2
  echo "The local platform did not start." >&2
  exit 1
fi
cat "$work/platform.log"
url=$(sed -n 's/^Local platform ready at //p' "$work/platform.log")
case "$url" in
  http://*:*) port=${url##*:} ;;
  *) port=80 ;;
esac

export HOME="$work/home"
unset SKELVO_TOKEN SKELVO_URL
# Everything here talks to this machine only; a proxy would be asked for app-<id>.localhost.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$HOME" "$work/hello" "$work/tick"
cd "$work/hello"

say "Create an account (user name, e-mail and password are piped in)."
printf 'demo\ndemo@example.com\ndemo-password\n' | step auth signup "$url"

say "Scaffold a FastAPI app in a fresh directory, deploy it, and look at it."
step init -f fastapi
step deploy
step status
fetch
step logs --no-follow

say "Let the app greet with \$GREETING, deploy that, then set the variable (a redeploy)."
cat > app.py <<'EOF'
import os

from fastapi import FastAPI

app = FastAPI()


@app.get("/")
def home():
    return {"message": os.environ.get("GREETING", "Hello from Skelvo!")}
EOF
step deploy
step env set "GREETING=Bonjour from the local platform"
wait_live
fetch

say "Every deploy stored a version; roll back to the first one (index 1, the older)."
step versions
step rollback 1
wait_live
fetch

say "A scheduled function: scaffold, deploy on a cron schedule, run it now, see its history."
cd "$work/tick"
step functions init --template cron-basic
step functions deploy --schedule "* * * * *"
step functions run tick
for _ in $(seq 300); do
  case "$("$skelvo" functions history tick)" in
    *running*|*"No executions"*) sleep 0.1 ;;
    *) break ;;
  esac
done
step functions history tick

say "Delete the app; its process stops with it."
step delete hello --yes
step list

say "Done."
