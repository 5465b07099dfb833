#!/usr/bin/env bash
# Runs out of space for real: a 2 MiB tmpfs holds an earlier pair, and a
# conversion that needs more fails. The earlier pair must stay byte for byte,
# no temporary may be left, and the writer's failure must name the file and
# say "No space left on device".
#   full_disk_test.sh WRITER_HELPER ZOVAZIVI
# Needs root to mount the tmpfs; fails loudly without it.
set -euo pipefail

helper=${1:?usage: full_disk_test.sh WRITER_HELPER ZOVAZIVI}
zovazivi=${2:?usage: full_disk_test.sh WRITER_HELPER ZOVAZIVI}
fail() {
  echo "full_disk_test: FAILED: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root to mount a tmpfs"

work=$(mktemp -d /tmp/zovazivi-full-XXXXXX)
mounted=""
cleanup() {
  if [[ -n $mounted ]]; then
    umount "$work/mnt" || echo "full_disk_test: could not unmount $work/mnt" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
mount -t tmpfs -o size=2m tmpfs "$work/mnt" || fail "mount -t tmpfs"
mounted=yes
out=$work/mnt

snapshot() { (cd "$out" && ls -A | sort && sha256sum -- * 2>/dev/null); }

# The writer library: 200 KB, then 4 MB over it.
[[ $("$helper" "$out/run.zivi" "$out/run.dex" 2 100000 2>&1; echo $?) == 11 ]] ||
  fail "the earlier pair could not be written"
before=$(snapshot)
rc=0
timeout 60 "$helper" "$out/run.zivi" "$out/run.dex" 4 1000000 2>"$work/err" || rc=$?
[[ $rc == 12 ]] || fail "the writer: expected a failed save (12), got $rc: $(cat "$work/err")"
grep -q "^failure: 28 $out/\.run\.zivi\.[0-9a-f]\{16\}[0-9a-z]\{8\}\.zivi-part: .*No space left on device" \
  "$work/err" || fail "the failure does not name the data file and ENOSPC: $(cat "$work/err")"
[[ $(snapshot) == "$before" ]] || fail "the writer changed the folder: $(ls -A "$out")"
echo "full_disk_test: writer: $(sed 's/^failure: [0-9]* //' "$work/err")"

# zovazivi convert: a small source first, then a large one of the same name.
mkdir "$work/src" "$work/samples"
"$zovazivi" sample -o "$work/samples" >/dev/null
printf 'P5 8 8 255\n%s' "$(head -c 64 /dev/zero | tr '\0' 'x')" | cjpeg >"$work/f.jpg" ||
  fail "cjpeg (libjpeg-turbo-progs) made no JPEG"
"$zovazivi" pack -o "$work/src/big.zova" "$work/f.jpg" >/dev/null
rm "$out/run.zivi" "$out/run.dex"
"$zovazivi" convert -o "$out" "$work/src/big.zova" >"$work/small" 2>&1 || true
grep -q $'\t完成\t' "$work/small" ||
  fail "the small conversion did not end 完成: $(cat "$work/small"; ls -la "$out"; df -k "$out")"
before=$(snapshot)
cp "$work/samples/gaps_1280x720.zova" "$work/src/big.zova"
cp "$work/samples/gaps_1280x720.zoi" "$work/src/big.zoi"
rc=0
timeout 60 "$zovazivi" convert -o "$out" "$work/src/big.zova" >"$work/cli" 2>&1 || rc=$?
[[ $rc == 1 ]] || fail "zovazivi convert: expected exit 1, got $rc: $(cat "$work/cli")"
grep -q '写入ZIVI文件失败' "$work/cli" || fail "no write failure reported: $(cat "$work/cli")"
[[ $(snapshot) == "$before" ]] || fail "zovazivi convert changed the folder: $(ls -A "$out")"
# The line's last column says why, naming the file and the system's words.
grep -q $'\t写入ZIVI文件失败：磁盘已满: '"$out"'/\.big\.zivi\..*No space left on device$' "$work/cli" ||
  fail "the reason does not name the file and ENOSPC: $(cat "$work/cli")"
echo "full_disk_test: out of space, the earlier pairs stood and nothing was left behind"
