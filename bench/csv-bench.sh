#!/usr/bin/env bash
# CSV extracts against JSON Lines through `velmar group`, on the same
# admitted-care activity (bench/csv-activity.py), on one thread and on all
# cores: each input read into the same output (JSON Lines responses, and the
# tables), and the peak memory of the CSV path at two sizes. Prints the figures
# as tab-separated rows (figure, ratio, target, result) for scripts/bench's
# table, and the measurements on standard error.
#
#   bench/csv-bench.sh VELMAR DATA_DIR WORK_DIR [SMALL_EPISODES LARGE_EPISODES]
set -euo pipefail
velmar=$1 data=$2 work=$3
small=${4:-100000} large=${5:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
mkdir -p "$work"
csv_options=(--method APC --columns "$root/examples/apc-extract.columns" --spell-key PROVIDER_SPELL_ID
             --episode-order EPISODE_NO)

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

for episodes in "$small" "$large"; do
  [[ -s "$work/activity-$episodes.csv" ]] ||
    /usr/bin/python3 "$root/bench/csv-activity.py" "$episodes" "$work/activity-$episodes.csv" "$work/activity-$episodes.jsonl"
done
: >"$work/empty.jsonl"
head -1 "$work/activity-$small.csv" >"$work/empty.csv"
read -r start_json _ < <(measure "$velmar" group --data "$data" --jobs 1 --quiet -o /dev/null "$work/empty.jsonl")
read -r start_csv _ < <(measure "$velmar" group --data "$data" --jobs 1 --quiet "${csv_options[@]}" -o "$work/tables" "$work/empty.csv")

load() { cut -d' ' -f1 /proc/loadavg; }
echo "csv bench: $small and $large episodes, $cores cores, load average $(load) before" >&2
declare -A seconds memory
for episodes in "$small" "$large"; do
  for jobs in 1 "$cores"; do
    read -r s kb < <(measure "$velmar" group --data "$data" --jobs "$jobs" --quiet -o /dev/null "$work/activity-$episodes.jsonl")
    seconds[json,$episodes,$jobs]=$(echo "$s - $start_json" | bc -l); memory[json,$episodes,$jobs]=$kb
    read -r s kb < <(measure "$velmar" group --data "$data" --jobs "$jobs" --quiet --output-format csv \
                     -o "$work/tables" "$work/activity-$episodes.jsonl")
    seconds[jsontables,$episodes,$jobs]=$(echo "$s - $start_json" | bc -l); memory[jsontables,$episodes,$jobs]=$kb
    read -r s kb < <(measure "$velmar" group --data "$data" --jobs "$jobs" --quiet "${csv_options[@]}" \
                     -o "$work/tables" "$work/activity-$episodes.csv")
    seconds[tables,$episodes,$jobs]=$(echo "$s - $start_csv" | bc -l); memory[tables,$episodes,$jobs]=$kb
    read -r s kb < <(measure "$velmar" group --data "$data" --jobs "$jobs" --quiet "${csv_options[@]}" \
                     --output-format jsonl -o /dev/null "$work/activity-$episodes.csv")
    seconds[csvjson,$episodes,$jobs]=$(echo "$s - $start_csv" | bc -l); memory[csvjson,$episodes,$jobs]=$kb
    for path in json csvjson jsontables tables; do
      printf 'csv bench: %-10s %8d episodes, %2d threads: %6.2f s, %7.0f episodes/s, peak %6d KiB\n' "$path" \
        "$episodes" "$jobs" "${seconds[$path,$episodes,$jobs]}" \
        "$(echo "$episodes / ${seconds[$path,$episodes,$jobs]}" | bc -l)" "${memory[$path,$episodes,$jobs]}" >&2
    done
  done
done
echo "csv bench: load average $(load) after" >&2

for jobs in 1 "$cores"; do
  label=$([[ $jobs == 1 ]] && echo "1 thread" || echo "$jobs threads")
  awk -v j="${seconds[json,$large,$jobs]}" -v c="${seconds[csvjson,$large,$jobs]}" \
      -v jt="${seconds[jsontables,$large,$jobs]}" -v t="${seconds[tables,$large,$jobs]}" -v label="$label" 'BEGIN {
    printf "csv: CSV extract to JSON Lines / JSON Lines to JSON Lines, %s\t%.2f\t>= 0.9\t%s\n", label, j / c, (j / c >= 0.9 ? "met" : "MISSED")
    printf "csv: CSV extract to tables / JSON Lines to tables, %s\t%.2f\t>= 0.9\t%s\n", label, jt / t, (jt / t >= 0.9 ? "met" : "MISSED")
    printf "csv: CSV extract to tables / JSON Lines to JSON Lines, %s\t%.2f\t>= 0.9\t%s\n", label, j / t, (j / t >= 0.9 ? "met" : "MISSED")
  }'
done
# Memory may grow with the input only by the register of spell keys met
# (a key that comes back must be told from a new one): 16 bytes a slot, the
# table at most three quarters full, and while it grows the old table beside
# the new one: at most 64 bytes a spell at the peak. The figure is what a
# spell more costs at the peak.
spells() { awk -F, 'NR > 1 && $1 != last { n++; last = $1 } END { print n }' "$1"; }
small_spells=$(spells "$work/activity-$small.csv") large_spells=$(spells "$work/activity-$large.csv")
echo "csv bench: peak memory to tables on $cores threads: ${memory[tables,$small,$cores]} KiB for $small_spells spells, ${memory[tables,$large,$cores]} KiB for $large_spells spells" >&2
awk -v s="${memory[tables,$small,$cores]}" -v l="${memory[tables,$large,$cores]}" -v ss="$small_spells" -v ls="$large_spells" \
    -v small="$small" -v large="$large" 'BEGIN {
  perSpell = (l - s) * 1024 / (ls - ss)
  printf "csv: peak memory added per spell, %d to %d episodes (bytes)\t%.1f\t<= 64\t%s\n", small, large, perSpell, (perSpell <= 64 ? "met" : "MISSED")
}'
