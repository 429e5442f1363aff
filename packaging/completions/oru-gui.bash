# bash completion for oru-gui: its options, or the folder of an index to open.
_oru_gui_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} IFS=$'\n'
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(oru-gui --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u)" -- "$cur"))
  else
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}
complete -F _oru_gui_complete oru-gui
