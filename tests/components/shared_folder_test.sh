#!/usr/bin/env bash
# A second user in a shared sticky output folder (mode 1777): user B
# ("nobody", without root's groups) plants records, temporaries, symbolic and
# hard links, named pipes and held locks; then user A (root, running the test)
# converts the pair "run" into that folder, with the writer library as a
# program (a one-file batch: the folder's sweep, then the writer) or with
# `zovazivi convert`. Every row expects that nothing but A's own pair changes:
# the folder (less that pair) and a sibling folder are hashed before and
# after. A row expects A's pair to be committed, or to fail with a reason
# naming what stood in its way; what A left alone is named as refused.
# A watchdog ends a run that hangs.
#   shared_folder_test.sh WRITER_HELPER ZOVAZIVI
# Needs root and setpriv; skipped (77) without them.
set -euo pipefail

helper_built=${1:?usage: shared_folder_test.sh WRITER_HELPER ZOVAZIVI}
zovazivi=${2:?usage: shared_folder_test.sh WRITER_HELPER ZOVAZIVI}
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "shared_folder_test: SKIPPED: needs root, setpriv and the user nobody"
  exit 77
fi
echo "shared_folder_test: run under" \
  "$(sysctl fs.protected_symlinks fs.protected_hardlinks fs.protected_fifos fs.protected_regular |
    tr '\n' ' ')"

fail() {
  echo "shared_folder_test: FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d /tmp/zovazivi-shared-XXXXXX)
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
# B runs the same helper; it may not reach the build folder.
helper=$work/writer_helper
cp "$helper_built" "$helper"
chmod 0755 "$helper"
as_b() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# A source "run" for the rows that run zovazivi.
"$zovazivi" sample -o "$work/samples" >/dev/null
mkdir "$work/src"
cp "$work/samples/gaps_1280x720.zova" "$work/src/run.zova"
cp "$work/samples/gaps_1280x720.zoi" "$work/src/run.zoi"
rm -rf "$work/samples"

shared=$work/shared
far=$work/far
key=$("$helper" key run.zivi run.dex)
record=.zivi-commit-$key
key_nt=$("$helper" key notes.txt todo.txt)

# The folders as every row starts: A's files and earlier pair in the shared
# folder; in the sibling, A's files (one that B may write) and B's.
reset() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  holders=()
  rm -rf "$shared" "$far"
  mkdir "$shared" "$far"
  chmod 1777 "$shared" "$far"
  (umask 077 && echo "A's todo" >"$shared/todo.txt")
  echo "A's notes" >"$shared/notes.txt"
  echo "A's log" >"$shared/app.log"
  echo "A's own" >"$far/a.txt"
  echo "A's, writable by all" >"$far/open.txt"
  chmod 0666 "$far/open.txt"
  as_b sh -c "echo \"B's own\" >'$far/b.txt'"
  [[ $("$helper" "$shared/run.zivi" "$shared/run.dex" 2 300 2>&1; echo $?) == 11 ]] ||
    fail "the earlier pair could not be written"
}

# Type, owner, mode, links, link target and contents' hash of every name
# under $1, less the names given after it.
snapshot() {
  local dir=$1
  shift
  (
    cd "$dir"
    find . -mindepth 1 -printf '%P\t%y\t%U\t%m\t%n\t%l\n' | sort | while IFS=$'\t' read -r name rest; do
      local skip=
      for s in "$@"; do [[ $name == "$s" ]] && skip=yes; done
      [[ -n $skip ]] && continue
      if [[ -f $name && ! -L $name ]]; then
        echo "$name $rest $(sha256sum <"$name" | cut -c1-16)"
      else
        echo "$name $rest"
      fi
    done
  )
}

# Starts `helper hold FILE` as B and waits until the lock is held. (setpriv
# runs the helper in its own process, whose PID is kept to end it.)
hold_as_b() {
  local out=$work/hold.$RANDOM
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$helper" hold "$1" >"$out" 2>&1 </dev/null &
  holders+=($!)
  for _ in $(seq 100); do
    [[ -s $out ]] && return 0
    sleep 0.05
  done
  fail "B could not hold a lock on $1"
}

