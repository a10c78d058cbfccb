# Sourced by the benchmark scripts. measure COMMAND...: the seconds and the
# peak resident kilobytes of the faster of two runs of COMMAND (its output
# discarded), as "SECONDS KILOBYTES".
measure() {
  local best="" best_kb=0 line seconds kb
  for _ in 1 2; do
    line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
    read -r seconds kb <<<"$line"
    if [[ -z "$best" ]] || (( $(echo "$seconds < $best" | bc -l) )); then best=$seconds; best_kb=$kb; fi
  done
  echo "$best $best_kb"
}
