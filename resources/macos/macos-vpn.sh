#!/bin/sh
# Tovalk VPN privileged controller.
#
#   macos-vpn.sh serve DIR CLIENT_PID   (as administrator, started once per
#                                        client through the system prompt)
#   macos-vpn.sh status DIR             (without privileges)
#
# `serve` starts this script again as `serve-clean` with an empty
# environment; nothing else uses that word.
#
# `serve` runs the tunnel's proxy cores for the client whose process id it was
# given and takes "start" and "stop" commands from files in DIR, the client's
# private working directory. `status` exits 0 while the tunnel's core runs, 3
# when it does not, anything else with a message on standard error.
#
# This script runs as root inside a folder that the user owns, so it trusts
# nothing it finds there or in its environment:
# - every program is run by absolute path from TOOL_ROOT below; the cores are
#   the ones beside this script; PATH and the environment pick nothing, and
#   `serve` runs, with everything it starts, in an empty environment;
# - every file it writes is made under a fresh unpredictable name with an
#   exclusive create and renamed over its name, so a link planted at a name is
#   replaced, never followed, and nothing is written outside DIR;
# - a process id read from a file is signalled only when that process runs
#   the core this script would have started for that file;
# - a core document is checked before any core starts (check_document) and
#   refused when it could make a core touch files outside DIR and the
#   resources;
# - DNS is pointed at the tunnel in the system's dynamic store only, which a
#   restart rebuilds from the saved settings.
# It is POSIX sh and runs unchanged under macOS's /bin/sh (bash 3.2), dash and
# bash --posix.

# The awk and perl programs below are single-quoted on purpose.
# shellcheck disable=SC2016

# The folder that stands for the machine's root when programs are looked up.
# Tests run a copy of this script in which this one line names a folder of
# stand-ins.
TOOL_ROOT=''

set -u
# Every ">" below creates a new file: an existing name is never written into.
set -C
# Words are never file name patterns.
set -f
umask 022
LC_ALL=C
export LC_ALL
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
IFS=' 	
'
WORD_IFS=$IFS
unset CDPATH ENV BASH_ENV TMPDIR 2>/dev/null

PS=$TOOL_ROOT/bin/ps
MV=$TOOL_ROOT/bin/mv
RM=$TOOL_ROOT/bin/rm
SLEEP=$TOOL_ROOT/bin/sleep
DATE=$TOOL_ROOT/bin/date
AWK=$TOOL_ROOT/usr/bin/awk
HEAD=$TOOL_ROOT/usr/bin/head
TR=$TOOL_ROOT/usr/bin/tr
ENV_TOOL=$TOOL_ROOT/usr/bin/env
PERL=$TOOL_ROOT/usr/bin/perl
IFCONFIG=$TOOL_ROOT/sbin/ifconfig
NETSTAT=$TOOL_ROOT/usr/sbin/netstat
SCUTIL=$TOOL_ROOT/usr/sbin/scutil
DSCACHEUTIL=$TOOL_ROOT/usr/bin/dscacheutil
KILLALL=$TOOL_ROOT/usr/bin/killall

NL='
'

# Files of the working directory. The client writes the command, the
# routing-mode word and the core documents; this script writes the rest.
READY=macos-controller.ready
COMMAND=macos-controller.command
RESPONSE_PREFIX=macos-controller.response.
MODE_FILE=macos-routing-mode
SING_BOX_DOC=macos-sing-box-selected.json
XRAY_SYSTEM_DOC=macos-xray-system.json
XRAY_BRIDGE_DOC=macos-xray-bridge.json
# Tunnel state, present while this controller holds a session:
# - windows-vpn.pid: the Xray core of the "system" mode (interface utun20);
# - macos-selected-apps.pid: the sing-box core of every other mode (utun9),
#   which the client also reads to refuse a second session;
# - macos-xray-bridge.pid: the Xray bridge that carries sing-box to an XHTTP
#   server in the "-xhttp" modes;
# - windows-xray-bridge.pid: written by no current controller; an earlier
#   controller's bridge, ended and removed like the others;
# - macos-dns-state: the DNS settings of the dynamic store from before the
#   tunnel, restored on stop.
SYSTEM_PID=windows-vpn.pid
SING_BOX_PID=macos-selected-apps.pid
BRIDGE_PID=macos-xray-bridge.pid
OLD_BRIDGE_PID=windows-xray-bridge.pid
DNS_STATE=macos-dns-state

XRAY_TUN=utun20
SING_BOX_TUN=utun9
# Addresses inside each core's TUN network: DNS sent there enters the tunnel,
# where the cores answer it themselves.
XRAY_DNS=172.20.0.2
SING_BOX_DNS=172.19.0.2

# Bounds in seconds, measured by the clock. Together they keep a failed
# start (interface wait, then TERM, KILL and the interface's disappearance)
# inside the client's 15 seconds.
INTERFACE_SECONDS=5
TERM_SECONDS=2
KILL_SECONDS=1
GONE_SECONDS=3

HERE=
XRAY=
SING_BOX=
CLIENT=
# This controller's own record of the DNS it changed (see prepare_dns).
DNS_RECORD=
DNS_COMMANDS=
ENDED=
COMMAND_TEXT=

# The message reaches the user: `status` failures are shown as they are.
fail_usage() {
    printf '%s\n' "$1" >&2
    exit 64
}