# --- what B plants, one function per row -------------------------------------

plant_record_naming_a_files() {
  # The record names A's notes.txt and todo.txt as its final names and B's
  # files as the new ones, under the key of those names.
  as_b sh -c "echo B1 >'$shared/.notes.txt.${key_nt}aaaaaaaa.zivi-part'; echo B2 >'$shared/.todo.txt.${key_nt}bbbbbbbb.zivi-part'"
  as_b "$helper" record "$shared" notes.txt todo.txt ".notes.txt.${key_nt}aaaaaaaa.zivi-part" \
    ".todo.txt.${key_nt}bbbbbbbb.zivi-part"
}
plant_record_of_our_pair() {
  as_b sh -c "echo B1 >'$shared/.run.zivi.${key}aaaaaaaa.zivi-part'; echo B2 >'$shared/.run.dex.${key}bbbbbbbb.zivi-part'"
  as_b "$helper" record "$shared" run.zivi run.dex ".run.zivi.${key}aaaaaaaa.zivi-part" \
    ".run.dex.${key}bbbbbbbb.zivi-part"
}
plant_record_with_symlinked_temporaries() {
  as_b ln -s "$far/a.txt" "$shared/.run.zivi.${key}aaaaaaaa.zivi-part"
  as_b ln -s "$shared/app.log" "$shared/.run.dex.${key}bbbbbbbb.zivi-part"
  as_b "$helper" record "$shared" run.zivi run.dex ".run.zivi.${key}aaaaaaaa.zivi-part" \
    ".run.dex.${key}bbbbbbbb.zivi-part"
}
plant_record_naming_another_folder() {
  as_b "$helper" record "$shared" run.zivi run.dex "./../far/.run.zivi.${key}aaaaaaaa.zivi-part" \
    "../far/a.txt" ".run.zivi.${key}cccccccc.zivi-part" "./../far/b.txt"
}
plant_hard_link_at_the_lock() {
  as_b ln "$far/open.txt" "$shared/$record"
}
plant_held_lock_of_our_pair() {
  hold_as_b "$shared/$record"
}
plant_held_lock_of_another_pair() {
  hold_as_b "$shared/.zivi-commit-0123456789abcdef"
}
plant_fifo_at_the_lock() {
  as_b mkfifo "$shared/$record"
}
plant_folder_at_the_lock() {
  as_b mkdir "$shared/$record"
}
plant_symlink_at_the_lock() {
  as_b ln -s "$far/a.txt" "$shared/$record"
}
plant_fifo_at_another_record() {
  as_b mkfifo "$shared/.zivi-commit-fedcba9876543210"
}
plant_temporary_of_our_pair() {
  as_b sh -c "echo B >'$shared/.run.zivi.${key}0000beef.zivi-part'"
}
plant_symlink_as_a_temporary() {
  as_b ln -s "$shared/todo.txt" "$shared/.run.zivi.${key}0000beef.zivi-part"
}
plant_fifo_as_a_temporary() {
  as_b mkfifo "$shared/.run.dex.${key}0000beef.zivi-part"
}
plant_running_writer_of_b() {
  hold_as_b "$shared/.b.zivi.${key}0000beef.zivi-part"
}
plant_earlier_pair_of_b() {
  rm "$shared/run.zivi" "$shared/run.dex"
  as_b "$helper" "$shared/run.zivi" "$shared/run.dex" 1 200 || [[ $? == 11 ]]
}

