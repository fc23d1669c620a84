#!/usr/bin/env bash
# The big jobs side by side with their peers and floors, in one run:
#   bash bench/big_jobs.sh [RUNS=5] [OTHER-ORNAVEK...]
# OTHER-ORNAVEK: earlier builds of the program, run beside this one (as "before").
#   1. `--print` of a 50 MiB .syx file against `xxd -p`, and the peak memory of both;
#   2. `--import-midnam` of each of the documents in /usr/share/ardour7/patchfiles, one
#      process each, against an `xmllint --noout` loop; all of them in one batch run;
#   3. `--print` of a dense 100 MB MIDI file against its floor (bench/tools/print_floor: one
#      read of the file and the same text written) and `midicsv`;
#   4. reading the dense 1, 10 and 100 MB files into events, in the process (smf_bench);
#   5. a dense 10 MB and 100 MB MIDI file dropped in the window (bench/gui/drop_once):
#      whole process and peak memory.
# The files are written to a temporary folder under /tmp (the batch's safe writes each sync
# their file, so its time follows the disk's load).
# Environment: SKIP_BUILD=1 to use what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
others=("$@")
b=build/bench
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  bash scripts/install-deps --bench
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4 --target ornavek make_dense_smf make_syx print_floor smf_bench drop_once
fi
ours=$b/app/gui/ornavek
programs=("$ours" "${others[@]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
syx=$work/fifty.syx
"$b/bench/make_syx" "$syx" 50
for mb in 1 10 100; do "$b/bench/make_dense_smf" "$work/dense$mb.mid" "$mb"; done
peak() {  # peak COMMAND...: its peak RSS in KiB
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  cat "$work/peak"
}
each() { local c=(); for p in "${programs[@]}"; do c+=("${1//@/$p}"); done; printf '%s\n' "${c[@]}"; }
# hyperfine sends every command's output to /dev/null; -N runs it without a shell.
mapfile -t syxruns < <(each "@ --print $syx")
mapfile -t midruns < <(each "@ --print $work/dense100.mid")
patchfiles=/usr/share/ardour7/patchfiles
mapfile -t oneeach < <(each "for f in $patchfiles/*.midnam; do @ --import-midnam \"\$f\" > /dev/null 2>&1; done")
# Earlier builds may not know --out-dir: the batch is this build's alone.
batch="rm -rf $work/out && mkdir $work/out && $ours --import-midnam $patchfiles/*.midnam --out-dir $work/out 2>/dev/null; true"

echo "== 1. --print of a $(stat -c %s "$syx")-byte .syx file against xxd -p"
hyperfine -N -w 1 -r "$runs" "xxd -p $syx" "${syxruns[@]}"
echo "peak KiB: xxd -p $(peak xxd -p "$syx")"
for p in "${programs[@]}"; do echo "peak KiB: $p $(peak "$p" --print "$syx")"; done

echo "== 2. --import-midnam of each of $(ls $patchfiles/*.midnam | wc -l) documents, one process each; one batch run"
hyperfine -w 1 -r "$runs" "for f in $patchfiles/*.midnam; do xmllint --noout \"\$f\"; done" "${oneeach[@]}" "$batch"

echo "== 3. --print of the dense 100 MB MIDI file against its floor and midicsv"
"$ours" --print "$work/dense100.mid" > "$work/dense100.txt"
hyperfine -N -w 1 -r "$runs" "$b/bench/print_floor $work/dense100.mid $work/dense100.txt" "${midruns[@]}" \
  "midicsv $work/dense100.mid"
rm -f "$work/dense100.txt"

echo "== 4. reading into events, in the process"
ORNAVEK_BENCH_SMF=$work/dense1.mid:$work/dense10.mid:$work/dense100.mid "$b/bench/smf_bench" \
  --benchmark_filter='events/' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== 5. the window: a dropped dense MIDI file (whole process, peak KiB)"
for mb in 10 100; do
  hyperfine -N -w 1 -r "$runs" "$b/bench/gui/drop_once $work/dense$mb.mid"
  echo "peak KiB, $mb MB: $(peak "$b/bench/gui/drop_once" "$work/dense$mb.mid")"
done
echo "peak KiB, empty window: $(peak "$b/bench/gui/drop_once")"