# Resolves the script's folder (the cores lie beside it) and enters DIR ($1)
# for the command $2.
# The directory is entered once by its physical path; every later name is
# relative to it, so swapping a path component for a link afterwards cannot
# move a write elsewhere.
enter() {
    case $0 in
        /*) HERE=${0%/*} ;;
        *) fail_usage "Системный контроллер запущен не по полному пути. Переустановите Tovalk VPN." ;;
    esac
    XRAY=$HERE/xray
    SING_BOX=$HERE/sing-box
    case $1 in
        /*) ;;
        *) fail_usage "Рабочая папка VPN задана не полным путём." ;;
    esac
    [ -d "$1" ] || fail_usage "Рабочая папка VPN не найдена."
    cd -P -- "$1" 2>/dev/null || fail_usage "Нет доступа к рабочей папке VPN."
    # As root, a link anywhere on the way (it would show as a different
    # physical path) is refused; `status` only reads and may follow one.
    if [ "$2" = serve ] && [ "$PWD" != "$1" ]; then
        fail_usage "Путь к рабочей папке VPN проходит через ссылку: контроллер её не использует."
    fi
}

# Starts a wait of $1 seconds; expired tells whether it is over. The clock
# is first read by the first expired, so a wait whose first look succeeds
# reads none. Seconds are enough for these bounds; a wait of N seconds lasts
# from N-1 to N after its first look.
deadline() {
    DEADLINE=
    DEADLINE_SECONDS=$1
}

# A clock that cannot be read ends the wait.
expired() {
    ex_now=$("$DATE" +%s)
    is_decimal "$ex_now" || return 0
    if [ -z "$DEADLINE" ]; then
        DEADLINE=$((ex_now + DEADLINE_SECONDS))
        return 1
    fi
    [ "$ex_now" -ge "$DEADLINE" ]
}

is_decimal() {
    case $1 in
        '' | *[!0-9]*) return 1 ;;
    esac
    [ ${#1} -le 10 ]
}

# Sets TOKEN to 16 letters and digits from the system's random source, read
# by the shell itself (no program starts): the bytes up to a line feed,
# keeping letters and digits, as often as needed.
random_token() {
    TOKEN=
    rt_reads=0
    while [ "$rt_reads" -lt 64 ]; do
        rt_reads=$((rt_reads + 1))
        rt_bytes=
        IFS= read -r rt_bytes </dev/urandom
        while [ -n "$rt_bytes" ]; do
            rt_bytes=${rt_bytes#"${rt_bytes%%[A-Za-z0-9]*}"}
            rt_run=${rt_bytes%%[!A-Za-z0-9]*}
            TOKEN=$TOKEN$rt_run
            if [ ${#TOKEN} -ge 16 ]; then
                TOKEN=${TOKEN%"${TOKEN#????????????????}"}
                return 0
            fi
            rt_bytes=${rt_bytes#"$rt_run"}
        done
    done
    return 1
}

# Writes $2 to the file named $1 in DIR: a new file under an unpredictable
# name, created exclusively (set -C), renamed over the name. The name must
# be unpredictable, not only new: a shell's exclusive create still opens a
# device or pipe found at the name (a link to one included). rename(2)
# replaces a link at the name instead of following it; -h keeps mv from
# moving into a directory that a link at the name points to.
write_file() {
    random_token || return 1
    case $TOKEN in
        '' | *[!A-Za-z0-9]*) return 1 ;;
    esac
    wf_tmp=./.macos-controller.$TOKEN
    { printf '%s' "$2" >"$wf_tmp"; } 2>/dev/null || return 1
    if ! "$MV" -f -h "$wf_tmp" "$1" 2>/dev/null; then
        "$RM" -f "$wf_tmp"
        return 1
    fi
}

# Reads the first line of a regular file of DIR into LINE; a link, a pipe or
# a missing file reads as nothing.
read_line() {
    LINE=
    [ -f "$1" ] && [ ! -L "$1" ] || return 1
    IFS= read -r LINE <"$1" || [ -n "$LINE" ]
}

respond() {
    write_file "$RESPONSE_PREFIX$1" "$2"
}

# --- processes ---------------------------------------------------------------

# Whether process $1 runs core $2 with document $3 as this script starts it.
# The command is read with ps, which works for any user and for processes of
# any owner (kill -0 does not), and a zombie no longer shows its command.
runs_core() {
    is_decimal "$1" || return 1
    rc_command=$("$PS" -ww -p "$1" -o command= 2>/dev/null) || return 1
    # By the core's own name: ps shows letters outside ASCII in the folders
    # on the way as it pleases, and a script core shows its interpreter first.
    case $rc_command in
        *"/${2##*/} run -c $3") return 0 ;;
    esac
    return 1
}

# The core and document that the pid file $1 stands for.
core_of() {
    case $1 in
        "$SYSTEM_PID") CORE=$XRAY DOC=$XRAY_SYSTEM_DOC ;;
        "$SING_BOX_PID") CORE=$SING_BOX DOC=$SING_BOX_DOC ;;
        *) CORE=$XRAY DOC=$XRAY_BRIDGE_DOC ;;
    esac
}

# Starts core $1 with document $2 in the background and records its id in
# the pid file $3. The environment is already empty (see the end of this
# script).
start_core() {
    "$1" run -c "$2" </dev/null >/dev/null 2>&1 &
    STARTED=$!
    write_file "$3" "$STARTED$NL"
}

