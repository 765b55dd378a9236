#!/usr/bin/env bash
# Asks bash, zsh or fish for the candidates they offer on TAB with our
# completion loaded, as an interactive shell would.
#   shell_completion_test.sh bash|zsh|fish COMPLETION_FILE
set -uo pipefail
shell="$1"
completion="$2"
command -v "$shell" >/dev/null || { echo "$shell is not installed" >&2; exit 1; }
bash_framework=/usr/share/bash-completion/bash_completion
if [ "$shell" = bash ] && [ ! -r "$bash_framework" ]; then
  echo "bash-completion is not installed ($bash_framework)" >&2
  exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/pellor-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/cal" "$work/cal/old" "$work/functions"
touch "$work/cal/work.ics" "$work/cal/home.ics" "$work/cal/notes.txt"

# zsh completes only inside its line editor: a second zsh runs on a
# pseudo-terminal, and compadd is wrapped to print each candidate it gets.
# The terminal echoes what is typed, and the line editor may show a line
# typed ahead once more, late: each marker is typed split in two (<ca""ndidate>),
# so that only what zsh prints carries it whole.
cat >"$work/capture.zsh" <<'ZSH'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'zstyle ":completion:*" list-grouped false; zstyle ":completion:*" insert-tab false'
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local h; for h in $hits; do print -r -- "<ca""ndidate>$h"; done; builtin compadd "$@" }'
# TAB completes, then says so: the next keys are typed only then, as keys
# typed ahead can cut a slow completion short on a loaded machine.
zpty -w z 'complete-and-say() { zle complete-word; print -r -- "<com""pleted>" }; zle -N complete-and-say'
zpty -w z 'PROMPT=; bindkey "^I" complete-and-say; print "<re""ady>"'
zpty -r z line '*<ready>*'
zpty -w -n z "$2"$'\t'
while zpty -r z line; do
  [[ $line == *'<completed>'* ]] && break
  [[ $line == *'<candidate>'* ]] && print -r -- "${${line#*<candidate>}%%$'\r'*}"
done
zpty -w z $'\C-U'
zpty -w z 'print "<do""ne>"'
while zpty -r z line; do
  [[ $line == *'<done>'* ]] && break
done
zpty -d z
ZSH

candidates() {
  case "$shell" in
    bash)
      # As bash-completion calls the function on TAB; readline shows a
      # directory with its slash (-o filenames). From the test's own
      # directory: a command name must not meet a directory of the caller's.
      cd "$work" && env -i HOME="$work" PATH=/usr/bin:/bin bash --norc --noprofile -c '
        source "$1"; source "$2"
        COMP_LINE="$3"; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_TYPE=9
        _pellor_calendar pellor-calendar "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        for c in "${COMPREPLY[@]}"; do [ -d "$c" ] && echo "$c/" || echo "$c"; done
      ' _ "$bash_framework" "$completion" "$1" ;;
    zsh)
      cp "$completion" "$work/functions/_pellor-calendar"
      timeout 30 env -i HOME="$work" PATH=/usr/bin:/bin TERM=dumb zsh -f "$work/capture.zsh" "$work/functions" "$1" ;;
    fish)
      timeout 30 env -i HOME="$work" PATH=/usr/bin:/bin fish --no-config -c \
        'source $argv[1]; complete -C $argv[2] | string replace -r "\t.*" ""' "$completion" "$1" ;;
  esac
}

# One line per case: the command line up to the cursor (a trailing space
# starts a new word), then "=>" and the sorted candidates. zsh offers file
# names without the directory typed before them.
case "$shell" in
  zsh) dir_listing="home.ics old work.ics"; one_file="work.ics" ;;
  bash | fish) dir_listing="$work/cal/home.ics $work/cal/notes.txt $work/cal/old/ $work/cal/work.ics"; one_file="$work/cal/work.ics" ;;
  *) echo "usage: shell_completion_test.sh bash|zsh|fish COMPLETION_FILE" >&2; exit 2 ;;
esac
cases=(
  "pellor-calendar |=> account agenda config config-path export help hide import reload service show status subscribe sync toggle unsubscribe"
  "pellor-calendar s|=> service show status subscribe sync"
  "pellor-calendar --|=> --help --version --x --y"
  "pellor-calendar help st|=> status"
  "pellor-calendar status |=>"
  "pellor-calendar --x |=>"
  "pellor-calendar a|=> account agenda"
  "pellor-calendar account |=> add list remove"
  "pellor-calendar account remove |=>"
  "pellor-calendar agenda --|=> --days --from --help --json --waybar --x --y"
  "pellor-calendar agenda --days |=>"
  "pellor-calendar subscribe --|=> --help --name --x --y"
  "pellor-calendar subscribe --name |=>"
  "pellor-calendar import $work/cal/|=> $dir_listing"
  "pellor-calendar export $work/cal/w|=> $one_file"
)
# bash's function is also asked mid-line and after options.
if [ "$shell" = bash ]; then
  cases+=(
    "pellor-calendar config|=> config config-path"
    "pellor-calendar --x 1700 --y 30 to|=> toggle"
    "pellor-calendar toggle --x 1700 --y 30 |=>"
    "pellor-calendar import $work/cal/work.ics |=>"
  )
fi

failed=0
for case in "${cases[@]}"; do
  line="${case%%|=>*}"
  expected="${case#*|=>}"
  expected="${expected# }"
  # zsh may hand a candidate over twice; bash's list is taken as it is, so a
  # doubled entry there shows.
  if [ "$shell" = bash ]; then got="$(candidates "$line" | sort | tr '\n' ' ')"; else
    got="$(candidates "$line" | sort -u | tr '\n' ' ')"; fi
  got="${got% }"
  if [ "$got" = "$expected" ]; then
    echo "ok: '$line' => $got"
  else
    echo "FAILED: '$line'" >&2
    echo "  expected: $expected" >&2
    echo "  got:      $got" >&2
    failed=1
  fi
done
exit $failed
