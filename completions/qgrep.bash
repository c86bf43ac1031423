# bash completion for qgrep: its short and long options, the words of --binary-files,
# --directories, --devices, --color and --sort, pattern files, and file names. Installed as
# share/bash-completion/completions/qgrep; loading it by hand works too:
# source completions/qgrep.bash
_qgrep() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        -f | --file | --exclude-from)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        -d | --directories)
            COMPREPLY=($(compgen -W "read recurse skip" -- "$cur"))
            return 0
            ;;
        -D | --devices)
            COMPREPLY=($(compgen -W "read skip" -- "$cur"))
            return 0
            ;;
        --binary-files)
            COMPREPLY=($(compgen -W "binary text without-match" -- "$cur"))
            return 0
            ;;
        --sort)
            COMPREPLY=($(compgen -W "errors" -- "$cur"))
            return 0
            ;;
        -e | --regexp | -m | --max-count | -A | -B | -C | --after-context | --before-context | \
        --context | --label | --group-separator | --include | --exclude | --exclude-dir | \
        --errors | --insert-cost | --delete-cost | --substitute-cost | --and | --not | \
        --delimiter | -j | --jobs)
            # a pattern, a number, a name or a glob: nothing to offer
            COMPREPLY=()
            return 0
            ;;
    esac

    case $cur in
        --color=* | --colour=*)
            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "always never auto" -- "${cur#*=}"))
            return 0
            ;;
        --binary-files=*)
            COMPREPLY=($(compgen -P "--binary-files=" -W "binary text without-match" -- "${cur#*=}"))
            return 0
            ;;
        --directories=*)
            COMPREPLY=($(compgen -P "--directories=" -W "read recurse skip" -- "${cur#*=}"))
            return 0
            ;;
        --*)
            local long="--extended-regexp --fixed-strings --basic-regexp --regexp= --file=
                --ignore-case --no-ignore-case --word-regexp --line-regexp --null-data
                --no-messages --invert-match --version --help --max-count= --byte-offset
                --line-number --line-buffered --with-filename --no-filename --label=
                --only-matching --quiet --silent --binary-files= --text --directories=
                --devices= --recursive --dereference-recursive --include= --exclude=
                --exclude-from= --exclude-dir= --files-without-match --files-with-matches
                --count --initial-tab --null --before-context= --after-context= --context=
                --group-separator= --no-group-separator --color --color= --colour --colour=
                --binary --errors= --insert-cost= --delete-cost= --substitute-cost= --best
                --ignore-accents --and= --not= --bool --delimiter= --json --sort= --jobs=
                --gitignore --hidden --decompress"
            COMPREPLY=($(compgen -W "$long" -- "$cur"))
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            return 0
            ;;
        -*)
            local short="-E -F -G -e -f -i -y -w -x -z -s -v -V -m -b -n -H -h -o -q -a -I -d
                -D -r -R -L -l -c -T -Z -B -A -C -U -j"
            COMPREPLY=($(compgen -W "$short" -- "$cur"))
            return 0
            ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _qgrep qgrep
