# bash completion for zuvo: its commands, their options, the durations of
# `zuvo on --for`, the commands `zuvo run` runs and the processes `zuvo wait`
# waits for.

_zuvo() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
  local IFS=$'\n'

  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W $'on\noff\nstatus\nrun\nwait\n--help\n--version\n--login\n--background' -- "$cur")
    return
  fi

  case ${words[1]} in
    on)
      if [[ $prev == --for ]]; then
        mapfile -t COMPREPLY < <(compgen -W $'1h\n2h\n4h\n8h\nnever' -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W $'--for\n--lid-closed\n--lid-open\n--display\n--no-display\n--help' -- "$cur")
      fi
      ;;
    off)
      mapfile -t COMPREPLY < <(compgen -W '--help' -- "$cur")
      ;;
    status)
      mapfile -t COMPREPLY < <(compgen -W $'--json\n--help' -- "$cur")
      ;;
    run)
      # The command starts after `--`, or at the first word that is no option.
      local i start=0
      for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
          start=$((i + 1))
          break
        elif [[ ${words[i]} != -* ]]; then
          start=$i
          break
        fi
      done
      if ((start == 0)); then
        if [[ $cur == -* ]]; then
          mapfile -t COMPREPLY < <(compgen -W $'--display\n--help\n--' -- "$cur")
        else
          mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
        fi
      elif declare -F _command_offset >/dev/null; then
        _command_offset "$start"
      elif ((start == cword)); then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
      else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
    wait)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W $'--display\n--help' -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "$(ps -e -o pid= | tr -d ' ')" -- "$cur")
      fi
      ;;
  esac
}
complete -F _zuvo zuvo
