# fish completion for oru-gui: its options, or the folder of an index to open.
complete -c oru-gui -f -a '(__fish_complete_directories (commandline -ct))'
complete -c oru-gui -f -a '(oru-gui --help 2>/dev/null | grep -oE -- "--[a-z][a-z-]*" | sort -u)'
