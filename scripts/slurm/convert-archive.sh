#!/usr/bin/env bash
# Converts every ZOVA source below SRC_DIR into OUT_DIR on a Slurm cluster:
# one array job of TASKS tasks (default 4), each converting its shard of the
# source list, and a report job that runs when they have all ended.
#
#   scripts/slurm/convert-archive.sh SRC_DIR OUT_DIR [TASKS]
#
# SRC_DIR and OUT_DIR must be on a file system that every node sees, under
# the same paths. Submitting again converts only what is missing or stale.
# Environment: ZOVAZIVI (the zovazivi binary; default: the one on PATH),
# CPUS_PER_TASK (default 1), SBATCH_ARGS (more sbatch options, such as a
# partition or a time limit), STATE_DIR (lists, results and reports; default
# OUT_DIR/.convert-archive).
set -euo pipefail

if (($# < 2 || $# > 3)); then
  echo "usage: $0 SRC_DIR OUT_DIR [TASKS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
SRC_DIR=$(realpath -e -- "$1")
mkdir -p -- "$2"
OUT_DIR=$(realpath -e -- "$2")
tasks=${3:-4}
if ! [[ $tasks =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: TASKS must be a positive number, not '$tasks'" >&2
  exit 2
fi
ZOVAZIVI=$(realpath -e -- "${ZOVAZIVI:-$(command -v zovazivi)}")
STATE_DIR=${STATE_DIR:-$OUT_DIR/.convert-archive}
mkdir -p -- "$STATE_DIR"
STATE_DIR=$(realpath -e -- "$STATE_DIR")

# One folder per submission, named by its start time (oldest sorts first).
RUN_DIR=$STATE_DIR/$(date -u +%Y%m%dT%H%M%S.%NZ)
mkdir -p -- "$RUN_DIR/results" "$RUN_DIR/logs"
LIST=$RUN_DIR/sources.list
# The converter takes ".zova" in any letter case (RUN.ZOVA beside RUN.ZOI).
find "$SRC_DIR" -type f -iname '?*.zova' -print0 >"$LIST"
count=$(tr -cd '\0' <"$LIST" | wc -c)
export ZOVAZIVI SRC_DIR OUT_DIR STATE_DIR RUN_DIR LIST

# sbatch reads the template when it is called; everything else comes from
# the exported environment.
# shellcheck disable=SC2086
array_id=$(sbatch --parsable --export=ALL --array="0-$((tasks - 1))" \
  --cpus-per-task="${CPUS_PER_TASK:-1}" --output="$RUN_DIR/logs/task-%a.out" \
  --error="$RUN_DIR/logs/task-%a.log" ${SBATCH_ARGS:-} "$here/convert-array.sbatch")
array_id=${array_id%%;*}
# shellcheck disable=SC2086
report_id=$(sbatch --parsable --export=ALL --dependency="afterany:$array_id" \
  --output="$RUN_DIR/logs/report.out" --error="$RUN_DIR/logs/report.log" ${SBATCH_ARGS:-} \
  "$here/report.sbatch")
report_id=${report_id%%;*}

echo "sources: $count in $SRC_DIR"
echo "conversion: array job $array_id ($tasks tasks)"
echo "report: job $report_id, writes $RUN_DIR/report.txt and $RUN_DIR/report.json"
