#!/usr/bin/env bash
# Runs the headless commands of two builds of the program on every test fixture, fuzz seed
# and shipped voice list, and compares what they write: standard output, standard error,
# the exit code and the files --export and --import-midnam make. For a change that must
# leave every output byte as it was:
#
#   tests/tools/compare_outputs.sh OLD/ornavek NEW/ornavek
#
# Each program is copied into the same scratch folders in turn (no settings file there, HOME
# and the XDG folders empty), so paths and settings are the same for both. Exit 0 when all
# outputs match, 1 with the differing cases listed otherwise.
set -u

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 OLD_PROGRAM NEW_PROGRAM" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Records of every kind with values at and beyond the edges, beside the fuzz seeds (whose
# first two bytes are the fuzzer's): what --print replays and --export converts.
mkdir -p "$scratch/inputs"
printf '%s\r\n' \
  '1;0;0;Zero;' '1;15;127;Top;' '1;16;128;Wraps;' '1;-1;-1;Negative;' '1;$0F;$7F;Hex;' '1;3;5;;' '1;3;5' \
  '2;1;8;9;Organ;' '2;1;200;300;Big;' '3;1;8;9;Organ;' '3;2;;;Empty;' '4;0;121;1;5;Piano;Pf;' '4;17;1;2;3;' \
  '4;5;1;2;3;Name;Category;More;' '10;3;7;100;Volume;' '10;3;0;0;' '10;;' '10;3;255;256;Over;' \
  '20;0;0;0;2;Range;' '20;9;127;127;127;' '30;0;1;8;64;Vibrato;' '30;1;128;129;130;Wrap;' \
  '40;0;24;36;90;Kick;' '40;0;24;36;90;' '50;Reset;F0 7E 7F 09 01 F7;' '50;Bad;F0 80 F7;' '50;;;' '50;Odd;F0 1;' \
  '50;Text;not hex;' '150;2;0;0;0;Synth Out;' '150;2;0;0;0;Part; A;' '150;2;0;' '200;0;0;0;0;Keys In;' \
  '300;/no/such.syx;' '300;' '0;1;2;' '-1;0;0;' '7;1;2;3;' '99999;1;' 'garbage' '' ';' \
  > "$scratch/inputs/edges.ovk"
tr -d '\r' < "$scratch/inputs/edges.ovk" > "$scratch/inputs/edges_lf.ovk"

# COMPARE_INPUTS (an extended regular expression) keeps only the inputs whose path matches.
mapfile -d '' inputs < <(find "$source_dir/tests/data" "$source_dir/fuzz/corpus" "$source_dir/voices/lists" \
                              "$scratch/inputs" -type f -print0 | sort -z | grep -zE "${COMPARE_INPUTS:-.}")

if [ ${#inputs[@]} -eq 0 ]; then
  echo "no inputs to compare" >&2
  exit 2
fi

# Every case is one line: a name, then the arguments, with IN standing for the input file.
cases=(
  "print|--print IN"
  "print-values|--print-values IN"
  "print-msb-lsb|--print IN --send-msb-lsb"
  "print-zero-based|--print IN --zero-based-prg"
  "print-values-both|--print-values IN --send-msb-lsb --zero-based-prg"
  "voice-list|--voice-list IN"
  "voice-list-group1|--voice-list IN --group 1"
  "voice-list-group2|--voice-list IN --group 2"
  "voice-list-group-last|--voice-list IN --group 999"
  "export|--export IN OUT/out.mid"
  "export-msb-lsb|--export IN OUT/out.mid --send-msb-lsb"
  "import-midnam|--import-midnam IN OUT/out.txt"
  "import-midnam-dir|--import-midnam IN --out-dir OUT"
)

# run PROGRAM RESULTS WORKER WORKERS: every case on every WORKERS-th input from WORKER on;
# each run's outputs in RESULTS/<input>-<case>/. A worker keeps its own scratch folder, the
# same for both programs.
run() {
  local program=$1 results=$2 worker=$3 workers=$4
  local base="$scratch/w$worker"
  rm -rf "$base"
  mkdir -p "$base/bin" "$base/home" "$results"
  cp "$program" "$base/bin/ornavek"
  local i c entry name args out a
  for ((i = worker; i < ${#inputs[@]}; i += workers)); do
    local input=${inputs[$i]}
    for ((c = 0; c < ${#cases[@]}; c++)); do
      entry=${cases[$c]}
      name=${entry%%|*}
      args=${entry#*|}
      out="$base/out"
      rm -rf "$out" && mkdir -p "$out"
      local argv=()
      for a in $args; do
        case $a in
          IN) argv+=("$input") ;;
          OUT/*) argv+=("$out/${a#OUT/}") ;;
          OUT) argv+=("$out") ;;
          *) argv+=("$a") ;;
        esac
      done
      local dir="$results/$i-$c"
      mkdir -p "$dir/files"
      echo "$name ${input#"$source_dir"/}" > "$dir/case"
      (cd "$base" && env -i PATH=/usr/bin:/bin HOME="$base/home" \
         XDG_CONFIG_HOME="$base/home/config" XDG_DATA_HOME="$base/home/data" \
         timeout 60 "$base/bin/ornavek" "${argv[@]}" > "$dir/stdout" 2> "$dir/stderr" < /dev/null)
      echo $? > "$dir/exit"
      cp -r "$out/." "$dir/files/" 2> /dev/null
    done
  done
}

workers=${COMPARE_WORKERS:-4}
for side in old new; do
  program=$old
  [ $side = new ] && program=$new
  for ((w = 0; w < workers; w++)); do run "$program" "$scratch/$side" $w $workers & done
  wait
done

cases_run=$(find "$scratch/old" -mindepth 1 -maxdepth 1 -type d | wc -l)
files_made=$(find "$scratch/old" -path '*/files/*' -type f | wc -l)
if diff -r "$scratch/old" "$scratch/new" > "$scratch/diff" 2>&1; then
  echo "same: ${#inputs[@]} inputs, $cases_run runs each way, $files_made files written; outputs and exit codes identical"
  exit 0
fi
echo "DIFFERENT:"
grep -oE '(old|new)/[0-9]+-[0-9]+' "$scratch/diff" | sed 's|^[a-z]*/||' | sort -u | while read -r k; do
  echo "  $(cat "$scratch/old/$k/case")"
done
head -40 "$scratch/diff"
exit 1
