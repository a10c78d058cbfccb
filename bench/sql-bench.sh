#!/usr/bin/env bash
# Activity held in PostgreSQL grouped into PostgreSQL (python3 -m velmar
# group-sql --table) against the same activity as a CSV file grouped into
# table files (velmar group --format csv -o DIR), on one thread and on all
# cores, with the peak memory of group-sql at two sizes. The server is a
# throw-away one started by Debian's pg_virtualenv. Prints the figures as
# tab-separated rows (figure, ratio, target, result) for scripts/bench's
# table, and the measurements on standard error.
#
#   bench/sql-bench.sh BUILD_DIR WORK_DIR [SMALL_EPISODES LARGE_EPISODES]
set -euo pipefail
build=$(cd "$1" && pwd) work=$2
small=${3:-100000} large=${4:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${VELMAR_SQL_BENCH_SERVER:-}" ]]; then
  command -v pg_virtualenv >/dev/null || { echo "sql bench: PostgreSQL is not installed (pg_virtualenv)" >&2; exit 1; }
  VELMAR_SQL_BENCH_SERVER=1 exec pg_virtualenv -t "$0" "$@"
fi
url="postgresql://$PGUSER:$PGPASSWORD@$PGHOST:$PGPORT/$PGDATABASE"
cores=$(nproc)
mkdir -p "$work"
options=(--method APC --columns "$root/examples/apc-extract.columns" --spell-key PROVIDER_SPELL_ID
         --episode-order EPISODE_NO)

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"
group_sql=(env VELMAR_BUILD_DIR="$build" PYTHONPATH="$root/python" /usr/bin/python3 -m velmar group-sql --url "$url"
           --into bench --replace --quiet "${options[@]}")

for episodes in "$small" "$large"; do
  [[ -s "$work/activity-$episodes.csv" ]] ||
    /usr/bin/python3 "$root/bench/csv-activity.py" "$episodes" "$work/activity-$episodes.csv" /dev/null
done
head -1 "$work/activity-$small.csv" >"$work/empty.csv"
columns=$(head -1 "$work/empty.csv" | tr -d '\r' | tr ',' '\n' | sed 's/.*/"&" text/' | paste -sd,)
for table in empty "$small" "$large"; do
  psql -q -c "CREATE TABLE \"activity_$table\" ($columns)"
  file="$work/activity-$table.csv"; [[ $table == empty ]] && file="$work/empty.csv"
  psql -q -c "\\copy \"activity_$table\" FROM '$file' WITH (FORMAT csv, HEADER)"
  psql -q -c "VACUUM ANALYZE \"activity_$table\""
done

read -r start_csv _ < <(measure "$build/velmar" group --quiet --jobs 1 "${options[@]}" -o "$work/tables" "$work/empty.csv")
read -r start_sql _ < <(measure "${group_sql[@]}" --table activity_empty --jobs 1)
echo "sql bench: $small and $large episodes, $cores cores, load average $(cut -d' ' -f1 /proc/loadavg) before;" \
     "start-up taken off: velmar group ${start_csv} s, group-sql ${start_sql} s" >&2
declare -A seconds memory
for episodes in "$small" "$large"; do
  for jobs in 1 "$cores"; do
    read -r s kb < <(measure "$build/velmar" group --quiet --jobs "$jobs" "${options[@]}" -o "$work/tables" \
                     "$work/activity-$episodes.csv")
    seconds[csv,$episodes,$jobs]=$(echo "$s - $start_csv" | bc -l); memory[csv,$episodes,$jobs]=$kb
    read -r s kb < <(measure "${group_sql[@]}" --table "activity_$episodes" --jobs "$jobs")
    seconds[sql,$episodes,$jobs]=$(echo "$s - $start_sql" | bc -l); memory[sql,$episodes,$jobs]=$kb
    for path in csv sql; do
      printf 'sql bench: %-3s %8d episodes, %2d threads: %6.2f s, %7.0f episodes/s, peak %7d KiB\n' "$path" \
        "$episodes" "$jobs" "${seconds[$path,$episodes,$jobs]}" \
        "$(echo "$episodes / ${seconds[$path,$episodes,$jobs]}" | bc -l)" "${memory[$path,$episodes,$jobs]}" >&2
    done
  done
done
echo "sql bench: load average $(cut -d' ' -f1 /proc/loadavg) after" >&2

for jobs in 1 "$cores"; do
  label=$([[ $jobs == 1 ]] && echo "1 thread" || echo "$jobs threads")
  awk -v c="${seconds[csv,$large,$jobs]}" -v s="${seconds[sql,$large,$jobs]}" -v label="$label" -v n="$large" 'BEGIN {
    printf "sql: PostgreSQL into PostgreSQL / CSV file into tables, episodes a second, %d, %s\t%.2f\t>= 0.5\t%s\n",
      n, label, c / s, (c / s >= 0.5 ? "met" : "MISSED")
  }'
done
# Memory may grow with the table only by the register of spell keys met, as
# for velmar group: at most 64 bytes a spell at its peak. On one thread the
# run's batches in flight are all there at either size; on all cores the
# smaller extract does not fill them, so that figure is set beside velmar
# group's own peak instead.
spells() { awk -F, 'NR > 1 && $1 != last { n++; last = $1 } END { print n }' "$1"; }
small_spells=$(spells "$work/activity-$small.csv") large_spells=$(spells "$work/activity-$large.csv")
for jobs in 1 "$cores"; do
  echo "sql bench: peak memory on $jobs threads: group-sql ${memory[sql,$small,$jobs]} KiB at $small episodes" \
       "($small_spells spells), ${memory[sql,$large,$jobs]} KiB at $large ($large_spells spells);" \
       "velmar group ${memory[csv,$small,$jobs]} and ${memory[csv,$large,$jobs]} KiB" >&2
done
awk -v s="${memory[sql,$small,1]}" -v l="${memory[sql,$large,1]}" -v ss="$small_spells" -v ls="$large_spells" \
    -v small="$small" -v large="$large" 'BEGIN {
  perSpell = (l - s) * 1024 / (ls - ss)
  printf "sql: group-sql peak memory added per spell, %d to %d episodes, 1 thread (bytes)\t%.1f\t<= 64\t%s\n",
    small, large, perSpell, (perSpell <= 64 ? "met" : "MISSED")
}'
awk -v s="${memory[sql,$large,$cores]}" -v c="${memory[csv,$large,$cores]}" -v n="$large" -v j="$cores" 'BEGIN {
  printf "sql: group-sql peak memory / velmar group peak memory, %d episodes, %d threads\t%.2f\t<= 1.5\t%s\n",
    n, j, s / c, (s / c <= 1.5 ? "met" : "MISSED")
}'
