# bash completion for pellor-calendar

_pellor_calendar()
{
    local cur prev words cword
    _init_completion || return

    local commands="toggle show hide config config-path reload import export sync status service agenda account subscribe unsubscribe help"
    local options="--x --y --help --version"

    case $prev in
        --x | --y | --from | --days | --name)
            return
            ;;
        import | export)
            _filedir
            return
            ;;
    esac

    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --x | --y) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        # --version is taken only before a command.
        [[ -n $command ]] && options="--x --y --help"
        [[ $command == agenda ]] && options+=" --from --days --json --waybar"
        [[ $command == subscribe ]] && options+=" --name"
        [[ $command == account ]] && options+=" --user --password-command"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == help && $i -eq $((cword - 1)) ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == account && $i -eq $((cword - 1)) ]]; then
        COMPREPLY=($(compgen -W "list add remove" -- "$cur"))
    fi
} &&
    complete -F _pellor_calendar pellor-calendar
