# bash completion for oru. The options (those of `oru --help` above its examples), and what each
# one takes, are read from the help, so they follow the program; keys come from the index the
# line names (--dir, --index) or finds.

# The word an option of the help is followed by (DIR, FILE, NAME, KEY, ...), or nothing.
_oru_takes() {
  oru --help 2>/dev/null | grep -oE -- '(^|[][ ])-{1,2}[a-z][a-z-]* [A-Z][A-Z_]*' |
    awk -v opt="$1" '{ sub(/^[][ ]+/, "") } $1 == opt { print $2; exit }'
}

_oru_options() {
  oru --help 2>/dev/null | sed '/^Examples/,$d' | grep -oE -- '(^|[][ ,])-{1,2}[a-z][a-z-]*' | sed 's/^[][ ,]*//' | sort -u
}

_oru_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i update=0 index=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -v | --value) return 0 ;;  # the value is the rest of the line
      --dir | --index) index+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}") ;;
      --update) update=1 ;;
    esac
  done
  local IFS=$'\n'
  if [[ $prev == -* ]]; then
    case $(_oru_takes "$prev") in
      DIR) COMPREPLY=($(compgen -d -- "$cur")); return 0 ;;
      FILE) COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
      NAME) COMPREPLY=($(compgen -W "$(oru --indexes 2>/dev/null | cut -d'|' -f1)" -- "$cur"))
            return 0 ;;
      KEY | '') ;;
      *) return 0 ;;  # an id, a number, a date, a text: nothing to offer
    esac
  fi
  local keys
  keys=$(oru "${index[@]}" --keys 2>/dev/null)
  if [[ $cur == -* ]]; then
    local words
    words=$(_oru_options)
    # --update removes a key written as -KEY.
    ((update)) && words+=$'\n'$(printf -- '-%s\n' $keys)
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$keys" -- "$cur"))
  fi
}
complete -F _oru_complete oru
