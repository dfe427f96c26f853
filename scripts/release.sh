#!/usr/bin/env bash
# Makes the files of a release from a built program: the package, its minisign signature and the
# update manifest that the updater reads.
#
#   scripts/release.sh --key SECRET_KEY --url BASE_URL [--version V] [--notes FILE]
#                      [--program FILE] OUT_DIR
#
# The signature's trusted comment names the version and the platform; the updater installs a
# package only when both match what the manifest offers, so no package ever signed with the key
# can be passed off as another version or platform.
#   --key      the minisign secret key (minisign asks for its password unless it has none)
#   --url      the address the package will be served from, without the file name
#   --version  defaults to the project's version in CMakeLists.txt
#   --notes    a file with the release notes (none by default)
#   --program  defaults to build/release/merovant-vistrel
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
platform=linux-x86_64
key="" url="" version="" notes_file="" program="$here/build/release/merovant-vistrel" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --url) url=${2%/}; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --notes) notes_file=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "$key" ] || [ -z "$url" ] || [ -z "$out" ]; then
  sed -n 5,6p "$0" >&2
  exit 2
fi
if [ -z "$version" ]; then
  version=$(sed -n 's/^project([a-z_]* VERSION \([0-9][0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
fi
case "$version" in
  *[!0-9A-Za-z.+-]* | "") echo "not a version: $version" >&2; exit 2 ;;
esac

mkdir -p "$out"
name="merovant-vistrel-$version-$platform"
cp "$program" "$out/$name"
chmod 0755 "$out/$name"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "timestamp:$(date +%s)	file:$name	version:$version	platform:$platform" >/dev/null

notes=""
[ -n "$notes_file" ] && notes=$(cat "$notes_file")
node -e '
  const [version, notes, url, signature, platform] = process.argv.slice(1);
  const manifest = {
    version, notes, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: { [platform]: { url, signature } },
  };
  process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$notes" "$url/$name" "$(base64 -w0 "$out/$name.minisig")" "$platform" >"$out/latest.json"
echo "$out/$name"
