#!/usr/bin/env bash
# File managers draw .zova and .zivi files: the installed thumbnailer entry and
# MIME types, run by a real thumbnail service (tumbler, as Xfce's file manager
# uses it), give a PNG in the thumbnail cache.
#   thumbnailer_test.sh BUILD_DIR
# BUILD_DIR is a built tree; its runtime files are installed with
# `cmake --install` into a folder of the test's. A private D-Bus daemon and
# tumblerd are started for the test, with XDG folders of its own, and stopped
# again by their PIDs.
set -euo pipefail
export LC_ALL=C.UTF-8

build=$(cd "${1:?usage: thumbnailer_test.sh BUILD_DIR}" && pwd)
fail() {
  echo "thumbnailer_test: FAILED: $*" >&2
  exit 1
}
tumblerd=$(ls /usr/lib/*/tumbler-1/tumblerd 2>/dev/null | head -1 || true)
[[ -x $tumblerd ]] || fail "tumblerd is missing (the package tumbler; scripts/install-deps.sh installs it)"
for tool in dbus-daemon dbus-send update-mime-database cjpeg md5sum cmake; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/zovazivi-thumbnailer-XXXXXX)
bus_pid=""
tumbler_pid=""
cleanup() {
  local pid
  for pid in $tumbler_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    # Not children of this shell (the bus daemon forks), so wait by polling.
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --component runtime >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
[[ -f $prefix/share/thumbnailers/zovazivi.thumbnailer ]] || fail "no share/thumbnailers/zovazivi.thumbnailer"
grep -qx 'Exec=zovazivi thumbnail -s %s %i %o' "$prefix/share/thumbnailers/zovazivi.thumbnailer" ||
  fail "the thumbnailer's Exec line"

# What a user's session would have: the thumbnailer and the MIME types in
# XDG_DATA_HOME, the program on PATH.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_DATA_DIRS=/usr/local/share:/usr/share
export PATH="$prefix/bin:$PATH"
mkdir -p "$HOME" "$XDG_DATA_HOME/thumbnailers" "$XDG_DATA_HOME/mime/packages" "$XDG_CACHE_HOME" \
  "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$prefix/share/thumbnailers/zovazivi.thumbnailer" "$XDG_DATA_HOME/thumbnailers/"
cp "$prefix/share/mime/packages/ZOVAZiviConvert.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime"
grep -q '^application/x-zivi' "$XDG_DATA_HOME/mime/types" || fail "application/x-zivi is not in the MIME database"

echo "== files"
# A ZOVA source of two 320x200 frames and its conversion.
mkdir "$work/files" "$work/out"
for n in 1 2; do
  { printf 'P6\n320 200\n255\n'; head -c $((320 * 200 * 3)) /dev/urandom; } >"$work/f$n.ppm"
  cjpeg -quality 80 "$work/f$n.ppm" >"$work/f$n.jpg"
done
zovazivi pack -o "$work/files/survey.zova" "$work/f1.jpg" "$work/f2.jpg" >/dev/null
zovazivi convert -o "$work/out" "$work/files/survey.zova" >/dev/null
mv "$work/out/survey.zivi" "$work/files/converted.zivi"
mv "$work/out/survey.dex" "$work/files/converted.dex"

echo "== services"
# A session bus of the test's own: no service is started on demand, so the
# only thumbnailer on it is the tumblerd started here.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --fork --print-address=3 --print-pid=4 \
  3>"$work/bus.address" 4>"$work/bus.pid" </dev/null >/dev/null 2>"$work/bus.log" ||
  { cat "$work/bus.log" >&2; fail "dbus-daemon"; }
bus_pid=$(head -1 "$work/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
[[ $bus_pid =~ ^[0-9]+$ && -n $DBUS_SESSION_BUS_ADDRESS ]] || fail "dbus-daemon gave no PID or address"

"$tumblerd" >"$work/tumblerd.log" 2>&1 &
tumbler_pid=$!
service=org.freedesktop.thumbnails.Thumbnailer1
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$service" 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  kill -0 "$tumbler_pid" 2>/dev/null || { cat "$work/tumblerd.log" >&2; fail "tumblerd ended"; }
  sleep 0.1
done

echo "== thumbnails"
uris=()
for name in survey.zova converted.zivi; do
  uris+=("file://$work/files/$name")
done
dbus-send --session --print-reply --dest=$service /org/freedesktop/thumbnails/Thumbnailer1 \
  $service.Queue "array:string:${uris[0]},${uris[1]}" \
  "array:string:application/x-zova,application/x-zivi" string:normal string:default uint32:0 \
  >"$work/queue.log" 2>&1 || { cat "$work/queue.log" >&2; fail "Queue"; }

# The PNG of a URI in the cache: named by the MD5 of the URI; at most
# 128 x 128 for the "normal" size, its aspect ratio kept.
for uri in "${uris[@]}"; do
  png="$XDG_CACHE_HOME/thumbnails/normal/$(printf '%s' "$uri" | md5sum | cut -d' ' -f1).png"
  for _ in $(seq 300); do
    [[ -s $png ]] && break
    sleep 0.1
  done
  [[ -s $png ]] || { cat "$work/tumblerd.log" >&2; fail "no thumbnail of $uri in $png"; }
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is no PNG"
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4, $7 * 256 + $8 }')
  [[ $size == "128 80" ]] || fail "$uri: thumbnail of $size pixels, expected 128 80"
done
echo "thumbnailer_test: tumbler drew both files"
