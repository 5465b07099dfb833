#!/usr/bin/env bash
# Runs after every task of the conversion (afterany: also when some failed or
# were cancelled) and merges the JSON lines of this run and of every earlier
# one into one report. Run folders are named by their UTC start time, so the
# glob lists them oldest first and the latest line of a source wins.
#SBATCH --job-name=zovazivi-report
#SBATCH --cpus-per-task=1
set -uo pipefail
shopt -s nullglob
results=("$STATE_DIR"/*/results/*.jsonl)
"$ZOVAZIVI" report --json --sources "$LIST" --null "${results[@]}" >"$RUN_DIR/report.json"
"$ZOVAZIVI" report --sources "$LIST" --null "${results[@]}" >"$RUN_DIR/report.txt"
