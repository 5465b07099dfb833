#!/usr/bin/env bash
# Converts into a folder on a real exFAT file system (no hard links, no
# journal, no owners: every file shows the mount's uid, here not ours) three
# times over, as from a USB stick: every run must end "完成" for every file,
# remove what a killed converter left, leave nothing but the output pairs
# behind, and write the same bytes as a conversion on the build machine's own
# file system. Then two converters at once, over and over, write R.zova and
# r.zova (one file on exFAT, which folds letter case): each must end whole,
# or fail with a reason other than a lost race (1004), and the folder must
# hold one whole pair and nothing else.
#   exfat_test.sh ZOVAZIVI
# Needs root, a loop device, /dev/fuse, mkfs.exfat (exfatprogs) and
# mount.exfat-fuse (exfat-fuse). Where any is missing it fails loudly.
set -euo pipefail

zovazivi=${1:?usage: exfat_test.sh ZOVAZIVI}
fail() {
  echo "exfat_test: FAILED: $*" >&2
  exit 1
}

for tool in losetup mkfs.exfat mount.exfat-fuse; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[[ $(id -u) -eq 0 ]] || fail "needs root to attach a loop device and mount it"

work=$(mktemp -d /tmp/zovazivi-exfat-XXXXXX)
loop=""
mounted=""
cleanup() {
  if [[ -n $mounted ]]; then
    umount "$work/mnt" 2>/dev/null || fusermount -u "$work/mnt" 2>/dev/null ||
      umount -l "$work/mnt" || echo "exfat_test: could not unmount $work/mnt" >&2
  fi
  if [[ -n $loop ]]; then
    losetup -d "$loop" || echo "exfat_test: could not detach $loop" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s 64M "$work/exfat.img"
loop=$(losetup -f --show "$work/exfat.img") || fail "no loop device could be attached"
mkfs.exfat "$loop" >/dev/null || fail "mkfs.exfat $loop"
mkdir "$work/mnt"
# Files show uid 65534, not the converter's: the owner check must let them pass.
mount.exfat-fuse -o uid=65534,gid=65534 "$loop" "$work/mnt" ||
  fail "mount.exfat-fuse $loop (is /dev/fuse there?)"
mounted=yes
grep -q " $work/mnt fuse" /proc/mounts || fail "$work/mnt is not a FUSE mount"

# Two small sources, one of them under a name with a space and Chinese.
mkdir "$work/samples" "$work/src"
"$zovazivi" sample -o "$work/samples" >/dev/null
cp "$work/samples/gaps_1280x720.zova" "$work/src/"
cp "$work/samples/gaps_1280x720.zoi" "$work/src/"
cp "$work/samples/gaps_1280x720.zova" "$work/src/第二 卷.zova"
cp "$work/samples/gaps_1280x720.zoi" "$work/src/第二 卷.zoi"
rm -rf "$work/samples"
sources=("$work/src/gaps_1280x720.zova" "$work/src/第二 卷.zova")

mkdir "$work/ext4" "$work/mnt/输出"
"$zovazivi" convert -o "$work/ext4" "${sources[@]}" >/dev/null || fail "the conversion on $(stat -f -c %T /tmp)"
expected=$(cd "$work/ext4" && ls -A | sort)

for run in 1 2 3; do
  # What a killed converter leaves: a temporary nobody holds a lock on.
  [[ $run != 2 ]] || : >"$work/mnt/输出/.gaps_1280x720.zivi.0123456789abcdef0a1b2c3d.zivi-part"
  out=$("$zovazivi" convert -o "$work/mnt/输出" "${sources[@]}") || fail "run $run exited $?: $out"
  lines=$(printf '%s\n' "$out" | grep -c $'\t完成\t' || true)
  [[ $lines -eq 2 ]] || fail "run $run: not every file ended 完成: $out"
  left=$(cd "$work/mnt/输出" && ls -A | sort)
  [[ $left == "$expected" ]] || fail "run $run left: $left"
  while IFS= read -r f; do
    cmp -s "$work/ext4/$f" "$work/mnt/输出/$f" || fail "run $run: $f differs from the one made on ext4"
  done <<<"$expected"
  # The pair checks out completely.
  "$zovazivi" info "$work/mnt/输出/gaps_1280x720.zivi" >/dev/null || fail "run $run: info"
done
echo "exfat_test: 3 runs on exFAT, every file 完成, nothing left behind, same bytes as on ext4"

# Two sources whose names differ only in letter case, of different contents
# (one frame and two), converted by two processes at once.
mkdir "$work/case" "$work/mnt/大小写"
printf 'P5 8 8 255\n%s' "$(head -c 64 /dev/zero | tr '\0' 'x')" | cjpeg -quality 50 >"$work/case/f.jpg" ||
  fail "cjpeg (libjpeg-turbo-progs) made no JPEG"
"$zovazivi" pack -o "$work/case/R.zova" "$work/case/f.jpg" >/dev/null || fail "pack R.zova"
"$zovazivi" pack -o "$work/case/r.zova" "$work/case/f.jpg" "$work/case/f.jpg" >/dev/null ||
  fail "pack r.zova"
rounds=8
for round in $(seq "$rounds"); do
  timeout 120 "$zovazivi" convert -o "$work/mnt/大小写" "$work/case/R.zova" >"$work/case/R.out" 2>&1 &
  upper=$!
  timeout 120 "$zovazivi" convert -o "$work/mnt/大小写" "$work/case/r.zova" >"$work/case/r.out" 2>&1 &
  lower=$!
  for name in R r; do
    if [[ $name == R ]]; then pid=$upper; else pid=$lower; fi
    rc=0
    wait "$pid" || rc=$?
    [[ $rc != 124 ]] || fail "round $round: $name.zova hung"
    if ! grep -q $'\t完成\t' "$work/case/$name.out"; then
      grep -q '写入ZIVI文件失败' "$work/case/$name.out" &&
        fail "round $round: $name.zova failed as a lost race (1004): $(cat "$work/case/$name.out")"
      [[ $rc != 0 ]] || fail "round $round: $name.zova neither 完成 nor failed: $(cat "$work/case/$name.out")"
    fi
  done
  left=$(cd "$work/mnt/大小写" && ls -A | tr 'R' 'r' | sort | tr '\n' ' ')
  [[ $left == "r.dex r.zivi " ]] || fail "round $round: the folder holds: $left"
  data=$(cd "$work/mnt/大小写" && ls -A | grep -i '^r\.zivi$')
  "$zovazivi" info "$work/mnt/大小写/$data" >/dev/null || fail "round $round: the pair is not whole"
done
echo "exfat_test: $rounds rounds of R.zova and r.zova at once: one whole pair each time, no lost race"

# Both in one run: the output folder folds letter case, so they clash. R.zova
# comes first and keeps the pair; r.zova fails before it writes anything.
mkdir "$work/mnt/一批"
rc=0
timeout 120 "$zovazivi" convert --json -o "$work/mnt/一批" "$work/case/R.zova" "$work/case/r.zova" \
  >"$work/case/both.out" 2>&1 || rc=$?
[[ $rc == 1 ]] || fail "R.zova and r.zova in one run: expected exit 1, got $rc: $(cat "$work/case/both.out")"
grep -q '"source":"'"$work"'/case/r.zova","status":1001' "$work/case/both.out" ||
  fail "r.zova was not refused as a clash: $(cat "$work/case/both.out")"
grep -q '"reason":"另一个源文件写入同一输出文件' "$work/case/both.out" ||
  fail "the clash says no reason: $(cat "$work/case/both.out")"
"$zovazivi" info "$work/mnt/一批/R.zivi" | grep -q '^images: 1,' ||
  fail "the pair is not R.zova's one frame: $("$zovazivi" info "$work/mnt/一批/R.zivi")"
echo "exfat_test: R.zova and r.zova in one run: the second is refused as a clash"
