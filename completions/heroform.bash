# bash completion for heroform: the options, and the keys after --get,
# --fields, --where, --require and --set (each with its '='), which the
# program itself lists (heroform --keys).

# The keys.
_heroform_keys() {
  "$1" --keys 2>/dev/null | awk -F '\t' 'NR > 1 { print $1 }'
}

_heroform() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  local options="-f --file -n --dry-run --strict --get --set --list --fields --json --csv
    --with-account --where --require --apply --to-account --recover --set-aside --timeout --keys --utf8
    -h --help --version"
  COMPREPLY=()
  case $prev in
    -f | --file | --apply)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --get | --fields)
      # A list of keys separated by commas: the last one is completed.
      local head=""
      [[ $cur == *,* ]] && head=${cur%,*},
      COMPREPLY=($(compgen -P "$head" -W "$(_heroform_keys "$program") all" -- "${cur##*,}"))
      return
      ;;
    --where | --require)
      COMPREPLY=($(compgen -W "$(_heroform_keys "$program")" -- "$cur"))
      return
      ;;
    --set)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -S = -W "$(_heroform_keys "$program")" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}

complete -o default -F _heroform heroform