# --- the table ---------------------------------------------------------------
# row | A runs (helper or cli) | A's pair (committed or failed) | the
# failure's text after the folder's path (- for none) | a refused file: the
# text after the folder's path (- for none; not shown by cli)
rows=(
  "record_naming_a_files|helper|committed|-|.zivi-commit-$key_nt: owned by another user (uid 65534)"
  "record_naming_a_files|cli|committed|-|-"
  "record_of_our_pair|helper|failed|$record: owned by another user (uid 65534); left alone|$record: owned by another user"
  "record_with_symlinked_temporaries|helper|failed|$record: owned by another user|$record"
  "record_naming_another_folder|helper|failed|$record: owned by another user|$record"
  "hard_link_at_the_lock|helper|failed|$record: a file with 2 links|$record: a file with 2 links"
  "held_lock_of_our_pair|helper|failed|$record: owned by another user (uid 65534), locked by process|-"
  "held_lock_of_our_pair|cli|failed|-|-"
  "held_lock_of_another_pair|helper|committed|-|-"
  "fifo_at_the_lock|helper|failed|$record: a named pipe, not a file of this converter; left alone|$record: a named pipe"
  "folder_at_the_lock|helper|failed|$record: a folder|$record: a folder"
  "symlink_at_the_lock|helper|failed|$record: a symbolic link|$record: a symbolic link"
  "fifo_at_another_record|helper|committed|-|.zivi-commit-fedcba9876543210: a named pipe"
  "temporary_of_our_pair|helper|committed|-|.run.zivi.${key}0000beef.zivi-part: owned by another user"
  "symlink_as_a_temporary|helper|committed|-|.run.zivi.${key}0000beef.zivi-part: a symbolic link"
  "fifo_as_a_temporary|helper|committed|-|.run.dex.${key}0000beef.zivi-part: a named pipe"
  "running_writer_of_b|helper|committed|-|-"
  "earlier_pair_of_b|helper|committed|-|-"
)

for row in "${rows[@]}"; do
  IFS='|' read -r name runner outcome reason refused <<<"$row"
  reset
  "plant_$name"
  before=$(snapshot "$shared" run.zivi run.dex)
  before_far=$(snapshot "$far")
  pair_before=$(snapshot "$shared" | grep -E '^run\.(zivi|dex) ' || true)
  err=$work/err
  start=$(date +%s.%N)
  set +e
  if [[ $runner == helper ]]; then
    timeout 60 "$helper" "$shared/run.zivi" "$shared/run.dex" 3 400 2>"$err"
    rc=$?
    [[ $rc == 11 ]] && got=committed || got=failed
  else
    timeout 60 "$zovazivi" convert -o "$shared" "$work/src/run.zova" >"$err" 2>&1
    rc=$?
    grep -q $'\t完成\t' "$err" && got=committed || got=failed
  fi
  set -e
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  [[ $rc != 124 ]] || fail "$name ($runner): hung (ended by the watchdog)"
  [[ $got == "$outcome" ]] || fail "$name ($runner): expected $outcome, got exit $rc: $(cat "$err")"
  after=$(snapshot "$shared" run.zivi run.dex)
  [[ $after == "$before" ]] || fail "$name ($runner): the shared folder changed:
$(diff <(echo "$before") <(echo "$after"))"
  [[ $(snapshot "$far") == "$before_far" ]] || fail "$name ($runner): the sibling folder changed"
  if [[ $outcome == committed ]]; then
    "$zovazivi" info "$shared/run.zivi" >/dev/null || fail "$name ($runner): the new pair is not whole"
  else
    [[ $(snapshot "$shared" | grep -E '^run\.(zivi|dex) ' || true) == "$pair_before" ]] ||
      fail "$name ($runner): the earlier pair changed"
  fi
  if [[ $reason != - ]]; then
    grep "^failure: [0-9]* " "$err" | grep -qF "$shared/$reason" ||
      fail "$name ($runner): the failure does not say \"$reason\": $(cat "$err")"
  fi
  if [[ $refused != - ]]; then
    grep "^refused: " "$err" | grep -qF "$shared/$refused" ||
      fail "$name ($runner): nothing refused as \"$refused\": $(cat "$err")"
  elif [[ $runner == helper ]] && grep -q "^refused: " "$err"; then
    fail "$name ($runner): refused what is not in the way: $(cat "$err")"
  fi
  echo "shared_folder_test: $name ($runner): $got in ${took}s, nothing else changed"
done
echo "shared_folder_test: ${#rows[@]} rows, each left everything but A's own pair as it was"
