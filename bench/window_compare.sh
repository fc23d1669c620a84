#!/usr/bin/env bash
# Big files in the program's window, side by side with midicsv on this machine:
#   bench/window_compare.sh [RUNS=10]
# Generates a dense 10 MB and a 1 MB MIDI file and a 50 MB .syx file, then measures
#   1. a drop of the 10 MB MIDI file on the monitor list, whole process (Qt start-up, the
#      windows, the drop, the first paint: bench/gui/drop_once) against `midicsv` of it;
#   2. the peak memory of those drops (MIDI and .syx) and of the empty window;
#   3. inside the process (Google Benchmark, the real windows): the drops up to the view
#      being told and painted, scrolling through and appending below five million lines;
#   4. `ornavek --print` of the 1 MB and 10 MB files against `midicsv` (start-up included).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bash scripts/install-deps --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j 4 --target ornavek make_dense_smf make_syx window_bench drop_once
b=build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
mid=$work/dense10.mid
small=$work/dense1.mid
syx=$work/fifty.syx
"$b/bench/make_dense_smf" "$mid" 10
"$b/bench/make_dense_smf" "$small" 1
"$b/bench/make_syx" "$syx" 50
echo "files: $(stat -c %s "$mid") and $(stat -c %s "$small") bytes of MIDI, $(stat -c %s "$syx") bytes of .syx"

echo "== a drop of the 10 MB MIDI file in the window (whole process) against midicsv"
"$b/bench/gui/drop_once" "$mid"
hyperfine -w 2 -r "$runs" \
  "$b/bench/gui/drop_once $mid" \
  "midicsv $mid > /dev/null"

echo "== peak memory (/usr/bin/time, KiB)"
peak() {
  /usr/bin/time -f %M -o "$work/peak" "$@" 2>/dev/null
  cat "$work/peak"
}
# The listing's text as printed (one line feed a line), for the .syx budget.
syxtext=$("$b/app/gui/ornavek" --print "$syx" | wc -c)
echo "empty window:            $(peak "$b/bench/gui/drop_once") KiB"
echo "10 MB MIDI file dropped: $(peak "$b/bench/gui/drop_once" "$mid") KiB"
echo "50 MB .syx file dropped: $(peak "$b/bench/gui/drop_once" "$syx") KiB; its listing's text $(( syxtext / 1024 )) KiB"
"$b/bench/gui/drop_once" "$syx"

echo "== inside the process (Google Benchmark)"
ORNAVEK_BENCH_SMF=$mid ORNAVEK_BENCH_SYX=$syx "$b/bench/gui/window_bench" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== ornavek --print against midicsv (start-up included)"
for f in "$small" "$mid"; do
  hyperfine -w 2 -r "$runs" \
    "$b/app/gui/ornavek --print $f > /dev/null" \
    "midicsv $f > /dev/null"
done
