#!/usr/bin/env bash
# The desktop entry and the AppStream metadata pass their validators with nothing to say (no
# error, warning, hint or pedantic note), and the icon draws at the sizes installed.
# Usage: desktop_test.sh DESKTOP_DIR
set -euo pipefail
dir=$1
for tool in desktop-file-validate appstreamcli rsvg-convert; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps)"; exit 77; }
done
status=0
out=$(desktop-file-validate "$dir"/*.desktop 2>&1) || status=1
[ -z "$out" ] || { echo "$out"; status=1; }
out=$(appstreamcli validate --no-net --pedantic --no-color "$dir"/*.metainfo.xml 2>&1) || status=1
if grep -qE '^[EWIP]: ' <<<"$out"; then echo "$out"; status=1; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for px in 48 256; do
  rsvg-convert -w $px -h $px -o "$tmp/icon.png" "$dir"/*.svg || status=1
  [ -s "$tmp/icon.png" ] || { echo "the icon did not draw at $px px"; status=1; }
done
[ $status -eq 0 ] && echo "desktop entry, metainfo and icon are clean"
exit $status
