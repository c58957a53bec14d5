# Bash completion for velbrin-scan. Installed as
# share/bash-completion/completions/velbrin-scan, where bash-completion loads it on demand.
# A new option goes into opts (and, if it takes a value, into the case below).

# --formats' value: "all", or format names separated by ","; the name after the last "," is
# completed, the ones before it kept (with $2 before them all).
_velbrin_scan_formats() {
    local value=$1 head=${2-} names="jpeg bmp ico wmf emf png gif webp raw tiff heif avif jxl jp2"
    if [[ $value == *,* ]]; then
        head+=${value%,*},
    else
        names="all $names"
    fi
    mapfile -t COMPREPLY < <(compgen -W "$names" -P "$head" -- "${value##*,}")
    compopt -o nospace 2>/dev/null
}

# --list's value: outcomes separated by ","; as for --formats.
_velbrin_scan_outcomes() {
    local value=$1 head=${2-} names="good damaged suspicious not-checked unreadable"
    [[ $value == *,* ]] && head+=${value%,*},
    mapfile -t COMPREPLY < <(compgen -W "$names" -P "$head" -- "${value##*,}")
    compopt -o nospace 2>/dev/null
}

_velbrin_scan() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local opts="--mask --recursive --rules --load-only --strict --max-memory --formats --max-pixels
        --verbose --one-line
        --print-good --list --quiet --null --json --html --progress --no-progress --jobs --cache --refresh
        --prune --no-cache --stats --help --version
        -r -v -q -0 -j -h"
    COMPREPLY=()

    # mapfile, not COMPREPLY=($(...)): a word is never split or taken for a glob.
    case $prev in
        --mask)
            # Patterns hold ";" and "*", which the shell would take for its own: typed by hand.
            return
            ;;
        -j | --jobs)
            mapfile -t COMPREPLY < <(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur")
            return
            ;;
        --max-memory)
            mapfile -t COMPREPLY < <(compgen -W "0 256M 512M 1G 2G 4G" -- "$cur")
            return
            ;;
        --formats)
            _velbrin_scan_formats "$cur"
            return
            ;;
        --max-pixels)
            mapfile -t COMPREPLY < <(compgen -W "0 268435456 1073741824 4294967296" -- "$cur")
            return
            ;;
        --html)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --rules)
            mapfile -t COMPREPLY < <(compgen -W "thorough classic" -- "$cur")
            return
            ;;
        --list)
            _velbrin_scan_outcomes "$cur"
            return
            ;;
        --decode)
            mapfile -t COMPREPLY < <(compgen -W "auto reference" -- "$cur")
            return
            ;;
    esac

    # --cache=FILE when "=" does not break words (COMP_WORDBREAKS); where it does, the file name
    # is a word of its own, completed below as any file name.
    if [[ $cur == --formats=* ]]; then
        _velbrin_scan_formats "${cur#--formats=}" --formats=
        return
    fi
    if [[ $cur == --rules=* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "thorough classic" -P --rules= -- "${cur#--rules=}")
        return
    fi
    if [[ $cur == --list=* ]]; then
        _velbrin_scan_outcomes "${cur#--list=}" --list=
        return
    fi
    if [[ $cur == --html=* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -P --html= -- "${cur#--html=}")
        return
    fi
    if [[ $cur == --cache=* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -P --cache= -- "${cur#--cache=}")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
        return
    fi
    # FILE and DIR operands: file and directory names, quoted by bash as it quotes file names.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _velbrin_scan velbrin-scan
