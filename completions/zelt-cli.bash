# bash completion for zelt-cli                              -*- shell-script -*-
#
# Completes the command words, the options of each command, and file names
# after --body and --outfile. Needs nothing from the bash-completion package.

# The options of a command that take a value, without their dashes.
_zelt_cli_options_of() {
  case $1 in
    list-objects) echo "bucket" ;;
    put-object) echo "bucket key body" ;;
    get-object) echo "bucket key outfile" ;;
    delete-object) echo "bucket key" ;;
  esac
}

# Completes the value of an option: file names for the two file options,
# nothing for the names of buckets and keys, which only the service knows.
_zelt_cli_value() {
  local option=$1 value=$2 prefix=$3
  case $option in
    body | outfile)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$value")
      [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
      ;;
  esac
  return 0
}

_zelt_cli() {
  local commands="list-objects put-object get-object delete-object help h"
  COMPREPLY=()

  # Bash splits "--body=file" at "=" into three words; join them again so
  # that the words read as the program reads them.
  local -a words=()
  local i word join=0 split=0
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((join)); then
      words[-1]+=$word
      join=0
      ((i == COMP_CWORD)) && split=1
    elif [[ $word == "=" && ${#words[@]} -gt 1 ]] &&
      [[ ${words[-1]} == -?* && ${words[-1]} != *=* ]]; then
      words[-1]+=$word
      join=1
      ((i == COMP_CWORD)) && split=1
    else
      words+=("$word")
    fi
  done
  local cur=${words[-1]}
  unset 'words[-1]'

  # The command word is the first argument that is no global option; a "--"
  # before it ends the global options and is dropped.
  local command="" at=1 ended=0
  while ((at < ${#words[@]})); do
    word=${words[at]}
    if ((ended)) || [[ $word != -?* ]]; then
      command=$word
      break
    fi
    [[ $word == "--" ]] && ended=1
    ((at++))
  done

  if [[ -z $command ]]; then
    if ((!ended)) && [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help -h --version -v" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    fi
    return 0
  fi

  if [[ $command == help || $command == h ]]; then
    if ((${#words[@]} == at + 1)); then
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    fi
    return 0
  fi

  local options
  options=$(_zelt_cli_options_of "$command")
  [[ -n $options ]] || return 0

  # Read the arguments after the command word as the program does: an option
  # takes the next word as its value, "--" ends the options, and so does a
  # plain argument written after an option.
  local -a given=()
  local pending="" name seen_option=0
  for word in "${words[@]:at+1}"; do
    if [[ -n $pending ]]; then
      given+=("$pending")
      pending=""
    elif [[ $word == "--" ]]; then
      return 0
    elif [[ $word == -?* ]]; then
      seen_option=1
      name=${word#-}
      name=${name#-}
      if [[ $name == *=* ]]; then
        given+=("${name%%=*}")
      elif [[ " $options " == *" $name "* ]]; then
        pending=$name
      fi
    elif ((seen_option)); then
      return 0
    fi
  done

  if [[ -n $pending ]]; then
    _zelt_cli_value "$pending" "$cur" ""
    return 0
  fi
  if [[ $cur == -?*=* ]]; then
    name=${cur%%=*}
    local prefix=""
    ((split)) || prefix=$name=
    name=${name#-}
    _zelt_cli_value "${name#-}" "${cur#*=}" "$prefix"
    return 0
  fi
  if [[ -z $cur || $cur == -* ]]; then
    local remaining="" option
    for option in $options; do
      [[ " ${given[*]} " == *" $option "* ]] || remaining+=" --$option"
    done
    mapfile -t COMPREPLY < <(compgen -W "$remaining --help" -- "$cur")
  fi
  return 0
}

complete -F _zelt_cli zelt-cli
