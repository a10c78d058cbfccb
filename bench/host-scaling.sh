#!/usr/bin/env bash
# How the host scales beside the plug-in: `velmar group --jobs N` against
# --jobs 1 on small requests and on national-size ones, through a file and
# through pipes (`cat FILE | velmar group | cat`), with CS_Process alone on
# the same requests (the plug-in's own scaling, the most the machine gives the
# host at its present load) and, for pipes, the same bytes through
# `cat | cat | cat` (what the pipes alone cost); and start-up against one
# preparation. Each time is the best of three runs, start-up (the same
# command on an empty input) taken off. Prints the figures as tab-separated
# rows (figure, ratio, target, result) for scripts/bench's table, and the
# measurements, with the load average, on standard error.
#
#   bench/host-scaling.sh BUILD_DIR WORK_DIR [--small N] [--national N] [--threads "4 8 14"]
#
# BUILD_DIR   a release build (velmar, bench/velmar-benchgen, bench/velmar-bench-scaling)
# WORK_DIR    where the data are generated (kept: a second run reuses them)
# --small     small requests (the EM, NAC, NRD and ACC examples, repeated; default 2000000)
# --national  requests of each of APC, PCC and NCC on the national-size data (default 300000)
# --threads   the thread counts compared with one thread (default: 4, 8 and 14, below the cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) work=$2
shift 2
small=2000000 national=300000 threads=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --small) small=$2; shift 2 ;;
    --national) national=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: bench/host-scaling.sh BUILD_DIR WORK_DIR [--small N] [--national N] [--threads LIST]" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
if [[ -z "$threads" ]]; then
  for n in 4 8 14; do (( n < cores )) && threads+="$n "; done
  [[ -n "$threads" ]] || threads=$cores
fi
largest=$(echo "$threads" | awk '{ print $NF }')
mkdir -p "$work"
velmar=$build/velmar
demo=$build/data/demo/
national_data=$work/data/
load() { cut -d' ' -f1 /proc/loadavg; }
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
met() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t ? "met" : "MISSED") }'; }

# The generated inputs, made once.
[[ -f "$work/data/Code.csv.enc" ]] || "$build/bench/velmar-benchgen" "$work/data" >/dev/null
if [[ ! -s "$work/small-$small.jsonl" ]]; then
  cat "$root"/examples/{em,nac,nrd,acc}.requests.jsonl >"$work/small-examples.jsonl"
  awk -v n="$small" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' \
    "$work/small-examples.jsonl" >"$work/small-$small.jsonl"
fi
for method in APC PCC NCC; do
  [[ -s "$work/$method-$national.jsonl" ]] ||
    "$build/bench/velmar-benchgen" "$work/data" --batch "$work/$method-$national.jsonl" --batch-requests "$national" \
      --method "$method" >/dev/null
done
: >"$work/empty.jsonl"

# The best of three wall-clock times of a shell command line.
best() {
  local best="" start elapsed
  for _ in 1 2 3; do
    start=$(now)
    bash -c "$1" >/dev/null 2>&1 || true
    elapsed=$(echo "$(now) - $start" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$elapsed < $best" | bc -l) )); then best=$elapsed; fi
  done
  echo "$best"
}

# One input through a file and through pipes at each thread count, with
# CS_Process alone on it beside: a row per thread count and way.
scaling() {
  local name=$1 data=$2 input=$3
  read -r plugin_one plugin_many _ < <("$build/bench/velmar-bench-scaling" --threads "$largest" "$data" "$input" |
    tail -n 1)
  local plugin
  plugin=$(ratio "$plugin_one" "$(echo "$plugin_many * $largest" | bc -l)")
  printf 'host: %s, CS_Process alone, %d threads / (%d x one thread)\t%.2f\t-\tfigure\n' "$name" "$largest" \
    "$largest" "$plugin"
  local group="'$velmar' group --data '$data' --quiet"
  for way in file pipe; do
    run() {
      if [[ $way == file ]]; then echo "$group --jobs $1 -o /dev/null '$2'"; else echo "cat '$2' | $group --jobs $1 | cat >/dev/null"; fi
    }
    local start one report many
    start=$(best "$(run 1 "$work/empty.jsonl")")
    one=$(echo "$(best "$(run 1 "$input")") - $start" | bc -l)
    report="host scaling: $name through a $way (load $(load)): 1 thread $(printf '%.3f' "$one") s"
    for n in $threads; do
      local scaled
      many=$(echo "$(best "$(run "$n" "$input")") - $start" | bc -l)
      report+=", $n threads $(printf '%.3f' "$many") s"
      scaled=$(ratio "$one" "$(echo "$many * $n" | bc -l)")
      printf 'host: %s through a %s, %d threads / (%d x one thread)\t%.2f\t>= 0.85\t%s\n' "$name" "$way" "$n" "$n" \
        "$scaled" "$(met "$scaled" 0.85)"
      if [[ $n == "$largest" ]]; then
        printf 'host: %s through a %s, %d threads: the scaling / CS_Process alone'"'"'s\t%.2f\t-\tfigure\n' \
          "$name" "$way" "$n" "$(ratio "$scaled" "$plugin")"
      fi
    done
    if [[ $way == pipe ]]; then
      local pipes
      pipes=$(best "cat '$input' | cat | cat >/dev/null")
      report+="; cat | cat | cat of the same bytes $(printf '%.3f' "$pipes") s"
      printf 'host: %s, cat | cat | cat of its bytes / the host through pipes on %d threads	%.2f	-	figure
' \
        "$name" "$largest" "$(ratio "$pipes" "$many")"
    fi
    echo "$report (start-up $(printf '%.3f' "$start") s taken off; CS_Process alone 1 thread $plugin_one s, $largest threads $plugin_many s)" >&2
  done
}

echo "host scaling: $cores cores, threads compared: $threads; load average $(load) before" >&2
scaling "small requests" "$demo" "$work/small-$small.jsonl"
for method in APC PCC NCC; do scaling "national $method" "$national_data" "$work/$method-$national.jsonl"; done

# Start-up: velmar group on an empty input against velmar schema (one
# preparation), on the national-size classification.
group_start=$(best "'$velmar' group --data '$national_data' --jobs 1 --quiet -o /dev/null '$work/empty.jsonl'")
schema_start=$(best "'$velmar' schema --data '$national_data'")
echo "host scaling: start-up on the national-size data: group $(printf '%.3f' "$group_start") s, schema $(printf '%.3f' "$schema_start") s" >&2
startup=$(ratio "$group_start" "$schema_start")
printf 'host: start-up of group / schema, national-size data\t%.2f\t<= 1.2\t%s\n' "$startup" \
  "$(awk -v r="$startup" 'BEGIN { print (r <= 1.2 ? "met" : "MISSED") }')"
echo "host scaling: load average $(load) after" >&2
