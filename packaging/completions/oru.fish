# fish completion for oru. The options, and what each one takes, are read from `oru --help`, so
# they follow the program; keys come from the index the line names (--dir, --index) or finds.

function __oru_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l help (oru --help 2>/dev/null)
    set -l index
    set -l update 0
    for i in (seq 2 (count $words))
        switch $words[$i]
            case -v --value
                return  # the value is the rest of the line
            case --dir --index
                set -a index $words[$i] $words[(math $i + 1)]
            case --update
                set update 1
        end
    end
    set -l prev $words[-1]
    if string match -q -- '-*' $prev
        set -l takes (printf '%s\n' $help | grep -oE -- '(^|[][ ])-{1,2}[a-z][a-z-]* [A-Z][A-Z_]*' |
            awk -v opt="$prev" '{ sub(/^[][ ]+/, "") } $1 == opt { print $2; exit }')
        switch "$takes"
            case DIR
                __fish_complete_directories $cur
                return
            case FILE
                __fish_complete_path $cur
                return
            case NAME
                oru --indexes 2>/dev/null | cut -d'|' -f1
                return
            case KEY ''
            case '*'
                return  # an id, a number, a date, a text: nothing to offer
        end
    end
    set -l keys (oru $index --keys 2>/dev/null)
    if string match -q -- '-*' $cur
        printf '%s\n' $help | sed '/^Examples/,$d' | grep -oE -- '(^|[][ ,])-{1,2}[a-z][a-z-]*' | sed 's/^[][ ,]*//' | sort -u
        # --update removes a key written as -KEY.
        test $update = 1; and printf '%s\n' -$keys
    else
        printf '%s\n' $keys
    end
end

complete -c oru -f -a '(__oru_complete)'
