# fish completion for pellor-calendar

set -l commands toggle show hide config config-path reload import export sync status service agenda account subscribe unsubscribe help

complete -c pellor-calendar -f
complete -c pellor-calendar -l x -x -d 'Horizontal click position'
complete -c pellor-calendar -l y -x -d 'Vertical click position'
complete -c pellor-calendar -s h -l help -d 'Print the usage'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Print the version'

complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a toggle -d 'Show or hide the popup'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a show -d 'Show the popup'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a hide -d 'Hide the running popup'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a config -d 'Edit the system configuration'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a config-path -d 'Print the configuration file in use'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a reload -d 'Reload the style sheets'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a import -d 'Import an iCalendar file'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a export -d 'Export every event'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a sync -d 'Print the synchronisation settings'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a status -d 'Print files, switch and counts'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a service -d 'Run the reminder service'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a agenda -d 'Print the events of a few days'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a account -d 'List, add or remove the CalDAV accounts'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a subscribe -d 'Subscribe to an iCalendar feed'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a unsubscribe -d 'Remove a subscription'
complete -c pellor-calendar -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage'

complete -c pellor-calendar -n "__fish_seen_subcommand_from import export" -F
complete -c pellor-calendar -n "__fish_seen_subcommand_from help" -a "$commands"
complete -c pellor-calendar -n "__fish_seen_subcommand_from agenda" -l from -x -d 'First day (YYYY-MM-DD)'
complete -c pellor-calendar -n "__fish_seen_subcommand_from agenda" -l days -x -d 'Number of days (1-366)'
complete -c pellor-calendar -n "__fish_seen_subcommand_from agenda" -l json -d 'Print a JSON array'
complete -c pellor-calendar -n "__fish_seen_subcommand_from agenda" -l waybar -d 'Print a line for a Waybar module'
complete -c pellor-calendar -n "__fish_seen_subcommand_from account; and not __fish_seen_subcommand_from list remove add" -a list -d 'Print the accounts and subscriptions'
complete -c pellor-calendar -n "__fish_seen_subcommand_from account; and not __fish_seen_subcommand_from list remove add" -a remove -d 'Remove an account here'
complete -c pellor-calendar -n "__fish_seen_subcommand_from account; and not __fish_seen_subcommand_from list remove add" -a add -d 'Add a CalDAV account and sync it'
complete -c pellor-calendar -n "__fish_seen_subcommand_from add" -l user -x -d 'User name'
complete -c pellor-calendar -n "__fish_seen_subcommand_from add" -l password-command -r -d 'Command printing the password'
complete -c pellor-calendar -n "__fish_seen_subcommand_from subscribe" -l name -x -d 'Name of the calendar'
