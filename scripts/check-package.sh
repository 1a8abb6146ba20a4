#!/usr/bin/env bash
# Builds the Debian package in a configured build folder and checks it: lintian shows no error,
# the GStreamer elements the console's pipelines are made of come with its dependencies, and the
# package carries its documentation and the scripts that prepare the machine store.
#   scripts/check-package.sh [BUILD_DIR]        (default: build)
set -euo pipefail
BUILD=${1:-build}
cmake --build "$BUILD" --target doruvura doruvura-diag doruvura-sitesim
DEB=$(cd "$BUILD" && cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
[[ -f $DEB ]] || { echo "package: cpack made no package" >&2; exit 1; }
echo "package: $DEB"

failures=0
fail() {
    echo "package: $*" >&2
    failures=$((failures + 1))
}

lintian --fail-on error "$DEB" || fail "lintian reports errors"

# Element, then the plugin that provides it: RTSP source and depayloaders, decoding and
# conversion, the app sink and source, JPEG snapshots, H.264/H.265 decoders, and the parsers
# clip recording splits the stream with.
PLUGINS=$(pkg-config --variable=pluginsdir gstreamer-1.0)
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
while read -r element plugin; do
    file=$PLUGINS/libgst$plugin.so
    owner=$(dpkg -S "$file" 2>/dev/null | cut -d: -f1) || true
    if [[ -z $owner ]]; then
        fail "$element: $file belongs to no installed package (install the development set first)"
    elif ! grep -Eq "(^|, )$owner(,| |$)" <<<"$DEPENDS"; then
        fail "$element ($owner) is not among the dependencies"
    fi
done <<'ELEMENTS'
rtspsrc rtsp
rtph264depay rtp
rtpjpegdepay rtp
decodebin playback
videoconvertscale videoconvertscale
appsink app
jpegenc jpeg
avdec_h264 libav
h264parse videoparsersbad
ELEMENTS

CONTROL=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t)
for script in postinst postrm; do
    grep -qx "./$script" <<<"$CONTROL" || fail "no $script"
done
CONTENTS=$(dpkg-deb -c "$DEB")
for file in usr/share/doc/doruvura/copyright usr/share/doc/doruvura/changelog.gz usr/bin/doruvura \
    usr/share/man/man1/doruvura.1.gz usr/share/man/man1/doruvura-diag.1.gz; do
    grep -q " \./$file$" <<<"$CONTENTS" || fail "no $file"
done

if ((failures > 0)); then
    exit 1
fi
echo "package: checked"
