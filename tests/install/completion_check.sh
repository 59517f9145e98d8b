#!/bin/sh
# The completion scripts, loaded by bash, zsh and fish as each loads a
# package's own: the options, the keys in any case after --get (a list,
# the last one completed after its comma, and all), --fields, --sort,
# --where and --require (then the operators after a whole key), and after
# --set the keys, each with its '='; all and @NAME as an account, the
# names from the demo game's directory. The keys and names come from the
# program. Usage: completion_check.sh PROGRAM COMPLETIONS_DIR
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scripts=$(cd "$2" && pwd)
PATH=$(dirname "$program"):$PATH
export PATH
fail() {
  echo "completion_check: $*" >&2
  exit 1
}
[ "$(basename "$program")" = heroform ] || fail "the program must be named heroform"
# The demo game, whose players are Mirelle, Old Gorrum, Wren, ...
cd "$scripts/../demo"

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
  show heroform --get name,ge
  show heroform --fields AL
  show heroform --sort experi
  show heroform --where hitpoints
  show heroform --require NAME
  show heroform --get Name lord @o
  show heroform --get Name lord @
  show heroform --list lord a
  show heroform R 1 1 lord a
' "$scripts/heroform.bash")
want='complete -o default -F _heroform heroform
Name,Gems Name,Gender
Level
GoldInHand= GoldInBank=
RealName=
Kids
Kids
--with-account
--to-account
name,Gems name,Gender
all
Experience
HitPoints= HitPoints!= HitPoints< HitPoints<= HitPoints> HitPoints>=
Name= Name!= Name~
@Old\ Gorrum
@Mirelle @Old\ Gorrum @Wren
all'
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
                "heroform --where Kid" "heroform --with-a" "heroform --sort experi" \
                "heroform --get Name lord @w" "heroform --list lord al"; do
      zpty -w -n z "$line"$'"'"'\t'"'"'
      sleep 1
      zpty -w z $'"'"'\C-aprint -r -- "<'"'"' $'"'"'\C-e>"'"'"'
    done
    zpty -w z exit
    # The shell may still be completing: read until its eight lines are
    # there, or for 20 s at the most.
    out= shown=()
    for i in {1..200}; do
      while zpty -r -t z part; do out+=$part; done
      shown=(${(M)${(f)out//$'"'"'\r'"'"'/}:#\<*})
      [[ ${#shown} -ge 8 ]] && break
      sleep 0.1
    done
    print -r -- $shown
  ' zsh "$scripts" | tr -d '\033' | sed 's/\[?2004[hl]//g')
  for want in 'heroform --get Name,Gems>' 'heroform --fields Level>' 'heroform --set Kids=>' \
    'heroform --where Kids>' 'heroform --with-account>' 'heroform --sort Experience>' \
    'heroform --get Name lord @Wren>' 'heroform --list lord all>'; do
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
    complete -C 'heroform --with-a'
    complete -C 'heroform --get name,ge'
    complete -C 'heroform --where name'
    complete -C 'heroform --get Name lord @o'
    complete -C 'heroform --list lord a'" | cut -f1 | sort)
  want='--with-account
@Old Gorrum
Kids
Kids=
Name!=
Name,Gems
Name,Gender
Name=
Name~
all
name,Gems
name,Gender'
  [ "$got" = "$want" ] || fail "fish completes:
$got"
else
  fail "fish is not installed (make test installs it)"
fi
echo "completion scripts: ok"