# Prints the pid file of the first entry of $1 ("PID:PIDFILE", cores started
# by this shell) whose core has ended, and fails; succeeds while all run.
# An ended child is reaped by this shell whenever it waits for a program, so
# kill -0 stops finding it from the first program after its end on, and no
# program is started for the look itself.
own_cores_alive() {
    ENDED=
    for oc_entry in $1; do
        kill -0 "${oc_entry%%:*}" 2>/dev/null && continue
        ENDED=${oc_entry#*:}
        return 1
    done
}

# Sends TERM to every recorded core that still runs; await_cores then waits
# for them (and KILLs them after a bounded wait). Sets ENDED_TUNS to the
# interfaces of the sessions that were found. A process is signalled only
# once ps shows it running the core of its pid file; while it ends, kill -0
# tells whether it is gone.
term_cores() {
    ENDED_TUNS=
    ec_pids=
    for ec_file in "$SYSTEM_PID" "$SING_BOX_PID" "$BRIDGE_PID" "$OLD_BRIDGE_PID"; do
        [ -e "$ec_file" ] || [ -L "$ec_file" ] || continue
        case $ec_file in
            "$SYSTEM_PID") ENDED_TUNS="$ENDED_TUNS $XRAY_TUN" ;;
            "$SING_BOX_PID") ENDED_TUNS="$ENDED_TUNS $SING_BOX_TUN" ;;
        esac
        read_line "$ec_file" || continue
        core_of "$ec_file"
        if runs_core "$LINE" "$CORE" "$DOC"; then
            kill -TERM "$LINE" 2>/dev/null
            ec_pids="$ec_pids $LINE:$ec_file"
        fi
    done
}

await_cores() {
    ec_killed=
    deadline "$TERM_SECONDS"
    while [ -n "$ec_pids" ]; do
        ec_left=
        for ec_entry in $ec_pids; do
            if kill -0 "${ec_entry%%:*}" 2>/dev/null; then
                ec_left="$ec_left $ec_entry"
            else
                # Collects its status when it was started here; returns at
                # once otherwise.
                wait "${ec_entry%%:*}" 2>/dev/null
            fi
        done
        ec_pids=$ec_left
        [ -n "$ec_pids" ] || break
        if expired; then
            [ -z "$ec_killed" ] || return 1
            for ec_entry in $ec_pids; do
                core_of "${ec_entry#*:}"
                runs_core "${ec_entry%%:*}" "$CORE" "$DOC" && kill -KILL "${ec_entry%%:*}" 2>/dev/null
            done
            ec_killed=1
            deadline "$KILL_SECONDS"
        fi
        # Short looks: a core usually ends within milliseconds of its TERM.
        "$SLEEP" 0.02
    done
}

# Removes the pid files and, with "dns", the DNS state, in one rm and only
# when there is something to remove.
remove_state() {
    rm_dns=${1-}
    set -- "$SYSTEM_PID" "$SING_BOX_PID" "$BRIDGE_PID" "$OLD_BRIDGE_PID"
    [ "$rm_dns" != dns ] || set -- "$@" "$DNS_STATE"
    for rm_name; do
        if [ -e "$rm_name" ] || [ -L "$rm_name" ]; then
            "$RM" -f "$@"
            return
        fi
    done
}

# --- interfaces --------------------------------------------------------------

interface_listed() {
    "$IFCONFIG" "$1" >/dev/null 2>&1
}

# Whether interface $1 is gone from the interface list and the routing table.
interface_gone() {
    interface_listed "$1" && return 1
    ig_routes=$("$NETSTAT" -rn 2>/dev/null) || return 1
    for ig_token in $ig_routes; do
        [ "$ig_token" = "$1" ] && return 1
    done
    return 0
}

wait_interfaces_gone() {
    deadline "$GONE_SECONDS"
    for wg_tun in $1; do
        while ! interface_gone "$wg_tun"; do
            expired && return 1
            "$SLEEP" 0.05
        done
    done
}

# --- DNS ---------------------------------------------------------------------

# The dynamic store holds each network service's DNS twice: Setup: (the saved
# settings as configd publishes them; it takes precedence) and State: (what
# DHCP or the link brought). Both are pointed at the tunnel for every enabled
# service and put back from macos-dns-state on stop. A restart rebuilds the
# store from the saved settings, so a machine that lost power while connected
# comes back with its own DNS; the saved settings are never written.
#
# A start talks to scutil three times (the services; their settings and DNS
# keys; the new values once the tunnel is up), a stop twice (the keys now;
# what is put back). Its output is read by the shell itself.

# Whether $1 is a value that an "add" line can carry back exactly.
plain_value() {
    case $1 in
        '' | *[!A-Za-z0-9._:%/-]*) return 1 ;;
    esac
}

# scutil counts these members as numbers ("d.add KEY # VALUE").
numeric_flag() {
    case $1 in
        SearchOrder | ServerPort | ServerTimeout | SupplementalMatchOrders) NUMERIC=' #' ;;
        *) NUMERIC= ;;
    esac
}

