#!/bin/sh
# Makes a signed update release from a built application bundle.
#
# Usage: scripts/release.sh BUNDLE VERSION SECRET_KEY OUT URL
#
#   BUNDLE      the built "*.app" folder; its Contents/MacOS/tovalk-vpn must be
#               a regular executable file
#   VERSION     the release's Semantic Versioning 2.0.0 version, without a "v"
#   SECRET_KEY  the Minisign secret key of the update channel (minisign asks
#               for its password, if it has one)
#   OUT         a folder (made if missing) that receives the package
#               "tovalk-vpn-VERSION.app.tar.gz", its signature ".minisig" and
#               the manifest "latest.json"
#   URL         the HTTPS address the package will be served from
#
# The signature's trusted comment is exactly "tovalk-vpn VERSION": the
# application refuses a package whose trusted comment does not name the
# version the manifest offers. The manifest has no release notes; add a
# "notes" member by hand if wanted (the notes are not signed).
#
# The bundle is checked the way the application checks a package before it
# installs one: one top-level "*.app" folder holding its executable, only
# files, folders and links, and no link that is absolute or climbs ("..").

set -eu

fail() {
    printf 'release.sh: %s\n' "$1" >&2
    exit 1
}

[ "$#" -eq 5 ] || fail "usage: release.sh BUNDLE VERSION SECRET_KEY OUT URL"
bundle=$1
version=$2
key=$3
out=$4
url=$5

# The bundle: a real "*.app" folder with its executable.
case "$bundle" in
*.app | *.app/) ;;
*) fail "the bundle must be a folder whose name ends in .app: $bundle" ;;
esac
bundle=${bundle%/}
if [ ! -d "$bundle" ] || [ -L "$bundle" ]; then
    fail "no bundle folder at $bundle"
fi
executable="$bundle/Contents/MacOS/tovalk-vpn"
for part in "$bundle/Contents" "$bundle/Contents/MacOS"; do
    if [ ! -d "$part" ] || [ -L "$part" ]; then
        fail "no folder $part"
    fi
done
if [ ! -f "$executable" ] || [ -L "$executable" ] || [ ! -x "$executable" ]; then
    fail "the bundle has no executable file Contents/MacOS/tovalk-vpn"
fi

odd=$(find "$bundle" ! -type f ! -type d ! -type l | head -n 1)
[ -z "$odd" ] || fail "not a file, a folder or a link: $odd"
bad_link=$(find "$bundle" -type l -exec sh -c '
    for link do
        target=$(readlink "$link")
        case "$target" in
        "" | /* | .. | ../* | */.. | */../*) printf "%s\n" "$link"; exit 0 ;;
        esac
    done' sh {} + | head -n 1)
[ -z "$bad_link" ] || fail "a link that is absolute or climbs out: $bad_link"

# The version: plain SemVer, as the manifest and the trusted comment carry it.
printf '%s\n' "$version" |
    grep -Eq '^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$' ||
    fail "not a Semantic Versioning version (no leading v): $version"

# The address: HTTPS, and nothing that would need escaping in JSON.
case "$url" in
https://*) ;;
*) fail "the package address must be an https:// URL: $url" ;;
esac
case "$url" in
*[\"\\[:space:][:cntrl:]]*) fail "the package address has a quote, a backslash or a space: $url" ;;
esac

[ -f "$key" ] || fail "no secret key at $key"
mkdir -p "$out"
package="$out/tovalk-vpn-$version.app.tar.gz"
signature="$package.minisig"
manifest="$out/latest.json"

# One top-level folder, the bundle itself; no macOS metadata files ("._*").
COPYFILE_DISABLE=1
export COPYFILE_DISABLE
parent=$(dirname "$bundle")
name=$(basename "$bundle")
tar -C "$parent" -czf "$package" "$name"

minisign -S -s "$key" -m "$package" -x "$signature" -t "tovalk-vpn $version" >/dev/null

encoded=$(base64 <"$signature" | tr -d '\n')
published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
printf '{"version":"%s","pub_date":"%s","platforms":{"darwin-aarch64-app":{"url":"%s","signature":"%s"}}}\n' \
    "$version" "$published" "$url" "$encoded" >"$manifest.tmp"
mv "$manifest.tmp" "$manifest"

printf '%s\n%s\n%s\n' "$package" "$signature" "$manifest"
