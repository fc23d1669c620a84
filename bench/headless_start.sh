#!/usr/bin/env bash
# The start of the headless commands, side by side with midicsv on this machine:
#   bench/headless_start.sh [RUNS=20] [OTHER_ORNAVEK ...]
# Builds the bench preset and generates the dense 1 MB and 10 MB MIDI files, then shows
#   1. the libraries the dynamic loader starts (LD_DEBUG=libs) for `--print`, and for a
#      window start (offscreen, from a copy of the program and its window module);
#   2. `ornavek --print` of a one-line text file: start-up and shutdown alone;
#   3. `ornavek --print` of both MIDI files against `midicsv`, start-up included.
# Other builds of the program given (one of an earlier commit, say) are measured beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
[ $# -gt 0 ] && shift
others=("$@")
bash scripts/install-deps --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j 4 --target ornavek make_dense_smf
b=build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$b/bench/make_dense_smf" "$work/dense1.mid" 1
"$b/bench/make_dense_smf" "$work/dense10.mid" 10
echo "not a MIDI file" > "$work/notes.txt"
programs=("$b/app/gui/ornavek" "${others[@]}")

echo "== libraries started by the dynamic loader (LD_DEBUG=libs)"
started() { LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep 'calling init' | sed 's/.*calling init: //' | sort; }
for p in "${programs[@]}"; do
  libs=$(started "$p" --print "$work/dense1.mid")
  echo "$p --print: $(echo "$libs" | wc -l) libraries, $(echo "$libs" | grep -c libQt || true) of them Qt:"
  echo "$libs" | sed 's/^/    /'
done
# A window start writes its settings beside the program: run a copy.
mkdir "$work/installed"
cp "$b/app/gui/ornavek" "$b/app/gui/ornavek_window.so" "$work/installed/"
libs=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work started "$work/installed/ornavek" --midi-backend virtual \
  --screenshot "$work/window.png")
echo "a window start: $(echo "$libs" | wc -l) libraries, $(echo "$libs" | grep -c libQt) of them Qt"

echo "== start-up and shutdown alone: --print of a one-line text file"
commands=()
for p in "${programs[@]}"; do commands+=("$p --print $work/notes.txt"); done
hyperfine -N -w 3 -r "$runs" "${commands[@]}"

echo "== --print against midicsv, start-up included, printed to /dev/null"
for f in dense1 dense10; do
  commands=()
  for p in "${programs[@]}"; do commands+=("$p --print $work/$f.mid > /dev/null"); done
  hyperfine -w 2 -r "$runs" "${commands[@]}" "midicsv $work/$f.mid > /dev/null"
done
