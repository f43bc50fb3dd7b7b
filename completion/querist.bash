# Bash completion of querist: its options with the marker typed (/ or -, any
# case), the data source names of unixODBC after /DB (user and system, from
# `odbcinst -q -s`), file names after /LOG, the long forms --connect,
# --multiline, --stop-on-error and --max-value, and --help and --version as
# the first argument. A word it offers nothing for, such as the file after a
# redirection (querist /DB x < in<Tab>), gets bash's own completion and then
# file names (-o bashdefault -o default). Installed as
# .../bash-completion/completions/querist, where bash-completion loads it on
# the first Tab after querist.

# The option names after the marker, as the usage text writes them, and
# the long forms.
_querist_options=(USER PASS DB LOG APPEND SILENT COMMAND CONNECT MULTILINE STOPONERROR MAXVALUE)
_querist_long=(--connect --multiline --stop-on-error --max-value)

# _querist_is_option WORD: true when WORD is an option written with / or -
# (a long form included), which the tool never takes as a value.
_querist_is_option() {
  local word=${1,,} name
  for name in "${_querist_long[@]}"; do
    [[ $word == "$name" ]] && return 0
  done
  [[ $word == [/-]* ]] || return 1
  for name in "${_querist_options[@]}"; do
    [[ ${word:1} == "${name,,}" ]] && return 0
  done
  return 1
}

# _querist_value_of: the option (lower case, without its marker) whose value
# the word at COMP_CWORD is, or nothing. An option that takes a value takes
# the next word unless that is an option, so the words are walked from the
# start.
_querist_value_of() {
  local i=1 name
  while [ "$i" -lt "$COMP_CWORD" ]; do
    name=${COMP_WORDS[i]:1}
    case ${name,,} in
      user | pass | db | log | command | connect | -connect | maxvalue | -max-value)
        if [ $((i + 1)) -eq "$COMP_CWORD" ]; then
          echo "${name,,}"
          return
        fi
        if _querist_is_option "${COMP_WORDS[i + 1]}"; then
          i=$((i + 1))
        else
          i=$((i + 2))
        fi
        ;;
      *) i=$((i + 1)) ;;
    esac
  done
}

# _querist_matching PREFIX WORD...: the words that begin with PREFIX, case ignored.
_querist_matching() {
  local prefix=${1,,} word
  shift
  for word in "$@"; do
    [[ ${word,,} == "$prefix"* ]] && printf '%s\n' "$word"
  done
}

# _querist_data_sources: the names of the user's and the system's data
# sources, each once (a name in both files is one data source).
_querist_data_sources() {
  odbcinst -q -s 2>/dev/null | sed -n 's/^\[\(.*\)\]$/\1/p' | LC_ALL=C sort -u
}

_querist() {
  local cur=${COMP_WORDS[COMP_CWORD]} marker=/ names
  local options=("${_querist_options[@]}") long=("${_querist_long[@]}")
  COMPREPLY=()
  case $(_querist_value_of) in
    db)
      mapfile -t names < <(_querist_data_sources)
      mapfile -t COMPREPLY < <(_querist_matching "$cur" "${names[@]}")
      return
      ;;
    log)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    user | pass | command | connect | -connect | maxvalue | -max-value) return ;;
  esac
  if [[ $cur == --* ]]; then
    [ "$COMP_CWORD" -eq 1 ] && long+=(--help --version)
    mapfile -t COMPREPLY < <(_querist_matching "$cur" "${long[@]}")
    return
  fi
  if [[ $cur == -* ]]; then
    marker=-
    options=("${options[@],,}")
  fi
  mapfile -t COMPREPLY < <(_querist_matching "$cur" "${options[@]/#/$marker}")
}

complete -o bashdefault -o default -F _querist querist
