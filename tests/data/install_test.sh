#!/usr/bin/env bash
# Installs the build into a staging folder and checks what a desktop will find there.
#   install_test.sh <build folder> <installed bindir> <installed datadir>
set -u
build=$1 bindir=$2 datadir=$3
stage=$(mktemp -d /tmp/vistrel-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$stage" cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log"; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
share="$stage$datadir"
program="$stage$bindir/merovant-vistrel"
entry="$share/applications/merovant-vistrel.desktop"

[ -x "$program" ] || fail "no program at $bindir/merovant-vistrel"
[ -f "$entry" ] || fail "no desktop entry at $datadir/applications/merovant-vistrel.desktop"
[ -e "$share/applications/merovant-vistrel-handler.desktop" ] &&
  fail "the link handler's entry is the program's to write, not the install's"
if [ -f "$entry" ]; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
  for line in "Name=Merovant Vistrel" "Exec=merovant-vistrel" "Icon=merovant-vistrel" \
              "StartupWMClass=merovant-vistrel" "Type=Application" "Terminal=false"; do
    grep -qxF "$line" "$entry" || fail "the entry lacks the line $line"
  done
fi

# Installed under another prefix than the configured one, the entry still starts the program
# placed there: it names the program, never a folder.
other="$stage-prefix"
if cmake --install "$build" --prefix "$other/usr" >"$other.log" 2>&1; then
  [ -x "$other/usr/bin/merovant-vistrel" ] || fail "no program under the prefix given at install time"
  exec_line=$(grep -m1 '^Exec=' "$other/usr/share/applications/merovant-vistrel.desktop" 2>/dev/null)
  [ "$exec_line" = "Exec=merovant-vistrel" ] || fail "under another prefix the entry runs '${exec_line#Exec=}'"
else
  cat "$other.log"; fail "install with --prefix failed"
fi
rm -rf "$other" "$other.log"

# Each size of the icon theme holds a PNG of exactly that size.
for size in 16 22 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/merovant-vistrel.png"
  if [ ! -f "$png" ]; then fail "no ${size}x${size} icon"; continue; fi
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "${size}x${size} icon is not a PNG"
  # IHDR: width and height, big-endian, at bytes 16 and 20.
  width=$(od -An -tu4 --endian=big -j16 -N4 "$png" | tr -d ' ')
  height=$(od -An -tu4 --endian=big -j20 -N4 "$png" | tr -d ' ')
  [ "$width x $height" = "$size x $size" ] || fail "${size}x${size} icon is $width x $height"
done
svg="$share/icons/hicolor/scalable/apps/merovant-vistrel.svg"
[ -f "$svg" ] && grep -q "<svg" "$svg" || fail "no scalable icon"

if [ "$failures" -gt 0 ]; then
  echo "installed files:"; (cd "$stage" && find . -type f | sort)
  exit 1
fi
echo "install layout ok"
