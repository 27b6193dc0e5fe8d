# Bash completion for huesift. It reads the program's own help, so it offers what the installed
# program takes: its commands, each command's options, the choices an option's help lists
# (--space lab|yuv|rgb), and file names where an option or INPUT/OUTPUT takes a file. Each
# command's help is read once a shell.

# The options of `huesift COMMAND` from its help's option lines: "--name<TAB>VALUE<TAB>-n", the
# value's name empty for a flag and the short name for one that has it.
_huesift_options() {
  local command=$1 var="_huesift_help_${1//[^a-z]/_}"
  if [[ -z ${!var+set} ]]; then
    printf -v "$var" '%s' "$("${_huesift_program:-huesift}" "$command" --help 2>/dev/null |
      sed -n 's/^  \(-[a-zA-Z]\)\{0,1\},\{0,1\}\(--[a-z0-9-]*\)\( \([^ ]*\)\)\{0,1\}.*/\2\t\4\t\1/p')"
  fi
  printf '%s\n' "${!var}"
}

_huesift() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  _huesift_program=${COMP_WORDS[0]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    local commands
    commands=$("$_huesift_program" --help 2>/dev/null |
      sed -n '/^Subcommands:/,/^$/{/^  [a-z]/{s/^  \([a-z]*\).*/\1/;p}}')
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]} options value
  options=$(_huesift_options "$command")
  # The value of the option before the word: its choices, a file, or nothing to offer.
  value=$(awk -F '\t' -v o="$prev" '$1 == o || ($3 != "" && $3 == o) { print $2 }' <<<"$options")
  if [[ -n $value ]]; then
    if [[ $value == *'|'* ]]; then
      # The words among the choices; RRGGBB and K/N are placeholders, not words to type.
      local choices=() choice
      IFS='|' read -ra choices <<<"$value"
      for choice in "${choices[@]}"; do
        [[ $choice =~ ^[a-z0-9]+$ ]] && COMPREPLY+=("$choice")
      done
      mapfile -t COMPREPLY < <(compgen -W "${COMPREPLY[*]}" -- "$cur")
    elif [[ $value == FILE || $value == DIR ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(cut -f 1,3 <<<"$options")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")  # INPUT and OUTPUT
  fi
}

complete -o filenames -F _huesift huesift
