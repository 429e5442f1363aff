#!/usr/bin/env bash
# The generated manual pages render without a warning from groff, and each lists every option
# its program's --help names (the pages are made from the help, so a lost line is a fault of
# the generator). Usage: manpages_test.sh BUILD_DIR ORU [ORU_GUI]
set -euo pipefail
build=$1
shift
command -v groff >/dev/null || { echo "groff is not installed (scripts/install-deps)"; exit 77; }
status=0
for prog in "$@"; do
  page=$build/$(basename "$prog").1
  [ -s "$page" ] || { echo "missing: $page"; status=1; continue; }
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  if [ -n "$warnings" ]; then echo "$page: groff says:"; echo "$warnings"; status=1; fi
  text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION FILES "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || { echo "$page: no $section section"; status=1; }
  done
  while read -r opt; do
    grep -qe "$opt" <<<"$text" || { echo "$page: $opt of --help is missing"; status=1; }
  done < <("$prog" --help | sed '/^Examples/,$d' | grep -oE -- '(^|[][ ,])-{1,2}[a-z][a-z-]*' | sed 's/^[][ ,]*//' | sort -u)
  # man(1) takes the page by its path, as a reader of the build tree would.
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "$(basename "$prog")" ||
      { echo "man -l $page shows nothing"; status=1; }
  fi
done
[ $status -eq 0 ] && echo "manual pages render cleanly and list every option"
exit $status
