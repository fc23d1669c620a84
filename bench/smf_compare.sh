#!/usr/bin/env bash
# Whole-process figures for reading MIDI files, side by side with the peers on this machine:
#   bench/smf_compare.sh [MEGABYTES=10] [RUNS=10]
# Generates a dense format-1 file, then measures
#   1. reading + listing: `ornavek --print` against `midicsv`, both to /dev/null;
#   2. reading into the event list: bench/tools smf_load against portsmf's loader;
#   3. the peak memory of `ornavek --print` against 4 x file size + printed text;
#   4. the Google Benchmark figures (the playback tick, reading from memory).
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-10}
runs=${2:-10}
bash scripts/install-deps --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j 4 --target ornavek make_dense_smf smf_load portsmf_load smf_bench
b=build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/dense.mid
"$b/bench/make_dense_smf" "$file" "$megabytes"
echo "file: $(stat -c %s "$file") bytes, $("$b/bench/smf_load" "$file") channel events"

echo "== reading + listing, printed to /dev/null"
hyperfine -w 2 -r "$runs" \
  "$b/app/gui/ornavek --print $file > /dev/null" \
  "midicsv $file > /dev/null"

echo "== reading into the event list"
hyperfine -N -w 2 -r "$runs" \
  "$b/bench/smf_load $file" \
  "$b/bench/tools/portsmf_load $file"

echo "== peak memory of ornavek --print"
text=$("$b/app/gui/ornavek" --print "$file" | wc -c)
size=$(stat -c %s "$file")
peak=$( { /usr/bin/time -f %M "$b/app/gui/ornavek" --print "$file" > /dev/null; } 2>&1 | tail -1)
echo "peak RSS ${peak} KiB; budget 4 x ${size} + ${text} bytes = $(( (4 * size + text) / 1024 )) KiB"

echo "== Google Benchmark"
ORNAVEK_BENCH_SMF=$file "$b/bench/smf_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
