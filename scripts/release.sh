#!/usr/bin/env bash
# Builds a Mirabo release and packs it the way the updater expects it.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/release.sh [--build-folder DIR] [--prebuilt [--any-version]] TAG PRIVATE_KEY OUTPUT_FOLDER

Builds Mirabo TAG (a tag such as v1.2.0; the version is the tag without its
leading "v") as a Release build and writes what the release publishes into
OUTPUT_FOLDER:

  Mirabo-TAG-linux-x86_64.tar.gz      the installed tree mirabo-VERSION/: bin/mirabo,
                                      bin/mirabo-shortcuts, RELEASE (the version),
                                      the desktop entry and the icons under share/
  Mirabo-TAG-linux-x86_64.tar.gz.sig  the archive's detached Ed25519 signature (64 bytes)

Publish both files as assets of the release TAG. Installed copies of Mirabo
install it only when the signature matches the public key built into them
(MiraboApp/services/ReleaseSignature.cpp).

PRIVATE_KEY is the path of the release's private key in PEM form. Keep it out
of the repository. A new key pair, and the public half's 32 bytes to build in:
  openssl genpkey -algorithm ed25519 -out release-key.pem
  openssl pkey -in release-key.pem -pubout -outform DER | tail -c 32 | od -An -tx1

Options:
  --build-folder DIR  build in DIR (default: build-release-VERSION)
  --prebuilt          pack DIR as it is, without configuring or building it;
                      refused when DIR was configured with another version
  --any-version       with --prebuilt, pack DIR whatever version it was
                      configured with (for tests of the updater only: an
                      installed copy of such a release reports that version)
  -h, --help          show this text

Example:
  scripts/release.sh v1.2.0 ~/keys/mirabo-release.pem dist
EOF
}

fail() {
  echo "release: $*" >&2
  exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
build_folder=
prebuilt=0
any_version=0
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-folder)
      [ $# -ge 2 ] || fail "--build-folder needs a folder"
      build_folder=$2
      shift 2
      ;;
    --prebuilt) prebuilt=1; shift ;;
    --any-version) any_version=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; positional+=("$@"); break ;;
    -*) usage >&2; fail "unknown option $1" ;;
    *) positional+=("$1"); shift ;;
  esac
done
if [ ${#positional[@]} -ne 3 ]; then
  usage >&2
  exit 2
fi
tag=${positional[0]}
key=${positional[1]}
output=${positional[2]}
version=${tag#v}

# The version names the tree folder and must match what the updater accepts.
if ! [[ $version =~ ^[A-Za-z0-9_+][A-Za-z0-9._+-]*$ ]]; then
  fail "the version \"$version\" of tag \"$tag\" may hold only letters, digits and . _ + - and must not start with . or -"
fi
[ "$version" != Development ] || fail "\"Development\" is the version of development builds, which never update themselves"
[ -f "$key" ] && [ -r "$key" ] || fail "no readable private key at $key"
openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q 'ED25519 Private-Key' \
  || fail "$key is not an Ed25519 private key in PEM form"
[ "$any_version" = 0 ] || [ "$prebuilt" = 1 ] || fail "--any-version goes with --prebuilt only"

build_folder=${build_folder:-build-release-$version}
if [ "$prebuilt" = 0 ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build_folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRABO_WERROR=ON \
    -DMIRABO_BUILD_TESTS=OFF -DMIRABO_BUILD_BENCH=OFF \
    -DMIRABO_VERSION="$version" -DMIRABO_BUILD="$(git -C "$root" rev-list --count HEAD 2>/dev/null || echo "$version")"
  cmake --build "$build_folder" --target mirabo mirabo-shortcuts
fi
[ -f "$build_folder/CMakeCache.txt" ] || fail "$build_folder is not a configured build folder"
built_version=$(sed -n 's/^MIRABO_VERSION:[A-Z]*=//p' "$build_folder/CMakeCache.txt")
if [ "$built_version" != "$version" ] && [ "$any_version" = 0 ]; then
  fail "$build_folder was configured with version \"${built_version:-Development}\", not $version; build it with -DMIRABO_VERSION=$version or leave out --prebuilt"
fi

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
tree="$stage/mirabo-$version"
cmake --install "$build_folder" --prefix "$tree" >/dev/null
printf '%s\n' "$version" > "$tree/RELEASE"
for part in bin/mirabo bin/mirabo-shortcuts; do
  [ -f "$tree/$part" ] && [ -x "$tree/$part" ] || fail "the build in $build_folder installed no $part"
done
for part in share/applications/com.velquin.mirabo.desktop share/icons/hicolor/scalable/apps/com.velquin.mirabo.svg \
            share/icons/hicolor/256x256/apps/com.velquin.mirabo.png; do
  [ -f "$tree/$part" ] || fail "the build in $build_folder installed no $part"
done

mkdir -p "$output"
archive="$output/Mirabo-$tag-linux-x86_64.tar.gz"
# One top folder, plain owners and a fixed order: the updater refuses
# anything outside mirabo-VERSION/.
tar --create --gzip --file "$archive.partial" -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner \
  "mirabo-$version"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$archive.partial" -out "$archive.sig.partial"
[ "$(stat -c %s "$archive.sig.partial")" = 64 ] || fail "the signature is not 64 bytes long"
mv -f -- "$archive.partial" "$archive"
mv -f -- "$archive.sig.partial" "$archive.sig"
echo "$archive"
echo "$archive.sig"
