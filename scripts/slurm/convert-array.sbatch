#!/usr/bin/env bash
# One task of the array job that converts an archive: its shard of the source
# list, into the output tree, skipping sources whose output is already
# finished. Submitted by convert-archive.sh, which exports ZOVAZIVI, LIST,
# SRC_DIR, OUT_DIR and RUN_DIR; its JSON lines go to RUN_DIR/results.
#SBATCH --job-name=zovazivi-convert
#SBATCH --cpus-per-task=1
set -euo pipefail
exec "$ZOVAZIVI" convert --from "$LIST" --null --tree "$SRC_DIR" -o "$OUT_DIR" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --skip-done --json \
  --threads "${SLURM_CPUS_PER_TASK:-1}" \
  >"$RUN_DIR/results/task-$SLURM_ARRAY_TASK_ID.jsonl"
