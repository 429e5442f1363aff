#!/usr/bin/env bash
# The shared library exports exactly the functions oru_embed.h marks ORU_EXPORT: any other
# dynamic symbol (an engine name, a standard library template copy) could collide with an
# embedder's own, and a marked function missing from the table would not link.
# Usage: exports_test.sh LIBORU_SO HEADER
set -euo pipefail
lib=$1 header=$2
nm_tool=${NM:-nm}

# Defined dynamic symbols, less the version node the version script adds (type A).
exported=$("$nm_tool" -D --defined-only "$lib" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u)
declared=$(grep -oE '^ORU_EXPORT [^(]*\boru_embed_[a-z_]+\(' "$header" |
           grep -oE 'oru_embed_[a-z_]+' | sort -u)

[ -n "$declared" ] || { echo "no ORU_EXPORT declaration found in $header"; exit 1; }
unmarked=$(grep -cE '^[a-z].*\boru_embed_[a-z_]+\(' "$header" || true)
[ "$unmarked" -eq 0 ] || { echo "declarations without ORU_EXPORT in $header:"; grep -nE '^[a-z].*\boru_embed_[a-z_]+\(' "$header"; exit 1; }

extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
status=0
if [ -n "$extra" ]; then
  echo "exported but not in the interface ($(echo "$extra" | wc -l)):"; echo "$extra" | head -50; status=1
fi
if [ -n "$missing" ]; then
  echo "in the interface but not exported:"; echo "$missing"; status=1
fi
[ $status -eq 0 ] && echo "liboru exports the $(echo "$declared" | wc -l) interface functions only"
exit $status
