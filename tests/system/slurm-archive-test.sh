#!/usr/bin/env bash
# The Slurm recipe (scripts/slurm/convert-archive.sh) on a real single-node
# cluster that this script starts from Debian's slurm-wlm and munge, with
# every pid, log, state and socket file in a folder of its own:
#   1. 4 tasks convert the sample sources, in two folders with the same
#      names; the outputs are byte-identical to plain `zovazivi convert` runs;
#   2. submitting again converts nothing;
#   3. a task cancelled while it converts a large source leaves the archive
#      incomplete (the report says so), and the next submission completes it.
# It cancels every job and stops exactly the daemons it started, also when a
# check fails. Needs root (munged runs as the munge user, slurmd as root).
#
#   tests/system/slurm-archive-test.sh ZOVAZIVI_BINARY
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 ZOVAZIVI_BINARY" >&2
  exit 2
fi
ZOVAZIVI=$(realpath -e -- "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
recipe=$repo/scripts/slurm/convert-archive.sh

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "--- $*"; }

for tool in munged slurmctld slurmd sbatch squeue scancel sinfo setpriv cjpeg; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[[ $(id -u) -eq 0 ]] || fail "must run as root"

T=$(mktemp -d /tmp/zovazivi-slurm.XXXXXX)
chmod 755 "$T"  # munged, running as munge, must reach its folder inside
daemons=()      # "name pid" of what this script started, in start order

stop_all() {
  local status=$?
  set +e
  if [[ -n ${SLURM_CONF:-} ]] && [[ -f $SLURM_CONF ]]; then
    # Jobs first, while slurmctld and slurmd can still end them.
    scancel --quiet --user=root 2>/dev/null
    for _ in $(seq 50); do
      [[ -z $(squeue -h -o %i 2>/dev/null) ]] && break
      sleep 0.2
    done
  fi
  local i pid
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    read -r _ pid <<<"${daemons[i]}"
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    wait "$pid" 2>/dev/null
  done
  if ((status != 0)); then
    echo "daemon logs:" >&2
    tail -n 20 "$T"/munge/munged.log "$T"/slurm/log/*.log >&2 2>/dev/null
  fi
  if ((status == 0)) || [[ -z ${KEEP_SLURM_TEST:-} ]]; then
    rm -rf "$T"
  else
    echo "left in $T" >&2
  fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Two ports nothing listens on.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 20000))
    if [[ $port != "${1:-}" ]] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}

step "munged"
# Key, seed and log private to munge; the socket where everyone reaches it.
install -d -o munge -g munge -m 700 "$T/munge"
install -d -o munge -g munge -m 755 "$T/munge-socket"
head -c 1024 /dev/urandom >"$T/munge/munge.key"
chown munge:munge "$T/munge/munge.key"
chmod 400 "$T/munge/munge.key"
socket=$T/munge-socket/munge.socket
setpriv --reuid=munge --regid=munge --init-groups munged --foreground --socket="$socket" \
  --key-file="$T/munge/munge.key" --pid-file="$T/munge/munged.pid" \
  --log-file="$T/munge/munged.log" --seed-file="$T/munge/munged.seed" 2>>"$T/munged.err" &
daemons+=("munged $!")
for _ in $(seq 100); do
  [[ -S $socket ]] && break
  sleep 0.05
done
munge -n -S "$socket" | unmunge -S "$socket" >/dev/null || fail "munge does not answer"

step "slurmctld, slurmd"
S=$T/slurm
mkdir -p "$S"/{state,spool,log,run}
host=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port "$ctld_port")
export SLURM_CONF=$S/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=zovazivi-test
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$S/state
SlurmdSpoolDir=$S/spool
SlurmctldPidFile=$S/run/slurmctld.pid
SlurmdPidFile=$S/run/slurmd.pid
SlurmctldLogFile=$S/log/slurmctld.log
SlurmdLogFile=$S/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
KillWait=10
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -c -f "$SLURM_CONF" >>"$S/log/slurmctld.out" 2>&1 &
daemons+=("slurmctld $!")
slurmd -D -f "$SLURM_CONF" >>"$S/log/slurmd.out" 2>&1 &
daemons+=("slurmd $!")
for _ in $(seq 150); do
  [[ $(sinfo -h -N -o %t 2>/dev/null) == idle ]] && break
  sleep 0.2
done
[[ $(sinfo -h -N -o %t) == idle ]] || fail "the node did not come up: $(sinfo -N 2>&1)"

# Waits until no job is left, at most $1 seconds.
wait_for_jobs() {
  for _ in $(seq $((${1:-300} * 5))); do
    [[ -z $(squeue -h -o %i) ]] && return 0
    sleep 0.2
  done
  fail "jobs still running: $(squeue)"
}

# Submits the recipe; sets run_dir and array_id from what it prints.
submit() {
  local printed
  printed=$(ZOVAZIVI=$ZOVAZIVI "$recipe" "$src" "$out" 4)
  echo "$printed"
  array_id=$(sed -n 's/^conversion: array job \([0-9]*\) .*/\1/p' <<<"$printed")
  run_dir=$(sed -n 's/^report: job [0-9]*, writes \(.*\)\/report.txt and .*/\1/p' <<<"$printed")
  [[ -n $array_id && -d $run_dir ]] || fail "unexpected output of the recipe"
}

