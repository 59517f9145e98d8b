# bash completion for heroform: the options; the keys, in any case, after
# --get, --fields, --sort and --sum (a list, with all), --where and
# --require (then the operators after a whole key) and --set (each with
# its '='), which the program itself lists (heroform --keys); all and
# @NAME as an account, the names from the game directory already typed
# (heroform --list).

# The keys, and each key's type, as "Key<TAB>type" lines.
_heroform_key_types() {
  "$1" --keys 2>/dev/null | awk -F '\t' 'NR > 1 { print $1 "\t" $2 }'
}

# The keys that begin with $2 in any case, each as the program spells it.
_heroform_keys_like() {
  local typed=${2,,} key type
  while IFS=$'\t' read -r key type; do
    [[ ${key,,} == "$typed"* ]] && printf '%s\n' "$key"
  done < <(_heroform_key_types "$1")
}

# After a whole key (in any case) the key and each operator that compares
# it; otherwise the keys that begin with what is typed.
_heroform_conditions() {
  local typed=${2,,} key type
  while IFS=$'\t' read -r key type; do
    if [[ ${key,,} == "$typed" ]]; then
      local op ops="= != < <= > >="
      [[ $type == text ]] && ops="= != ~"
      for op in $ops; do printf '%s\n' "$key$op"; done
      return
    fi
  done < <(_heroform_key_types "$1")
  _heroform_keys_like "$1" "$2"
}

# The game directory typed so far: the last word before the cursor that
# names a directory and is no option's value.
_heroform_directory() {
  local i word dir=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -f | --file | --get | --set | --fields | --where | --require | --apply | --timeout | \
        --sort | --limit | --format | --sum)
        ((i++))
        continue
        ;;
    esac
    [[ $word != -* && -d $word ]] && dir=$word
  done
  printf '%s' "$dir"
}

_heroform() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  local options="-f --file -n --dry-run --strict --clamp --get --set --list --fields --json
    --csv --with-account --with-version --where --require --apply --import --force --to-account
    --recover --set-aside --timeout --keys --utf8 --sort --desc --limit --format --sum --cp437 --bom --backup
    --restore --check --add-account --from -h --help --version"
  COMPREPLY=()
  case $prev in
    -f | --file | --apply | --import | --backup | --restore)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --get | --fields | --sort | --sum)
      # A list of keys separated by commas: the last one is completed.
      local head="" last=$cur key
      [[ $cur == *,* ]] && head=${cur%,*}, last=${cur##*,}
      for key in $(_heroform_keys_like "$program" "$last"); do COMPREPLY+=("$head$key"); done
      [[ $prev == --get || $prev == --fields ]] && [[ all == "${last,,}"* ]] && COMPREPLY+=("${head}all")
      return
      ;;
    --where | --require)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(_heroform_conditions "$program" "$cur"))
      return
      ;;
    --set)
      compopt -o nospace 2>/dev/null
      local key
      for key in $(_heroform_keys_like "$program" "$cur"); do COMPREPLY+=("$key="); done
      return
      ;;
    --timeout | --limit | --format)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $cur == @* ]]; then
    # The names of the player file in the directory typed, as --list shows them.
    local dir name typed=${cur:1}
    dir=$(_heroform_directory)
    [[ -n $dir ]] || return
    while IFS= read -r name; do
      [[ ${name,,} == "${typed,,}"* ]] || continue
      COMPREPLY+=("$(printf '%q' "@$name")")
    done < <("$program" --list --fields Name "$dir" 2>/dev/null | cut -f2-)
  elif [[ " ${COMP_WORDS[*]} " == *\ --@(get|set|list)[\ =]* && -n $(_heroform_directory) &&
    all == "${cur,,}"* ]]; then
    COMPREPLY=(all)
  fi
}

complete -o default -F _heroform heroform
