# fish completion for heroform: the options, and the keys after --get,
# --fields, --where, --require and --set (each with its '='), which the
# program itself lists (heroform --keys).

# The keys.
function __heroform_keys
    set -l program (commandline -opc)[1]
    $program --keys 2>/dev/null | awk -F '\t' 'NR > 1 { print $1 }'
end

# A list of keys separated by commas: the keys after what the token holds
# up to its last comma.
function __heroform_key_list
    set -l head (string replace -r '[^,]*$' '' -- (commandline -ct))
    for key in (__heroform_keys) all
        echo $head$key
    end
end

complete -c heroform -s f -l file -r -F -d 'the text file instead of heroform.<nodenum>'
complete -c heroform -s n -l dry-run -d 'change nothing; print what would change'
complete -c heroform -l strict -d 'refuse anything not applied as written'
complete -c heroform -l get -x -a '(__heroform_key_list)' -d 'print the values of the keys'
complete -c heroform -l set -x -a '(__heroform_keys | string replace -r \'$\' =)' -d 'change a field of each account'
complete -c heroform -l list -d 'print each account'
complete -c heroform -l fields -x -a '(__heroform_key_list)' -d 'the keys that --list shows'
complete -c heroform -l json -d 'JSON Lines, one object for each account'
complete -c heroform -l csv -d 'CSV with a header row'
complete -c heroform -l with-account -d '--get: each line begins with the account'
complete -c heroform -l where -x -a '(__heroform_keys)' -d 'only the accounts that meet the condition'
complete -c heroform -l require -x -a '(__heroform_keys)' -d 'every account must meet the condition'
complete -c heroform -l apply -r -F -d 'each line of the file holds the words of one --set'
complete -c heroform -l to-account -d 'W: apply another account\'s export'
complete -c heroform -l recover -d 'only roll back an unfinished change'
complete -c heroform -l set-aside -d 'with --recover: rename a foreign or damaged journal aside'
complete -c heroform -l timeout -x -d 'the longest wait for another program, in seconds'
complete -c heroform -l keys -d 'print each key: type, range, offset, whether W reads it'
complete -c heroform -l utf8 -d 'the text is UTF-8'
complete -c heroform -s h -l help -d 'the options and the exit codes'
complete -c heroform -l version -d 'the version'