# A value of the run's JSON report.
report_value() {
  "$ZOVAZIVI" report --json --sources "$run_dir/sources.list" --null \
    "$out"/.convert-archive/*/results/*.jsonl | sed -n "s/^  \"$1\": \(.*\),\?$/\1/p" |
    sed 's/,$//'
}

step "sources"
src=$T/archive/src
out=$T/archive/out
ref=$T/archive/ref
"$ZOVAZIVI" sample -o "$src/survey 2026" >/dev/null
mkdir -p "$src/older/年"
cp "$src/survey 2026"/* "$src/older/年/"
# Sources named in upper case are part of the archive too.
for file in "$src/older/年"/*; do
  ext=${file##*.}
  mv -- "$file" "${file%.*}.${ext^^}"
done
for folder in "survey 2026" "older/年"; do
  mkdir -p "$ref/$folder"
  "$ZOVAZIVI" convert -o "$ref/$folder" "$src/$folder"/*.[zZ][oO][vV][aA] >/dev/null
done

step "1: the archive in 4 tasks"
submit
wait_for_jobs 600
[[ -s $run_dir/report.txt ]] || fail "no report"
cat "$run_dir/report.txt"
[[ $(report_value converted) == 6 && $(report_value complete) == true ]] ||
  fail "the report is not of 6 converted sources"
(cd "$ref" && find . -type f | sort) >"$T/ref.files"
(cd "$out" && find . -path ./.convert-archive -prune -o -type f -print | sort) >"$T/out.files"
diff "$T/ref.files" "$T/out.files" || fail "other output files than a plain convert's"
while IFS= read -r file; do
  cmp "$ref/$file" "$out/$file" || fail "$file differs from a plain convert's"
done <"$T/ref.files"
stat -c '%n %i %Y' "$out"/*/*.zivi "$out"/*/*/*.zivi >"$T/before"

step "2: submitting again converts nothing"
submit
wait_for_jobs 600
cat "$run_dir/report.txt"
lines=$(cat "$run_dir"/results/*.jsonl | wc -l)
skipped=$(cat "$run_dir"/results/*.jsonl | grep -c '"skipped":' || true)
[[ $lines == 6 && $skipped == 6 ]] || fail "$skipped of $lines sources skipped"
stat -c '%n %i %Y' "$out"/*/*.zivi "$out"/*/*/*.zivi | diff "$T/before" - ||
  fail "outputs were rewritten"
[[ $(report_value skipped) == 6 && $(report_value complete) == true ]] ||
  fail "the report does not count 6 skipped sources"

step "3: a cancelled task, then a submission that completes the archive"
# A large source (a wide noisy frame, halved on conversion) that keeps its
# task busy for a while.
mkdir -p "$src/big"
{
  printf 'P5\n2400 1600\n255\n'
  head -c $((2400 * 1600)) /dev/urandom
} | cjpeg -grayscale -quality 75 >"$T/big.jpg"
mapfile -t frames < <(yes "$T/big.jpg" | head -n 160)
"$ZOVAZIVI" pack -o "$src/big/large.zova" "${frames[@]}" >/dev/null
submit
# The large source's task: its place in the sorted list, modulo 4.
place=$(find "$src" -type f -iname '?*.zova' | LC_ALL=C sort | grep -n -x -F "$src/big/large.zova" |
  cut -d: -f1)
task=$(((place - 1) % 4))
for _ in $(seq 600); do
  # Its output folder holds the pair under way once the conversion started.
  [[ -n $(find "$out/big" -type f 2>/dev/null) ]] && break
  sleep 0.1
done
state=$(squeue -h -j "${array_id}_$task" -o %t)
[[ $state == R ]] || fail "task $task is not running but '$state'"
sleep 1
scancel "${array_id}_$task"
wait_for_jobs 600
cat "$run_dir/report.txt"
grep -q '"source":"[^"]*/big/large.zova".*"status":1003' "$run_dir/results/task-$task.jsonl" &&
  fail "the cancelled task still converted the large source"
[[ $(report_value complete) == false ]] || fail "the report calls the archive complete"

submit
wait_for_jobs 600
cat "$run_dir/report.txt"
[[ $(cat "$run_dir"/results/*.jsonl | grep -c '"status":1003,"text":"完成"' || true) == 1 ]] ||
  fail "the re-submission did not convert exactly the large source"
[[ $(report_value converted) == 1 && $(report_value skipped) == 6 &&
  $(report_value complete) == true ]] || fail "the report is not complete"
"$ZOVAZIVI" info "$out/big/large.zivi" >/dev/null || fail "the large output is damaged"
echo "PASS"
