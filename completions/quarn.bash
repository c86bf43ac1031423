# bash completion for quarn, quarn2 and quarndos: option letters, the code pages of -CP, pattern
# files, directories for -H and -r, and file names. Installed as
# share/bash-completion/completions/quarn (with quarn2 and quarndos linked to it); loading it by
# hand works too: source completions/quarn.bash
_quarn() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local codepages="437 850 UTF8"

    case $prev in
        -CP)
            COMPREPLY=($(compgen -W "$codepages" -- "$cur"))
            return 0
            ;;
        -f)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        -H)
            COMPREPLY=($(compgen -d -- "$cur"))
            return 0
            ;;
        -d | -e | -k | -L | -m)
            # a delimiter, a pattern, limits or patterns: nothing to offer
            COMPREPLY=()
            return 0
            ;;
    esac

    case $cur in
        -CP*)
            COMPREPLY=($(compgen -W "-CP437 -CP850 -CPUTF8" -- "$cur"))
            return 0
            ;;
        -*)
            local options="--help --version -0 -1 -2 -3 -4 -5 -6 -7 -8 -A -b -B -c -CP -d -D
                -e -f -g -G -h -H -i -ia -i# -i0 -I -j -k -l -L -m -M -n -o -O -p -P -q -r -s -S
                -t -u -v -V -V0 -V1 -V2 -V3 -V4 -V5 -w -x -y -z"
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            return 0
            ;;
        @*)
            # a list file of names
            COMPREPLY=($(compgen -f -P @ -- "${cur#@}"))
            return 0
            ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}
complete -o filenames -o bashdefault -F _quarn quarn quarn2 quarndos
