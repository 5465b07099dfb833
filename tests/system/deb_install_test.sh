#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 (minbase) chroot, as a
# user would: the package must hold exactly the files it should, bring every
# dependency it needs, run from PATH, have its man pages and completion in
# place, and leave nothing behind when purged.
#   deb_install_test.sh BUILD_DIR
# BUILD_DIR is a configured and built release tree; the package is made from
# it with cpack. The fresh chroot is kept as BUILD_DIR/deb-chroot/*.tar.gz and
# reused by later runs, and so are the packages apt downloads (in
# BUILD_DIR/deb-chroot/archives); the mirror is the one apt uses on this machine.
# Needs root, debootstrap and the network.
set -euo pipefail
export LC_ALL=C.UTF-8

build=$(cd "${1:?usage: deb_install_test.sh BUILD_DIR}" && pwd)
fail() {
  echo "deb_install_test: FAILED: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root for debootstrap, chroot and mounts"
for tool in debootstrap cpack dpkg-deb chroot mountpoint lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The bookworm suites apt uses here ("deb URI SUITE COMPONENTS" lines), from
# one-line and deb822 sources alike.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    # Options in brackets ("deb [arch=amd64] URI ...") are dropped.
    sed -E 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && $3 ~ /^bookworm/ { print }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v RS= '
      /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/(^|\n)Enabled: *no/ {
        uris = ""; suites = ""; comps = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) uris = substr(lines[i], 6)
          if (lines[i] ~ /^Suites:/) suites = substr(lines[i], 8)
          if (lines[i] ~ /^Components:/) comps = substr(lines[i], 12)
        }
        nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++)
          if (s[b] ~ /^bookworm/) print "deb " u[a] " " s[b] " " comps
      }' "$file"
  done
}
sources=$(apt_sources | tr -s ' ' | sort -u)
mirror=$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")
[[ -n $mirror ]] || fail "apt on this machine has no bookworm source to take a mirror from"

# The package, made afresh from the build.
work=$(mktemp -d /tmp/zovazivi-deb-XXXXXX)
root="$work/root"
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" ||
      echo "deb_install_test: could not unmount ${mounts[i]}" >&2
  done
  # Never remove a tree that still has something mounted in it.
  if ! grep -qF " $work/" /proc/self/mounts; then
    rm -rf --one-file-system "$work"
  else
    echo "deb_install_test: left $work, something is still mounted there" >&2
  fi
}
trap cleanup EXIT

echo "== package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/pkg/zovazivi_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no zovazivi_*.deb"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "zovazivi_${version}_${arch}.deb" ]] ||
  fail "package file named $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends names no Qt library"
for dep in fonts-wqy-microhei qt6-translations-l10n; do
  dpkg-deb -f "$deb" Depends | grep -q "$dep" || fail "Depends does not name $dep"
done

# Exactly these files: no tests, benchmarks or static libraries.
expected="./usr/bin/ZOVAZiviConvert
./usr/bin/zovazivi
./usr/share/applications/ZOVAZiviConvert.desktop
./usr/share/bash-completion/completions/zovazivi
./usr/share/doc/zovazivi/changelog.Debian.gz
./usr/share/doc/zovazivi/copyright"
for size in 16 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/ZOVAZiviConvert.png"
done
expected+=$'\n'"./usr/share/lintian/overrides/zovazivi
./usr/share/man/man1/ZOVAZiviConvert.1.gz
./usr/share/man/man1/zovazivi.1.gz
./usr/share/metainfo/org.zovazivi.ZOVAZiviConvert.metainfo.xml
./usr/share/mime/packages/ZOVAZiviConvert.xml
./usr/share/thumbnailers/zovazivi.thumbnailer"
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[[ $actual == "$(sort <<<"$expected")" ]] ||
  fail "the package holds other files than expected:"$'\n'"$(diff <(sort <<<"$expected") - <<<"$actual")"

echo "== lintian, AppStream, desktop entry"
# Debian's own checks: no error and no warning (each override in the package
# carries its reason), the software centre's metadata and the desktop entry.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian"; }
maintainer=$(dpkg-deb -f "$deb" Maintainer)
address='<[^@<>]+@[^@<>]+\.[a-z]+>$'
[[ $maintainer =~ $address && $maintainer != *@localhost* && $maintainer != *.invalid* ]] ||
  fail "the maintainer's address is not one mail can reach: $maintainer"
