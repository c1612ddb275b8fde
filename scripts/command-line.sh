# Sourced by every script a user runs, before it does anything else: reads the script's command
# line against the one list of options the script declares, so that what its usage says and
# what it accepts are the same list.
#
# After sourcing it, a script sets these and then calls read_command_line "$@":
#   usage_about        what the command does, one line or a few
#   usage_options      pairs: "--name VALUE" (or "--name" for a switch) and its meaning with its default
#   usage_arguments    pairs: a positional argument as the synopsis shows it ("[SECONDS]") and its
#                      meaning; none: the command takes no positional argument
#   usage_environment  pairs: a variable the command reads and its meaning with its default
#   usage_notes        (optional) lines printed after the lists
# read_command_line sets option_<name> (dashes as underscores) for each option given: its value,
# or 1 for a switch; and command_arguments to the positional arguments. An option's value follows
# it as the next argument or after "=". -h or --help prints the usage on standard output and
# exits 0; an unknown option, a missing or empty value, a value that holds a control character
# (a line break, a tab), an option given twice or a positional argument the command does not take
# prints a line that names it and the usage on standard error and exits 2.

usage_options=()
usage_arguments=()
usage_environment=()
usage_notes=""
command_arguments=()
command_name="scripts/$(basename "$0")"

# print_pairs TITLE PAIRS...: the pairs as an indented two-column list under TITLE.
print_pairs() {
    local title=$1
    shift
    [ $# -gt 0 ] || return 0
    echo
    echo "$title"
    while [ $# -gt 1 ]; do
        if [ "${#1}" -le 22 ]; then
            printf '  %-22s  %s\n' "$1" "$2"
        else
            printf '  %s\n  %-22s  %s\n' "$1" "" "$2"
        fi
        shift 2
    done
}

print_usage() {
    local synopsis=$command_name i
    for ((i = 0; i < ${#usage_options[@]}; i += 2)); do synopsis+=" [${usage_options[i]}]"; done
    for ((i = 0; i < ${#usage_arguments[@]}; i += 2)); do synopsis+=" ${usage_arguments[i]}"; done
    echo "Usage: $synopsis"
    echo "$usage_about"
    print_pairs "Arguments:" "${usage_arguments[@]}"
    local options_title="Options:"
    for ((i = 0; i < ${#usage_options[@]}; i += 2)); do
        [[ "${usage_options[i]}" != *" "* ]] || options_title="Options (a value follows its option, or comes after \"=\"):"
    done
    print_pairs "$options_title" "${usage_options[@]}" "-h, --help" "print this usage and exit"
    print_pairs "Environment:" "${usage_environment[@]}"
    [ -z "$usage_notes" ] || { echo; echo "$usage_notes"; }
}

# command_line_error MESSAGE: MESSAGE and the usage on standard error, then exit 2.
command_line_error() {
    {
        echo "$command_name: $1"
        echo
        print_usage
    } >&2
    exit 2
}

# require_whole_number NAME VALUE LOWEST HIGHEST: refuses, as command_line_error does, a VALUE
# of NAME (an argument or an environment variable) that is not a whole number from LOWEST to
# HIGHEST: digits only, so no sign, fraction, space or hex, no leading zero (bash's arithmetic
# reads 010 as 8), and never past that arithmetic's range.
require_whole_number() {
    local name=$1 value=$2 lowest=$3 highest=$4
    if [[ ! "$value" =~ ^(0|[1-9][0-9]{0,17})$ ]] || ((value < lowest || value > highest)); then
        command_line_error "$name takes a whole number from $lowest to $highest, not \"$value\""
    fi
}

# is_one_of VALUE WORD...: whether VALUE is exactly one of the WORDs.
is_one_of() {
    local value=$1 word
    shift
    for word in "$@"; do [ "$value" != "$word" ] || return 0; done
    return 1
}

# require_one_of NAME VALUE WORD...: refuses, as command_line_error does, a VALUE of NAME that is
# none of the WORDs.
require_one_of() {
    local name=$1 value=$2
    shift 2
    is_one_of "$value" "$@" && return 0
    command_line_error "$name takes $(IFS=/; echo "$*" | sed 's|/\([^/]*\)$| or \1|; s|/|, |g'), not \"$value\""
}

# The values that more than one script reads, each checked by one rule wherever it is read.
# jobs_to_run: ZQ_JOBS, how many jobs run at once (unset or empty: one a core), on standard
# output. require_fuzz_seconds NAME VALUE: ZQ_FUZZ_SECONDS and fuzz.sh's SECONDS, how long each
# fuzz target runs, up to a day.
jobs_to_run() {
    [ -z "${ZQ_JOBS:-}" ] || require_whole_number ZQ_JOBS "$ZQ_JOBS" 1 256
    echo "${ZQ_JOBS:-$(nproc)}"
}
require_fuzz_seconds() { require_whole_number "$1" "$2" 1 86400; }

# option_spec NAME: the declared "--name VALUE" or "--name" of option NAME, or nothing.
option_spec() {
    local i
    for ((i = 0; i < ${#usage_options[@]}; i += 2)); do
        case "${usage_options[i]}" in "$1" | "$1 "*) echo "${usage_options[i]}"; return ;; esac
    done
}

# option_variable NAME: the variable that holds the value of option NAME.
option_variable() {
    local name=${1#--}
    echo "option_${name//-/_}"
}

read_command_line() {
    local argument name value spec variable i
    # Only the command line sets them, never the environment.
    for ((i = 0; i < ${#usage_options[@]}; i += 2)); do
        unset "$(option_variable "${usage_options[i]%% *}")"
    done
    while [ $# -gt 0 ]; do
        argument=$1
        shift
        case "$argument" in
            -h | --help) print_usage; exit 0 ;;
            --) command_arguments+=("$@"); break ;;
            -*)
                name=${argument%%=*}
                spec=$(option_spec "$name")
                [ -n "$spec" ] || command_line_error "unknown option $name"
                variable=$(option_variable "$name")
                [ -z "${!variable+set}" ] || command_line_error "$name is given twice"
                if [ "$spec" = "$name" ]; then
                    [ "$argument" = "$name" ] || command_line_error "$name takes no value"
                    value=1
                elif [ "$argument" != "$name" ]; then
                    value=${argument#*=}
                elif [ $# -gt 0 ] && [[ "$1" != --* ]]; then
                    value=$1
                    shift
                else
                    command_line_error "$name needs a value (${spec#* })"
                fi
                # Every value is a folder, a file, a number or a word: none is empty or spans lines.
                if [ "$spec" != "$name" ]; then
                    [ -n "$value" ] || command_line_error "$name needs a value (${spec#* }), not an empty one"
                    [[ "$value" != *[[:cntrl:]]* ]] ||
                        command_line_error "$name must not hold a line break or another control character"
                fi
                printf -v "$variable" '%s' "$value"
                ;;
            *) command_arguments+=("$argument") ;;
        esac
    done
    if [ "${#usage_arguments[@]}" -eq 0 ] && [ "${#command_arguments[@]}" -gt 0 ]; then
        command_line_error "unexpected argument ${command_arguments[0]} (the command takes none)"
    fi
    return 0
}
