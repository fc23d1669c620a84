#!/usr/bin/env bash
# MIDI thru latency through the program's port layer, measured with jack_midi_latency_test on
# a fresh private JACK server per run (dummy driver, 48 kHz, 256 frames per period): lowest,
# median, highest and jitter (highest minus lowest) of every run.
#
#   bash bench/thru_latency.sh [RUNS]        (default 3 runs of each peer)
#
# Peers:
#   anchor  bench/tools/jack_thru_anchor: one JACK client copying its input to its output in
#           the same cycle (the tool cannot loop onto itself; the loop back costs one period)
#   jack    bench/tools/thru_ports --backend jack: our input and output ports opened by name
#           through the port layer with the native JACK backend; the decoder's thru sends
#           every message on
#   rtmidi  the same with the RtMidi backend
#
# Testers (TESTER):
#   loop    jack_midi_latency_test (the default): it sends and receives with one client, so a
#           peer whose input and output are one client (the anchor, the jack backend) closes a
#           loop in JACK's graph, which JACK breaks with a delay of one period
#   split   bench/tools/jack_split_latency: sender and receiver are two clients, as a keyboard's
#           and a synthesizer's would be; no loop
#
# The servers run with realtime scheduling (jackd -R), as JACK runs on a music machine; with
# NO_REALTIME=1 they run with --no-realtime, where a loaded machine gives the JACK clients
# xruns that jack_midi_latency_test reports as lost messages, whatever the peer.
#
# Environment: BUILD (default build/bench), SAMPLES (messages per run, default 1024),
# PERIOD (frames, default 256), PEERS (default "anchor jack rtmidi"), TESTER (loop or split),
# NO_REALTIME=1,
# SKIP_BUILD=1 to use what is built.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
build=${BUILD:-build/bench}
samples=${SAMPLES:-1024}
period=${PERIOD:-256}
peers=${PEERS:-anchor jack rtmidi}
tester=${TESTER:-loop}
if [[ "${NO_REALTIME:-0}" == 1 ]]; then mode=--no-realtime; else mode=-R; fi
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4 --target thru_ports jack_thru_anchor jack_split_latency >/dev/null
fi
anchor=$build/bench/jack_thru_anchor
ours=$build/bench/thru_ports
split=$build/bench/jack_split_latency
logs=$(mktemp -d /tmp/ornavek-thru.XXXXXX)

pids=()
stop() {  # stop PID SIGNAL: signal, wait up to 3 s, then SIGKILL
  local pid=$1 signal=$2
  kill -"$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() { for pid in "${pids[@]}"; do stop "$pid" TERM; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for_port() {  # wait_for_port NAME
  for _ in $(seq 200); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.05; done
  echo "port $1 did not appear" >&2
  return 1
}

run() {  # run PEER INDEX
  local peer=$1 index=$2
  local server=ornavek-thru-$$-$peer-$index
  local out=$logs/$peer-$index.txt
  jackd "$mode" -n "$server" -d dummy -r 48000 -p $period >"$logs/$server.jackd.log" 2>&1 &
  local jackd=$!
  pids+=("$jackd")
  export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
  jack_wait -s "$server" -w -t 10 >/dev/null 2>&1
  local peer_pid test_pid
  if [[ $tester == split ]]; then
    "$split" "$samples" >"$out" 2>&1 &
    test_pid=$!
    wait_for_port split-recv:in
    if [[ $peer == anchor ]]; then
      "$anchor" thru-anchor >"$logs/$peer-$index.peer.log" 2>&1 &
      peer_pid=$!
      wait_for_port thru-anchor:out
      jack_connect split-send:out thru-anchor:in
      jack_connect thru-anchor:out split-recv:in
    else
      "$ours" --backend "$peer" split-send:out split-recv:in >"$logs/$peer-$index.peer.log" 2>&1 &
      peer_pid=$!
    fi
  elif [[ $peer == anchor ]]; then
    "$anchor" thru-anchor >"$logs/$peer-$index.peer.log" 2>&1 &
    peer_pid=$!
    wait_for_port thru-anchor:out
    jack_midi_latency_test -s "$samples" thru-anchor:in thru-anchor:out >"$out" 2>&1 &
    test_pid=$!
  else
    jack_midi_latency_test -s "$samples" >"$out" 2>&1 &
    test_pid=$!
    wait_for_port jack_midi_latency_test:out
    "$ours" --backend "$peer" jack_midi_latency_test:out jack_midi_latency_test:in >"$logs/$peer-$index.peer.log" 2>&1 &
    peer_pid=$!
  fi
  pids+=("$peer_pid" "$test_pid")
  # The test waits for its connections without a time limit: end it when the peer is gone.
  local note=""
  while kill -0 "$test_pid" 2>/dev/null; do
    if ! kill -0 "$peer_pid" 2>/dev/null; then
      note=" (peer ended early: see $logs/$peer-$index.peer.log)"
      stop "$test_pid" INT
      break
    fi
    sleep 0.1
  done
  wait "$test_pid" 2>/dev/null || true
  stop "$peer_pid" INT
  stop "$jackd" TERM
  field() { sed -n "s/^$1: \\(.*\\)\$/\\1/p" "$out"; }
  frames_of() { sed -n "s/^$1: .*(\\(-\\{0,1\\}[0-9]*\\) frames)\$/\\1/p" "$out"; }
  # The median: jack_split_latency prints it; of jack_midi_latency_test's latency plot (0.1 ms
  # bins) it is the bin that holds the middle message.
  local median
  median=$(field 'Median latency')
  if [[ -z $median ]]; then
    median=$(awk '/^Latency Plot:/ { plot = 1; next } plot && /ms: / { split($0, a, " ms: "); bins[++n] = a[1]; counts[n] = a[2]; total += a[2] }
      END { half = total / 2; for (i = 1; i <= n; ++i) { seen += counts[i]; if (seen >= half) { print bins[i] " ms (bin)"; exit } } }' "$out")
  fi
  local low high jitter=""
  low=$(frames_of 'Lowest latency')
  high=$(frames_of 'Highest latency')
  if [[ -n $low && -n $high ]]; then
    jitter="$(awk "BEGIN { printf \"%.2f\", ($high - $low) * 1000 / 48000 }") ms ($((high - low)) frames)"
  fi
  printf '%-8s run %d: average %s, lowest %s, median %s, highest %s, jitter %s, sent %s, received %s' "$peer" "$index" \
    "$(field 'Average latency')" "$(field 'Lowest latency')" "$median" "$(field 'Highest latency')" "$jitter" \
    "$(field 'Messages sent')" "$(field 'Messages received')"
  local xruns
  xruns=$(field Xruns)
  if [[ -n $xruns ]]; then printf ', xruns %s' "$xruns"; fi
  printf '%s\n' "$note"
}

echo "tester $tester; jackd $mode; period: $period frames = $(awk "BEGIN { printf \"%.2f\", $period * 1000 / 48000 }") ms; $samples messages per run; logs in $logs"
for index in $(seq "$runs"); do
  for peer in $peers; do run "$peer" "$index"; done
done