# Turns scutil's "show" output ($1, one block a key in the order asked) into
# BLOCKS, one line a key: "absent" (no such key), "inactive" (a dictionary
# holding __INACTIVE__), "bad" (a dictionary this script could not put back
# exactly: nested values, spaces in values), or "dict" followed by
# ";add KEY [*][ #] VALUE..." for each member. Fails on output it does not
# understand.
show_to_blocks() {
    BLOCKS=
    sb_in=
    sb_array=
    IFS=$NL
    for sb_line in $1; do
        if [ -z "$sb_in" ]; then
            case $sb_line in
                *'No such key'*) BLOCKS="$BLOCKS${NL}absent" ;;
                '<dictionary> {') sb_in=1 sb_block=dict sb_inactive='' sb_bad='' sb_array='' ;;
                *) IFS=$WORD_IFS; return 1 ;;
            esac
            continue
        fi
        case $sb_line in
            '}')
                if [ -n "$sb_inactive" ]; then
                    sb_block=inactive
                elif [ -n "$sb_bad" ] || [ -n "$sb_array" ]; then
                    sb_block=bad
                fi
                BLOCKS="$BLOCKS$NL$sb_block"
                sb_in=
                continue ;;
            *__INACTIVE__*) sb_inactive=1 ;;
        esac
        [ -z "$sb_bad" ] || continue
        sb_value=${sb_line#*' : '}
        if [ -n "$sb_array" ]; then
            case $sb_line in
                '  }')
                    sb_block="$sb_block;add $sb_array *$NUMERIC$sb_values"
                    sb_array= ;;
                '    '[0-9]*' : '*)
                    sb_index=${sb_line#'    '}
                    sb_index=${sb_index%%' : '*}
                    case $sb_index in
                        *[!0-9]*) sb_bad=1 ;;
                    esac
                    plain_value "$sb_value" || sb_bad=1
                    sb_values="$sb_values $sb_value" ;;
                *) sb_bad=1 ;;
            esac
            continue
        fi
        case $sb_line in
            '  '[A-Za-z0-9_]*' : '*) ;;
            *) sb_bad=1; continue ;;
        esac
        sb_key=${sb_line#'  '}
        sb_key=${sb_key%%' : '*}
        case $sb_key in
            *[!A-Za-z0-9_]*) sb_bad=1; continue ;;
        esac
        numeric_flag "$sb_key"
        if [ "$sb_value" = '<array> {' ]; then
            sb_array=$sb_key
            sb_values=
        elif plain_value "$sb_value"; then
            sb_block="$sb_block;add $sb_key$NUMERIC $sb_value"
        else
            sb_bad=1
        fi
    done
    IFS=$WORD_IFS
    [ -z "$sb_in" ] || return 1
    BLOCKS=${BLOCKS#"$NL"}
}

# Prints "show" commands for the keys given as arguments, for one scutil run.
show_commands() {
    for sc_key; do
        printf 'show %s\n' "$sc_key"
    done
    printf 'quit\n'
}

flush_resolver() {
    "$DSCACHEUTIL" -flushcache >/dev/null 2>&1 &
    fr_pid=$!
    "$KILLALL" -HUP mDNSResponder >/dev/null 2>&1
    wait "$fr_pid"
    return 0
}

# Adds key $1, whose value BLOCKS gave as $2, to DNS_RECORD (what was there)
# and DNS_COMMANDS (the same with the tunnel's address as its only server).
record_key() {
    case $2 in
        absent | dict | 'dict;'*) ;;
        *) return 1 ;;
    esac
    DNS_RECORD="$DNS_RECORD${NL}key $1 $TUNNEL_DNS"
    DNS_COMMANDS="$DNS_COMMANDS${NL}d.init"
    if [ "$2" = absent ]; then
        DNS_RECORD="$DNS_RECORD${NL}absent"
    else
        rk_rest=${2#dict}
        while [ -n "$rk_rest" ]; do
            rk_rest=${rk_rest#;}
            rk_item=${rk_rest%%;*}
            rk_rest=${rk_rest#"$rk_item"}
            DNS_RECORD="$DNS_RECORD$NL$rk_item"
            case $rk_item in
                'add ServerAddresses '*) ;;
                *) DNS_COMMANDS="$DNS_COMMANDS${NL}d.$rk_item" ;;
            esac
        done
    fi
    DNS_RECORD="$DNS_RECORD${NL}end"
    DNS_COMMANDS="$DNS_COMMANDS${NL}d.add ServerAddresses * $TUNNEL_DNS${NL}set $1"
}

