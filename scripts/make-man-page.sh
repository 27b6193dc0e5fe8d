#!/usr/bin/env bash
# The man page huesift(1), made from the program's own help: help2man reads `huesift --help`,
# and each command's `huesift COMMAND --help` goes, as it prints, under COMMANDS.
#
#   scripts/make-man-page.sh PROGRAM VERSION OUTPUT
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM VERSION OUTPUT" >&2; exit 2; }
program=$1 version=$2 output=$3
include=$(mktemp)
trap 'rm -f "$include" "$output.tmp"' EXIT

# Text as roff prints it unfilled: backslashes escaped, a line's leading '.' or "'" kept as
# text rather than read as a request.
as_roff() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
}

# The commands, as the program's help lists them.
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/{/^  [a-z]/{s/^  \([a-z]*\).*/\1/;p}}')
[ -n "$commands" ] || { echo "$0: $program --help lists no commands" >&2; exit 1; }

{
  echo "[COMMANDS]"
  for command in $commands; do
    echo ".SS \"huesift $command\""
    echo ".nf"
    "$program" "$command" --help | as_roff
    echo ".fi"
  done
  cat <<'ROFF'
[EXIT STATUS]
.TP
.B 0
The run did what it was asked (a run with \-n that found every output there included).
.TP
.B 1
The work failed: an input that cannot be read, an output that cannot be written, a frame that
failed.
.TP
.B 2
Bad arguments, found before any work: an unknown option, a value out of range, an output
format that cannot hold the key, a settings file that cannot be read or is not one.
.TP
.B 130, 143
Cancelled by SIGINT (Ctrl\-C) or SIGTERM; nothing half written is left.
[FILES]
.TP
.I PREFIX/share/doc/huesift/example.settings.json
(PREFIX is where make install put huesift, /usr/local unless told otherwise)
A settings file to start from, as \-\-settings reads and \-\-save\-settings writes: its
keyframes count frames from the shot's first frame, so that it keys a video and its sequence
numbered from 1001 alike.
[SEE ALSO]
.BR ffmpeg (1),
.BR oiiotool (1)
ROFF
} >"$include"

help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="colour-range keying with the Huesift effect module" \
  --include="$include" --output="$output.tmp" "$program"
mv "$output.tmp" "$output"
