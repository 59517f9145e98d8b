# fish completion for heroform: the options; the keys, in any case, after
# --get, --fields, --sort and --sum (a list, with all), --where and
# --require (then the operators after a whole key) and --set (each with
# its '='), which the program itself lists (heroform --keys); all and
# @NAME as an account, the names from the game directory already typed
# (heroform --list).

# The keys, and each key's type, as "Key<TAB>type" lines.
function __heroform_key_types
    set -l program (commandline -opc)[1]
    $program --keys 2>/dev/null | awk -F '\t' 'NR > 1 { print $1 "\t" $2 }'
end

# The keys.
function __heroform_keys
    __heroform_key_types | string replace -r '\t.*' ''
end

# A list of keys separated by commas: the keys after what the token holds
# up to its last comma; `all` too where given.
function __heroform_key_list
    set -l head (string replace -r '[^,]*$' '' -- (commandline -ct))
    for key in (__heroform_keys) $argv
        echo $head$key
    end
end

# After a whole key (in any case) the key and each operator that compares
# it; otherwise the keys.
function __heroform_conditions
    set -l typed (string lower -- (commandline -ct))
    for entry in (__heroform_key_types)
        set -l key (string replace -r '\t.*' '' -- $entry)
        if test (string lower -- $key) = "$typed"
            set -l ops '=' '!=' '<' '<=' '>' '>='
            string match -q '*text' -- $entry; and set ops '=' '!=' '~'
            for op in $ops
                echo $key$op
            end
            return
        end
    end
    __heroform_keys
end

# The game directory typed so far: the last word before the cursor that
# names a directory and is no option's value.
function __heroform_directory
    set -l words (commandline -opc)
    set -l dir
    set -l skip 0
    for word in $words[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case -f --file --get --set --fields --where --require --apply --timeout --sort --limit --format --sum
                set skip 1
                continue
        end
        if not string match -q -- '-*' $word; and test -d $word
            set dir $word
        end
    end
    echo $dir
end

# Whether an ACCOUNT may come: a --get, --set or --list and its directory typed.
function __heroform_wants_account
    string match -q -r -- '^--(get|set|list)' (commandline -opc); and test -n (__heroform_directory)
end

# The names of the player file in the directory typed, as --list shows them.
function __heroform_names
    set -l program (commandline -opc)[1]
    set -l dir (__heroform_directory)
    test -n "$dir"; or return
    $program --list --fields Name $dir 2>/dev/null | string replace -r '^[^\t]*\t' '@'
end

complete -c heroform -s f -l file -r -F -d 'the text file instead of heroform.<nodenum>'
complete -c heroform -s n -l dry-run -d 'change nothing; print what would change'
complete -c heroform -l strict -d 'refuse anything not applied as written'
complete -c heroform -l clamp -d 'hold a result beyond its field\'s range at the range'
complete -c heroform -l get -x -a '(__heroform_key_list all)' -d 'print the values of the keys'
complete -c heroform -l set -x -a '(__heroform_keys | string replace -r \'$\' =)' -d 'change a field of each account'
complete -c heroform -l list -d 'print each account'
complete -c heroform -l fields -x -a '(__heroform_key_list all)' -d 'the keys that --list shows'
complete -c heroform -l json -d 'JSON Lines, one object for each account'
complete -c heroform -l csv -d 'CSV with a header row'
complete -c heroform -l with-account -d '--get: each line begins with the account'
complete -c heroform -l with-version -d '--list, --get: the record\'s version after the account'
complete -c heroform -l where -x -a '(__heroform_conditions)' -d 'only the accounts that meet the condition'
complete -c heroform -l require -x -a '(__heroform_conditions)' -d 'every account must meet the condition'
complete -c heroform -l apply -r -F -d 'each line of the file holds the words of one --set'
complete -c heroform -l import -r -F -d 'JSON Lines or CSV as --list writes them, applied'
complete -c heroform -l force -d '--import: apply rows whose record changed since their version'
complete -c heroform -l to-account -d 'W: apply another account\'s export'
complete -c heroform -l recover -d 'only roll back an unfinished change'
complete -c heroform -l set-aside -d 'with --recover: rename a foreign or damaged journal aside'
complete -c heroform -l backup -r -F -d 'copy the player file, every record of one moment'
complete -c heroform -l restore -r -F -d 'put the records of a backup back into the accounts'
complete -c heroform -l check -d 'report on the player file\'s health'
complete -c heroform -l add-account -d 'append a new account'
complete -c heroform -l from -x -d '--add-account: copy this account'
complete -c heroform -l timeout -x -d 'the longest wait for another program, in seconds'
complete -c heroform -l keys -d 'print each key: type, range, offset, whether W reads it'
complete -c heroform -l utf8 -d 'the text is UTF-8'
complete -c heroform -l sort -x -a '(__heroform_key_list)' -d 'the order of the lines, by these keys'
complete -c heroform -l desc -d 'each key of --sort from the highest'
complete -c heroform -l limit -x -d 'the most lines shown'
complete -c heroform -l format -x -d 'each line in this template of {Key}'
complete -c heroform -l sum -x -a '(__heroform_key_list)' -d 'a last line of the sums of these keys'
complete -c heroform -l cp437 -d 'the texts typed and shown are CP437'
complete -c heroform -l bom -d 'JSON and CSV begin with the UTF-8 mark'
complete -c heroform -s h -l help -d 'the options and the exit codes'
complete -c heroform -l version -d 'the version'
complete -c heroform -n __heroform_wants_account -a 'all (__heroform_names)' -d account
