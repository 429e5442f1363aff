#!/usr/bin/env bash
# The bash, zsh and fish completions of oru offer every option of its --help, the keys of the
# index the line names, folders after an option that takes a DIR, "-KEY" after --update, and
# nothing after -v. Usage: completions_test.sh COMPLETIONS_DIR DIR_OF_ORU
set -uo pipefail
compl=$1
export PATH=$2:$PATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME"
index=$scratch/index
oru --dir "$index" shop milk -v oat milk >/dev/null
oru --dir "$index" bank -v savings >/dev/null
mkdir -p "$scratch/sub/folder"
status=0
fail() { echo "$*"; status=1; }

# Every option the help names, as the completions must offer them.
mapfile -t options < <(oru --help | sed '/^Examples/,$d' | grep -oE -- '(^|[][ ,])-{1,2}[a-z][a-z-]*' | sed 's/^[][ ,]*//' | sort -u)
[ ${#options[@]} -gt 30 ] || fail "only ${#options[@]} options read from oru --help"

# ---- bash: the completion function, driven as readline drives it.
bash_complete() {  # words...; the last one is being completed
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _oru_complete
           printf "%s\n" "${COMPREPLY[@]}"' _ "$compl/oru.bash" "$@" | sort
}
got=$(bash_complete oru -)
for o in "${options[@]}"; do grep -qxe "$o" <<<"$got" || fail "bash: $o not offered"; done
[ "$(bash_complete oru --dir "$index" "")" = $'bank\nmilk\nshop' ] || fail "bash: keys: $(bash_complete oru --dir "$index" "")"
[ "$(bash_complete oru --dir "$index" sh)" = shop ] || fail "bash: key prefix"
[ "$(bash_complete oru --dir "$index" --update 1 -sh)" = -shop ] || fail "bash: -KEY after --update"
[ -z "$(bash_complete oru --dir "$index" k -v o)" ] || fail "bash: something offered after -v"
[ "$(bash_complete oru --sync-folder "$scratch/sub/f")" = "$scratch/sub/folder" ] || fail "bash: DIR"
[ -z "$(bash_complete oru --dir "$index" --del "")" ] || fail "bash: something offered for an ID"

# ---- zsh: the completion function with compadd and the file and folder completers stood in
# for, so that what it would offer is printed.
if command -v zsh >/dev/null; then
  zsh -n "$compl/_oru" || fail "zsh: syntax"
  cat >"$scratch/harness.zsh" <<'ZSH'
compadd() {
  local a
  if [[ $1 == -a ]]; then shift; [[ $1 == -- ]] && shift; for a in "$@"; do print -l -- ${(P)a}; done
  else [[ $1 == -- ]] && shift; print -l -- "$@"; fi
}
_directories() { print -- '<dirs>' }
_files() { print -- '<files>' }
file=$1; shift
words=("$@"); CURRENT=$#; service=${words[1]}
source $file
ZSH
  zsh_complete() { zsh -f "$scratch/harness.zsh" "$compl/_oru" "$@" | sort; }
  got=$(zsh_complete oru -)
  for o in "${options[@]}"; do grep -qxe "$o" <<<"$got" || fail "zsh: $o not offered"; done
  [ "$(zsh_complete oru --dir "$index" "")" = $'bank\nmilk\nshop' ] || fail "zsh: keys"
  zsh_complete oru --dir "$index" --update 1 -s | grep -qx -- -shop || fail "zsh: -KEY after --update"
  [ -z "$(zsh_complete oru --dir "$index" k -v o)" ] || fail "zsh: something offered after -v"
  [ "$(zsh_complete oru --sync-folder x)" = '<dirs>' ] || fail "zsh: DIR"
  [ "$(zsh_complete oru-gui -)" = $'--help\n--version' ] || fail "zsh: oru-gui options"
else
  echo "zsh is not installed: its completion is not checked"
fi

# ---- fish: its own completion engine on the same lines.
if command -v fish >/dev/null; then
  fish_complete() {
    fish --no-config -c "source '$compl/oru.fish'; complete -C '$1'" | cut -f1 | sort
  }
  got=$(fish_complete "oru -")
  for o in "${options[@]}"; do grep -qxe "$o" <<<"$got" || fail "fish: $o not offered"; done
  [ "$(fish_complete "oru --dir $index ")" = $'bank\nmilk\nshop' ] || fail "fish: keys: $(fish_complete "oru --dir $index ")"
  [ "$(fish_complete "oru --dir $index --update 1 -sh")" = -shop ] || fail "fish: -KEY after --update"
  [ -z "$(fish_complete "oru --dir $index k -v o")" ] || fail "fish: something offered after -v"
  fish -n "$compl/oru-gui.fish" || fail "fish: oru-gui syntax"
else
  echo "fish is not installed: its completion is not checked"
fi
bash -n "$compl/oru-gui.bash" || fail "bash: oru-gui syntax"

[ $status -eq 0 ] && echo "completions offer the options, the keys and the folders"
exit $status
