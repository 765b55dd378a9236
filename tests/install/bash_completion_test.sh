#!/usr/bin/env bash
# Runs the bash completion function as bash-completion would on TAB and
# checks the candidates it offers.
#   bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
completion="$1"
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed ($framework)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pellor-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/cal"
touch "$work/cal/work.ics" "$work/cal/home.ics" "$work/cal/notes.txt"
mkdir "$work/cal/old"

# One line per case: the command line up to the cursor (a trailing space
# starts a new word), then "=>" and the sorted candidates.
cases=(
  "pellor-calendar |=> config config-path export help hide import reload service show status sync toggle"
  "pellor-calendar s|=> service show status sync"
  "pellor-calendar config|=> config config-path"
  "pellor-calendar --|=> --help --version --x --y"
  "pellor-calendar --x 1700 --y 30 to|=> toggle"
  "pellor-calendar toggle --x 1700 --y 30 |=>"
  "pellor-calendar --x |=>"
  "pellor-calendar status |=>"
  "pellor-calendar help st|=> status"
  "pellor-calendar import $work/cal/|=> $work/cal/home.ics $work/cal/notes.txt $work/cal/old/ $work/cal/work.ics"
  "pellor-calendar export $work/cal/w|=> $work/cal/work.ics"
  "pellor-calendar import $work/cal/work.ics |=>"
)

failed=0
for case in "${cases[@]}"; do
  line="${case%%|=>*}"
  expected="${case#*|=>}"
  expected="${expected# }"
  got="$(env -i HOME="$work" PATH=/usr/bin:/bin bash --norc --noprofile -c '
    source "$1"; source "$2"
    COMP_LINE="$3"; COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_TYPE=9
    _pellor_calendar pellor-calendar "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    # What readline shows for a directory: bash-completion marks it with -o filenames.
    for c in "${COMPREPLY[@]}"; do [ -d "$c" ] && echo "$c/" || echo "$c"; done | sort | tr "\n" " "
  ' _ "$framework" "$completion" "$line")"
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