dpkg-deb -x "$deb" "$work/contents"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/contents/usr/share/doc/zovazivi/copyright" || fail "copyright is not in the machine-readable format"
appstreamcli validate --no-net "$work/contents/usr/share/metainfo/org.zovazivi.ZOVAZiviConvert.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
desktop-file-validate "$work/contents/usr/share/applications/ZOVAZiviConvert.desktop" ||
  fail "desktop-file-validate"

echo "== chroot (mirror $mirror)"
tarball="$build/deb-chroot/bookworm-minbase.tar.gz"
mkdir -p "$root"
if [[ ! -f $tarball ]]; then
  mkdir -p "$(dirname "$tarball")"
  debootstrap --variant=minbase --include=man-db bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -30 "$work/debootstrap.log" >&2; fail "debootstrap"; }
  chroot "$root" apt-get clean  # the downloaded packages need not be kept
  tar -C "$root" --numeric-owner -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
else
  tar -C "$root" --numeric-owner -xzf "$tarball"
fi
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mount --bind /dev "$root/dev" && mounts+=("$root/dev")
# The packages apt downloads are kept beside the tarball for later runs.
mkdir -p "$build/deb-chroot/archives/partial"
mount --bind "$build/deb-chroot/archives" "$root/var/cache/apt/archives" &&
  mounts+=("$root/var/cache/apt/archives")

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# Everything on the chroot's file system but the package managers' own state,
# caches, logs and the test's files in /tmp.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/lib/dpkg \
    -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log -o -path ./root \) -prune \
    -o -print) | sort
}

echo "== dependencies"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
# The package's dependencies alone first, so that the files before and after
# the package differ by the package only. Recommends stay out: what the
# programs need must be in Depends.
in_root apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" \
  >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; fail "the dependencies do not install"; }
before=$(snapshot)

echo "== install"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" \
  >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; fail "apt-get install of the package"; }

echo "== run"
in_root bash -euo pipefail -c '
  [[ $(command -v zovazivi) == /usr/bin/zovazivi ]]
  zovazivi --version
  ZOVAZiviConvert --version
  zovazivi sample -o /tmp/sources
  mkdir /tmp/out
  zovazivi convert -o /tmp/out /tmp/sources/*.zova
  zovazivi info /tmp/out/survey_4096x3000.zivi >/dev/null
  zovazivi info /tmp/sources/gaps_1280x720.zova >/dev/null
  zovazivi extract --frames 500-502 -o /tmp/frames /tmp/sources/gaps_1280x720.zova
  ls /tmp/frames/gaps_1280x720_000500.jpg /tmp/frames/gaps_1280x720.frames.csv >/dev/null
  zovazivi thumbnail /tmp/out/survey_4096x3000.zivi /tmp/survey.png
  [[ $(head -c 4 /tmp/survey.png | od -An -c | tr -d " ") == "211PNG" ]]
  for lib in /usr/bin/zovazivi /usr/bin/ZOVAZiviConvert \
      /usr/lib/*/qt6/plugins/platforms/libqxcb.so; do
    if ldd "$lib" | grep "not found"; then echo "$lib: libraries missing" >&2; exit 1; fi
  done
  ls /usr/share/fonts/truetype/wqy/wqy-microhei.ttc /usr/share/qt6/translations/qtbase_zh_CN.qm
  [[ $(man -w zovazivi) == /usr/share/man/man1/zovazivi.1.gz ]]
  [[ $(man -w ZOVAZiviConvert) == /usr/share/man/man1/ZOVAZiviConvert.1.gz ]]
  man zovazivi | grep -q "EXIT STATUS"
  bash -n /usr/share/bash-completion/completions/zovazivi
  source /usr/share/bash-completion/completions/zovazivi
  complete -p zovazivi | grep -q _zovazivi
' || fail "the installed programs, man pages or completion (see above)"

echo "== purge"
in_root apt-get purge -y -qq zovazivi >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get purge"; }
after=$(snapshot)
if [[ $before != "$after" ]]; then
  fail "purging left the chroot's files changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
fi
echo "deb_install_test: the package installs, runs and purges cleanly"