# Records the DNS keys of every enabled service (one with IP settings that is
# not switched off) in macos-dns-state, and keeps the same record in
# DNS_RECORD, and prepares in DNS_COMMANDS what points them at TUNNEL_DNS.
# It runs while the cores come up; the state is on disk before anything
# changes, so a crash at any point leaves enough to put everything back (and
# keys that were never changed are left alone by restore_dns).
prepare_dns() {
    DNS_COMMANDS=
    DNS_RECORD=
    pd_list=$(printf 'list Setup:/Network/Service/[^/]+/IPv4\nquit\n' | "$SCUTIL") || return 1
    pd_ids=
    pd_show=
    for pd_word in $pd_list; do
        case $pd_word in
            Setup:/Network/Service/*/IPv4) ;;
            *) continue ;;
        esac
        pd_id=${pd_word#Setup:/Network/Service/}
        pd_id=${pd_id%/IPv4}
        case $pd_id in
            '' | *[!A-Za-z0-9-]*) continue ;;
        esac
        pd_ids="$pd_ids $pd_id"
        pd_show="${pd_show}show Setup:/Network/Service/$pd_id${NL}show Setup:/Network/Service/$pd_id/DNS$NL"
        pd_show="${pd_show}show State:/Network/Service/$pd_id/DNS$NL"
    done
    [ -n "$pd_ids" ] || return 0
    pd_shown=$(printf '%squit\n' "$pd_show" | "$SCUTIL") || return 1
    show_to_blocks "$pd_shown" || return 1
    # Three blocks a service, in the order asked: the service, its Setup:
    # and its State: DNS. The search domains and the rest stay; only the
    # servers change.
    IFS=$NL
    # One argument a line (set -f is on).
    # shellcheck disable=SC2086
    set -- $BLOCKS
    IFS=$WORD_IFS
    for pd_id in $pd_ids; do
        [ $# -ge 3 ] || return 1
        if [ "$1" != inactive ]; then
            record_key "Setup:/Network/Service/$pd_id/DNS" "$2" || return 1
            record_key "State:/Network/Service/$pd_id/DNS" "$3" || return 1
        fi
        shift 3
    done
    [ $# -eq 0 ] || return 1
    [ -n "$DNS_RECORD" ] || return 0
    DNS_RECORD="tovalk-dns-state 1$DNS_RECORD"
    if ! write_file "$DNS_STATE" "$DNS_RECORD$NL"; then
        DNS_RECORD=
        return 1
    fi
}

# Points the services' DNS at the tunnel, as prepare_dns recorded.
redirect_dns() {
    [ -n "$DNS_COMMANDS" ] || return 0
    printf '%s\nquit\n' "$DNS_COMMANDS" | "$SCUTIL" >/dev/null || return 1
    flush_resolver
}

# Puts back what was recorded, for every key that still holds the tunnel's
# address alone: the value this controller set, not one that a restart or
# the user put there since. The record is this controller's own
# (DNS_RECORD) or, after a controller that died, macos-dns-state: that file
# lies in a folder the user can write, so only well-formed DNS keys of
# network services and plain values are accepted from it. The caller
# removes the file.
restore_dns() {
    if [ -n "$DNS_RECORD" ]; then
        rs_record=$DNS_RECORD
    elif [ -e "$DNS_STATE" ] || [ -L "$DNS_STATE" ]; then
        rs_record=
        if [ -f "$DNS_STATE" ] && [ ! -L "$DNS_STATE" ]; then
            rs_record=$("$AWK" '
                NR == 1 { if ($0 != "tovalk-dns-state 1") exit 1; print; next }
                /^key (Setup|State):\/Network\/Service\/[A-Za-z0-9-]+\/DNS [0-9.]+$/ && !inblock { inblock = 1; print; next }
                inblock && $0 == "absent" { print; next }
                inblock && /^add [A-Za-z0-9_]+( \*)?( #)?( [A-Za-z0-9._:%\/-]+)+$/ { print; next }
                inblock && $0 == "end" { inblock = 0; print; next }
                { exit 1 }
                END { if (inblock) exit 1 }
            ' "$DNS_STATE") || rs_record=
        fi
    else
        return 0
    fi
    set --
    IFS=$NL
    for rs_line in $rs_record; do
        case $rs_line in
            'key '*)
                rs_key=${rs_line#key }
                set -- "$@" "${rs_key%% *}" ;;
        esac
    done
    IFS=$WORD_IFS
    if [ $# -gt 0 ]; then
        rs_count=$#
        rs_shown=$(show_commands "$@" | "$SCUTIL") || return 1
        show_to_blocks "$rs_shown" || return 1
        IFS=$NL
        # shellcheck disable=SC2086
        set -- $BLOCKS
        [ $# -eq "$rs_count" ] || { IFS=$WORD_IFS; return 1; }
        # Pairs each recorded key with its value now, in the same order.
        rs_commands=
        for rs_line in $rs_record; do
            case $rs_line in
                'tovalk-dns-state '*) ;;
                'key '*)
                    rs_key=${rs_line#key }
                    rs_tun=${rs_key#* }
                    rs_key=${rs_key%% *}
                    rs_adds= ;;
                end)
                    rs_now=$1
                    shift
                    case "$rs_now;" in
                        *";add ServerAddresses * $rs_tun;"*) ;;
                        *) continue ;;
                    esac
                    if [ "$rs_adds" = "${NL}absent" ]; then
                        rs_commands="$rs_commands${NL}remove $rs_key"
                    else
                        rs_commands="$rs_commands${NL}d.init"
                        for rs_add in $rs_adds; do
                            rs_commands="$rs_commands${NL}d.$rs_add"
                        done
                        rs_commands="$rs_commands${NL}set $rs_key"
                    fi ;;
                *) rs_adds="$rs_adds$NL$rs_line" ;;
            esac
        done
        IFS=$WORD_IFS
        if [ -n "$rs_commands" ]; then
            printf '%s\nquit\n' "${rs_commands#"$NL"}" | "$SCUTIL" >/dev/null || return 1
            flush_resolver
        fi
    fi
    DNS_RECORD=
}

# --- core documents ----------------------------------------------------------

# The cores run as root and read documents that the user can write. A
# document passes only when nothing in it can make a core read, write or run
# a file, or open a listener on a path, outside DIR and the resources:
# - only the sections the client writes at the top level (log, dns, inbounds,
#   outbounds, route or routing): no experimental cache files, controllers,
#   APIs, services, endpoints or certificate stores;
# - no member that names a file or folder anywhere (log output and access or
#   error logs, certificate and key files, TLS key logs, rule sets and geo
#   databases, data and state directories, executables, fallbacks);
# - inbound and outbound types limited to the ones the client writes; DNS
#   servers only of network types (no hosts files);
# - listen addresses only IP literals (Xray takes a path as a Unix socket);
# - no string that loads an external Xray asset ("ext:...");
# - member names plain ASCII letters, digits and "_", and no \u escapes, so
#   that no case or Unicode folding of the cores' JSON readers can spell a
#   refused name in a form this check does not see.
CHECK_DOCUMENT='
function fail(why) { print why; failed = 1; exit 1 }
function ws() { while (pos <= len && index(" \t\r\n", substr(text, pos, 1)) > 0) pos++ }
function peek() { ws(); return substr(text, pos, 1) }
function str(   start, c) {
    if (substr(text, pos, 1) != "\"") fail("syntax")
    pos++
    start = pos
    while (pos <= len) {
        c = substr(text, pos, 1)
        if (c == "\\") { if (substr(text, pos + 1, 1) == "u") fail("escape"); pos += 2; continue }
        if (c == "\"") { pos++; return substr(text, start, pos - start - 1) }
        pos++
    }
    fail("syntax")
}
function scalar(path, key, parentkey, value,   lower) {
    lower = tolower(value)
    if (lower ~ /^ext(-ip|-domain)?:/) fail(path)
    if (key == "listen" && value !~ /^[0-9A-Fa-f.:]+$/) fail(path)
    if (key == "type" || key == "protocol") {
        if (parentkey == "inbounds" && !(value in inbound_types)) fail(path)
        if (parentkey == "outbounds" && !(value in outbound_types)) fail(path)
        if (parentkey == "servers" && !(value in dns_types)) fail(path)
    }
}
function value(path, key, parentkey, depth,   c, name, lower, n, start) {
    if (depth > 64) fail("depth")
    c = peek()
    if (c == "{") {
        pos++
        if (peek() == "}") { pos++; return }
        while (1) {
            ws()
            name = str()
            if (name !~ /^[A-Za-z0-9_]+$/) fail("name")
            lower = tolower(name)
            if (lower in refused) fail(path "/" name)
            if (depth == 0 && !(lower in sections)) fail(path "/" name)
            if (peek() != ":") fail("syntax")
            pos++
            value(path "/" name, lower, key, depth + 1)
            c = peek()
            pos++
            if (c == "}") return
            if (c != ",") fail("syntax")
        }
    }
    if (c == "[") {
        pos++
        if (peek() == "]") { pos++; return }
        n = 0
        while (1) {
            value(path "/" n, key, key, depth + 1)
            n++
            c = peek()
            pos++
            if (c == "]") return
            if (c != ",") fail("syntax")
        }
    }
    if (c == "\"") { scalar(path, key, parentkey, str()); return }
    start = pos
    while (pos <= len && index(",]} \t\r\n", substr(text, pos, 1)) == 0) pos++
    if (pos == start) fail("syntax")
    scalar(path, key, parentkey, substr(text, start, pos - start))
}
function words(list, set,   parts, i, n) {
    n = split(list, parts, " ")
    for (i = 1; i <= n; i++) set[parts[i]] = 1
}
{ text = text $0 "\n" }
END {
    if (failed) exit 1
    len = length(text)
    if (len > 262144) fail("size")
    words("output access error path_keys cache_file external_controller external_ui rule_set " \
        "geoip geosite certificate_path key_path client_certificate_path client_key_path " \
        "private_key_path config_path executable_path data_directory state_directory " \
        "certificate_directory_path certificatefile keyfile masterkeylog fallbacks torrc " \
        "experimental api stats services endpoints", refused)
    if (core == "xray") {
        words("log dns inbounds outbounds routing", sections)
        words("tun socks", inbound_types)
        words("vless freedom dns blackhole socks", outbound_types)
    } else {
        words("log dns inbounds outbounds route", sections)
        words("tun", inbound_types)
        words("vless hysteria2 socks direct block dns", outbound_types)
        words("local https tls tcp udp quic h3", dns_types)
    }
    pos = 1
    if (peek() != "{") fail("syntax")
    value("", "", "", 0)
    if (peek() != "") fail("syntax")
}
'

# Prints the Russian reason when document $1 for core $2 ("xray" or
# "sing-box") is refused.
check_document() {
    if [ ! -f "$1" ] || [ -L "$1" ]; then
        printf '%s\n' "Не найдена конфигурация VPN ($1). Подключитесь заново."
        return 1
    fi
    cd_where=$("$AWK" -v core="$2" "$CHECK_DOCUMENT" "$1") && return 0
    case $cd_where in
        /*) printf '%s\n' "Конфигурация VPN ($1) содержит недопустимый параметр $cd_where: ядро не запущено." \
            "Подключитесь заново; если ошибка повторится, обновите подписку." ;;
        *) printf '%s\n' "Конфигурация VPN ($1) повреждена или содержит недопустимые данные: ядро не запущено." \
            "Подключитесь заново; если ошибка повторится, обновите подписку." ;;
    esac
    return 1
}

# --- commands ----------------------------------------------------------------

# Takes the tunnel down: cores, DNS, state files, interfaces. Sets STOP_WHY
# to the Russian reason on failure. It runs in this shell, not a subshell, so
# that the ended cores are reaped here.
stop_tunnel() {
    term_cores
    # DNS is put back while the cores end.
    restore_dns
    st_dns=$?
    if ! await_cores; then
        [ "$st_dns" -ne 0 ] || "$RM" -f "$DNS_STATE"
        STOP_WHY="Не удалось остановить ядро VPN: процесс не завершился.${NL}Перезагрузите компьютер, чтобы отключить VPN."
        return 1
    fi
    if [ "$st_dns" -ne 0 ]; then
        remove_state
        STOP_WHY="Не удалось вернуть прежние настройки DNS.${NL}Отключите и снова включите сеть или перезагрузите компьютер."
        return 1
    fi
    remove_state dns
    if ! wait_interfaces_gone "$ENDED_TUNS"; then
        STOP_WHY="Интерфейс туннеля не исчез после отключения VPN.${NL}Перезагрузите компьютер, если сеть не работает."
        return 1
    fi
}

# Ends a failed start: whatever came up is taken down again; $1 is the
# message of the stage that failed.
abandon_start() {
    stop_tunnel
    ANSWER="error$NL$1$NL"
}

# Waits until interface $1 appears while the cores of $2 (as for
# own_cores_alive) run. Sets ENDED to the pid file whose core ended, or to
# nothing on timeout.
wait_interface() {
    deadline "$INTERFACE_SECONDS"
    while :; do
        interface_listed "$1" && return 0
        own_cores_alive "$2" || return 1
        expired && return 1
        "$SLEEP" 0.02
    done
}

RETRY='Попробуйте подключиться ещё раз или выберите другой сервер.'

do_start() {
    ANSWER="ok$NL"
    if [ -e "$SYSTEM_PID" ] || [ -e "$SING_BOX_PID" ] || [ -e "$BRIDGE_PID" ] || [ -e "$DNS_STATE" ] ||
        [ -n "$DNS_RECORD" ]; then
        # A start replaces a session that is still up.
        if ! stop_tunnel; then
            ANSWER="error$NL$STOP_WHY$NL"
            return
        fi
    fi
    if ! read_line "$MODE_FILE"; then
        ANSWER="error${NL}Не найден режим VPN. Подключитесь заново.$NL"
        return
    fi
    ds_bridge=
    case $LINE in
        system)
            ds_core=$XRAY ds_name=xray ds_doc=$XRAY_SYSTEM_DOC ds_pid=$SYSTEM_PID ds_tun=$XRAY_TUN ds_dns=$XRAY_DNS ;;
        system-singbox | selected | bypass)
            ds_core=$SING_BOX ds_name=sing-box ds_doc=$SING_BOX_DOC ds_pid=$SING_BOX_PID ds_tun=$SING_BOX_TUN ds_dns=$SING_BOX_DNS ;;
        selected-xhttp | bypass-xhttp)
            ds_core=$SING_BOX ds_name=sing-box ds_doc=$SING_BOX_DOC ds_pid=$SING_BOX_PID ds_tun=$SING_BOX_TUN ds_dns=$SING_BOX_DNS
            ds_bridge=1 ;;
        *)
            ANSWER="error${NL}Неизвестный режим VPN. Подключитесь заново.$NL"
            return ;;
    esac
    if [ ! -f "$ds_core" ] || [ ! -x "$ds_core" ] || { [ -n "$ds_bridge" ] && [ ! -x "$XRAY" ]; }; then
        ANSWER="error${NL}Ядро VPN не найдено в программе. Скачайте Tovalk VPN заново.$NL"
        return
    fi
    # Every document is checked before anything starts.
    if [ -n "$ds_bridge" ] && ! ds_why=$(check_document "$XRAY_BRIDGE_DOC" xray); then
        ANSWER="error$NL$ds_why$NL"
        return
    fi
    if ! ds_why=$(check_document "$ds_doc" "$ds_name"); then
        ANSWER="error$NL$ds_why$NL"
        return
    fi
    ds_watch=
    if [ -n "$ds_bridge" ]; then
        if ! start_core "$XRAY" "$XRAY_BRIDGE_DOC" "$BRIDGE_PID"; then
            kill -KILL "$STARTED" 2>/dev/null
            ANSWER="error${NL}Не удалось записать состояние VPN в рабочую папку.$NL"
            return
        fi
        ds_watch=$STARTED:$BRIDGE_PID
    fi
    if ! start_core "$ds_core" "$ds_doc" "$ds_pid"; then
        kill -KILL "$STARTED" 2>/dev/null
        abandon_start "Не удалось записать состояние VPN в рабочую папку."
        return
    fi
    ds_watch="$ds_watch $STARTED:$ds_pid"
    # The DNS settings are recorded while the cores come up.
    TUNNEL_DNS=$ds_dns
    if ! prepare_dns; then
        abandon_start "Не удалось сохранить настройки DNS: VPN не включён, чтобы запросы не шли мимо туннеля. $RETRY"
        return
    fi
    if ! wait_interface "$ds_tun" "$ds_watch"; then
        case $ENDED in
            "$BRIDGE_PID") abandon_start "Мост XHTTP (Xray) завершился при запуске. $RETRY" ;;
            "") abandon_start "Интерфейс туннеля $ds_tun не появился за $INTERFACE_SECONDS секунд: ядро $ds_name не подняло туннель. $RETRY" ;;
            *) abandon_start "Ядро $ds_name завершилось при запуске, не подняв туннель. $RETRY" ;;
        esac
        return
    fi
    if ! redirect_dns; then
        abandon_start "Не удалось направить DNS в туннель: VPN не включён, чтобы запросы не шли мимо него. $RETRY"
        return
    fi
    if ! own_cores_alive "$ds_watch"; then
        case $ENDED in
            "$BRIDGE_PID") abandon_start "Мост XHTTP (Xray) завершился при запуске. $RETRY" ;;
            *) abandon_start "Ядро $ds_name завершилось сразу после подключения. $RETRY" ;;
        esac
        return
    fi
}

do_stop() {
    if stop_tunnel; then
        ANSWER="ok$NL"
    else
        ANSWER="error$NL$STOP_WHY$NL"
    fi
}

# A command id is the client's pid, "-", nanoseconds: decimal digits only. It
# becomes part of the response's file name, so nothing else is accepted.
valid_id() {
    case $1 in
        '' | *[!0-9-]*) return 1 ;;
    esac
    vi_pid=${1%%-*}
    vi_ns=${1#*-}
    [ "$vi_pid-$vi_ns" = "$1" ] || return 1
    case $vi_ns in
        '' | *-*) return 1 ;;
    esac
    [ -n "$vi_pid" ] && [ ${#vi_pid} -le 10 ] && [ ${#vi_ns} -le 20 ]
}

# Takes the command file where perl is missing: its first 128 bytes into
# COMMAND_TEXT when it is a regular file (nothing otherwise), then removes it.
# A well-formed command is far shorter; NUL bytes, which a shell variable
# cannot hold, become a byte no command contains.
read_command() {
    COMMAND_TEXT=
    if [ -f "$COMMAND" ] && [ ! -L "$COMMAND" ]; then
        COMMAND_TEXT=$("$HEAD" -c 128 "$COMMAND" | "$TR" '\000' '\001'; printf x)
        COMMAND_TEXT=${COMMAND_TEXT%x}
    fi
    "$RM" -f "$COMMAND"
}

# Answers the command text $1 if its id is sound.
take_command() {
    tc_line=${1%%"$NL"*}
    tc_id=${tc_line%% *}
    valid_id "$tc_id" || return
    case $1 in
        "$tc_id start$NL") do_start ;;
        "$tc_id stop$NL") do_stop ;;
        *) ANSWER="error${NL}Системный контроллер получил неизвестную команду и не выполнил её. Обновите Tovalk VPN.$NL" ;;
    esac
    respond "$tc_id" "$ANSWER"
}

# Waits, without starting a process while idle, for one of: a command file
# ("command", its text in COMMAND_TEXT), the client's end ("gone"), the ready
# file no longer naming this controller ("replaced"). Perl, which every macOS
# release ships, sleeps 40 ms between looks and takes the command file as
# read_command does: at most 128 bytes of a regular file, opened without
# following a link or waiting on a pipe, NUL bytes turned into 001, the file
# removed. Without perl the shell's own loop waits, at the price of one sleep
# process a round, and read_command reads.
WAITER='
use strict;
use Fcntl qw(O_RDONLY O_NONBLOCK O_NOFOLLOW);
my ($client, $ready) = @ARGV;
$| = 1;
# The command file every 40 ms, so that a command waits 20 ms on average
# before it is seen; the client and the ready file every 12th round (about
# twice a second), which is soon enough for an ending and keeps a round to
# two system calls.
for (my $round = 0; ; $round++) {
    if (lstat "macos-controller.command") {
        my $text = "";
        if (-f _ && sysopen(my $file, "macos-controller.command", O_RDONLY | O_NONBLOCK | O_NOFOLLOW)) {
            sysread($file, $text, 128) if -f $file;
            close $file;
        }
        unlink "macos-controller.command";
        $text =~ tr/\0/\001/;
        print "command\n", $text, "x";
        exit 0;
    }
    if ($round % 12 == 0) {
        if (!kill(0, $client) && !$!{EPERM}) { print "gone\n"; exit 0 }
        my $line = "";
        if (-f "macos-controller.ready" && ! -l "macos-controller.ready" && open(my $f, "<", "macos-controller.ready")) {
            $line = <$f> // "";
            close $f;
        }
        if ($line ne $ready) { print "replaced\n"; exit 0 }
    }
    select(undef, undef, undef, 0.04);
}
'

next_event() {
    if [ -x "$PERL" ]; then
        EVENT=$("$PERL" -e "$WAITER" "$CLIENT" "$1")
        case $EVENT in
            command"$NL"*)
                COMMAND_TEXT=${EVENT#command"$NL"}
                COMMAND_TEXT=${COMMAND_TEXT%x}
                EVENT='command'
                return ;;
            gone | replaced) return ;;
        esac
    fi
    while :; do
        if [ -e "$COMMAND" ] || [ -L "$COMMAND" ]; then
            read_command
            EVENT='command'
            return
        fi
        if ! kill -0 "$CLIENT" 2>/dev/null; then
            EVENT=gone
            return
        fi
        if ! read_line "$READY" || [ "$LINE$NL" != "$1" ]; then
            EVENT=replaced
            return
        fi
        "$SLEEP" 0.05
    done
}

# What a controller that died left behind: its cores are ended (only when
# they are still the cores it started) and DNS is put back.
clean_up_after_crash() {
    if [ -e "$SYSTEM_PID" ] || [ -e "$SING_BOX_PID" ] || [ -e "$BRIDGE_PID" ] ||
        [ -e "$OLD_BRIDGE_PID" ] || [ -e "$DNS_STATE" ] ||
        [ -L "$SYSTEM_PID" ] || [ -L "$SING_BOX_PID" ] || [ -L "$BRIDGE_PID" ] ||
        [ -L "$OLD_BRIDGE_PID" ] || [ -L "$DNS_STATE" ]; then
        stop_tunnel
    fi
}

serve() {
    enter "$1" serve
    is_decimal "$2" || fail_usage "Некорректный номер процесса Tovalk VPN."
    CLIENT=$2
    clean_up_after_crash
    sv_ready="$CLIENT $$$NL"
    write_file "$READY" "$sv_ready" || fail_usage "Не удалось записать файл готовности в рабочую папку VPN."
    while :; do
        next_event "$sv_ready"
        case $EVENT in
            command) take_command "$COMMAND_TEXT" ;;
            gone)
                # Nothing stays running as root without its owner.
                stop_tunnel
                read_line "$READY" && [ "$LINE$NL" = "$sv_ready" ] && "$RM" -f "$READY"
                exit 0 ;;
            *)
                # Another controller serves this folder now; it cleans up.
                exit 0 ;;
        esac
    done
}

# Works as any user: reads the pid file and asks ps what that process runs.
status() {
    enter "$1" status
    for st_file in "$SYSTEM_PID" "$SING_BOX_PID"; do
        read_line "$st_file" || continue
        core_of "$st_file"
        runs_core "$LINE" "$CORE" "$DOC" && exit 0
    done
    if [ ! -x "$PS" ]; then
        printf '%s\n' "Не удалось проверить процессы VPN." >&2
        exit 1
    fi
    exit 3
}

case ${1-} in
    serve)
        [ $# -eq 3 ] || fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
        # The caller's environment stops here: `serve` runs again with none
        # but PATH and LC_ALL, and so does every program it starts (the
        # cores, perl, the macOS tools).
        case $0 in
            /*) ;;
            *) fail_usage "Системный контроллер запущен не по полному пути. Переустановите Tovalk VPN." ;;
        esac
        [ -x "$ENV_TOOL" ] || fail_usage "Не найдена системная программа $ENV_TOOL. Переустановите macOS или обратитесь в поддержку."
        exec "$ENV_TOOL" -i PATH="$PATH" LC_ALL=C "$0" serve-clean "$2" "$3" ;;
    serve-clean)
        [ $# -eq 3 ] || fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
        serve "$2" "$3" ;;
    status)
        [ $# -eq 2 ] || fail_usage "usage: macos-vpn.sh status DIR"
        status "$2" ;;
    *)
        fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID | status DIR" ;;
esac
