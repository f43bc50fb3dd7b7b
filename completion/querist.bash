# Bash completion of querist: its options with the marker typed (/ or -, any
# case), the data source names of unixODBC after /DB (user and system, from
# `odbcinst -q -s`), file names after /LOG, --connect among the long forms,
# and --help and --version as the first argument. Installed as .../bash-completion/completions/querist, where
# bash-completion loads it on the first Tab after querist.

# _querist_value_of: the option (lower case, without its marker) whose value
# the word at COMP_CWORD is, or nothing. An option that takes a value takes
# the next word whatever it is, so the words are walked from the start.
_querist_value_of() {
  local i=1 name
  while [ "$i" -lt "$COMP_CWORD" ]; do
    name=${COMP_WORDS[i]:1}
    case ${name,,} in
      user | pass | db | log | command | connect | -connect)
        if [ $((i + 1)) -eq "$COMP_CWORD" ]; then
          echo "${name,,}"
          return
        fi
        i=$((i + 2))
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
  local options=(USER PASS DB LOG APPEND SILENT COMMAND CONNECT)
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
    user | pass | command | connect | -connect) return ;;
  esac
  if [[ $cur == --* ]]; then
    local long=(--connect)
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

complete -F _querist querist
