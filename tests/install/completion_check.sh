#!/bin/sh
# The completion scripts, loaded by bash, zsh and fish as each loads a
# package's own: the options, the keys after --get (a list, the last one
# completed after its comma), --fields, --where and --require, and after
# --set the keys, each with its '='. The keys come from the
# program. Usage: completion_check.sh PROGRAM COMPLETIONS_DIR
set -eu
program=$1
scripts=$2
PATH=$(dirname "$program"):$PATH
export PATH
fail() {
  echo "completion_check: $*" >&2
  exit 1
}
[ "$(basename "$program")" = heroform ] || fail "the program must be named heroform"

# bash: the script's function, given the words as bash gives them.
got=$(bash -c '
  . "$0"
  complete -p heroform
  show() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _heroform; echo "${COMPREPLY[*]}"; }
  show heroform --get Name,Ge
  show heroform --fields Lev
  show heroform --set Gold
  show heroform --set Real
  show heroform --where Kid
  show heroform --require Kid
  show heroform --with-a
  show heroform --to
' "$scripts/heroform.bash")
want='complete -o default -F _heroform heroform
Name,Gems Name,Gender
Level
GoldInHand= GoldInBank=
RealName=
Kids
Kids
--with-account
--to-account'
[ "$got" = "$want" ] || fail "bash completes:
$got"

# zsh: an interactive shell on a terminal of its own, whose line is
# completed with a tab and then printed.
if command -v zsh >/dev/null 2>&1; then
  got=$(zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "PS1=; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
    for line in "heroform --get Name,Gem" "heroform --fields Lev" "heroform --set Kid" \
                "heroform --where Kid" "heroform --with-a"; do
      zpty -w -n z "$line"$'"'"'\t'"'"'
      sleep 1
      zpty -w z $'"'"'\C-aprint -r -- "<'"'"' $'"'"'\C-e>"'"'"'
    done
    zpty -w z exit
    # The shell may still be completing: read until its five lines are
    # there, or for 20 s at the most.
    out= shown=()
    for i in {1..200}; do
      while zpty -r -t z part; do out+=$part; done
      shown=(${(M)${(f)out//$'"'"'\r'"'"'/}:#\<*})
      [[ ${#shown} -ge 5 ]] && break
      sleep 0.1
    done
    print -r -- $shown
  ' zsh "$scripts" | tr -d '\033' | sed 's/\[?2004[hl]//g')
  for want in 'heroform --get Name,Gems>' 'heroform --fields Level>' 'heroform --set Kids=>' \
    'heroform --where Kids>' 'heroform --with-account>'; do
    case $got in
      *"$want"*) ;;
      *) fail "zsh does not complete to $want: $got" ;;
    esac
  done
else
  fail "zsh is not installed (make test installs it)"
fi

# fish: the completions of a command line, as fish's complete -C gives them.
if command -v fish >/dev/null 2>&1; then
  got=$(fish --no-config -c "source $scripts/heroform.fish
    complete -C 'heroform --get Name,Ge'
    complete -C 'heroform --set Kid'
    complete -C 'heroform --where Kid'
    complete -C 'heroform --with-a'" | cut -f1 | sort)
  want='--with-account
Kids
Kids=
Name,Gems
Name,Gender'
  [ "$got" = "$want" ] || fail "fish completes:
$got"
else
  fail "fish is not installed (make test installs it)"
fi
echo "completion scripts: ok"
