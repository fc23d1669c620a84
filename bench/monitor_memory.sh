#!/usr/bin/env bash
# Memory of the headless monitor left running: `ornavek --monitor traffic:out > /dev/null`
# on a private JACK server (dummy driver, 48 kHz, 256 frames) while bench/tools/
# jack_monitor_traffic sends a 1 kHz clock and, in the second run, a 64 KiB sysex dump a
# second. The resident set (VmRSS) of each program given is sampled every STEP seconds; the
# programs run side by side, each on a server of its own.
#
#   bash bench/monitor_memory.sh [SECONDS] [PROGRAM...]     (default 600 s, build/bench's)
#
# Environment: STEP (seconds between samples, default 60), SKIP_BUILD=1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
step=${STEP:-60}
build=build/bench
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4 --target ornavek jack_monitor_traffic >/dev/null
fi
programs=("$@")
[[ ${#programs[@]} -eq 0 ]] && programs=("$build/app/gui/ornavek")
traffic=$build/bench/jack_monitor_traffic
logs=$(mktemp -d /tmp/ornavek-monitor.XXXXXX)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo -; }

for dump in 0 65536; do
  monitors=()
  for i in "${!programs[@]}"; do
    server=ornavek-mon-$$-$dump-$i
    jackd -R -n "$server" -d dummy -r 48000 -p 256 >"$logs/$server.log" 2>&1 &
    pids+=($!)
    JACK_DEFAULT_SERVER=$server jack_wait -s "$server" -w -t 10 >/dev/null 2>&1
    JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 "$traffic" "$dump" &
    pids+=($!)
    for _ in $(seq 100); do JACK_DEFAULT_SERVER=$server jack_lsp 2>/dev/null | grep -qx traffic:out && break; sleep 0.05; done
    JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 "${programs[$i]}" --monitor traffic:out >/dev/null 2>"$logs/$i.err" &
    monitors+=($!)
    pids+=($!)
  done
  echo "sysex dump of $dump bytes a second (0: clock only); VmRSS in KiB every $step s"
  printf 'seconds'
  for p in "${programs[@]}"; do printf '\t%s' "$p"; done
  echo
  for ((t = 0; t <= seconds; t += step)); do
    printf '%d' "$t"
    for m in "${monitors[@]}"; do printf '\t%s' "$(rss "$m")"; done
    echo
    ((t + step <= seconds)) && sleep "$step"
  done
  cleanup
  pids=()
done
