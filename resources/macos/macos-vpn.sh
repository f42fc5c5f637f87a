#!/bin/sh
# Tovalk VPN privileged controller.
#
#   macos-vpn.sh serve DIR CLIENT_PID   (as administrator, started once per
#                                        client through the system prompt)
#   macos-vpn.sh status DIR             (without privileges)
#
# `serve` starts this script again as `serve-clean` with an empty
# environment, and that makes root's own folder and execs root's copy of
# this script as `serve-root`; nothing else uses those two words.
#
# `serve` runs the tunnel's proxy cores for the client whose process id it was
# given and takes "start" and "stop" commands from files in DIR, the client's
# private working directory. `status` exits 0 while the tunnel's core runs, 3
# when it does not, anything else with a message on standard error.
#
# This script runs as root, but DIR and the application bundle belong to the
# user and to every program the user runs. So:
# - root keeps its own state in a folder only root can enter (STATE_ROOT
#   below, one folder per client user): its copies of this script and of the
#   cores, the documents it checked, the pids it started, its DNS record.
#   Only those copies ever run, and a core only ever reads the document that
#   was checked, in root's folder;
# - what it writes into DIR (the ready file, responses, pid files, the DNS
#   state) are reports for the client, never read back;
# - every file of DIR it reads is opened once, without following a link and
#   without waiting on a pipe, checked to be a regular file after opening,
#   and read up to a bound (HELPER below, in the system's perl);
# - a core document is parsed by a strict JSON parser and checked against
#   the members the client writes for its routing word, nothing else (the
#   helper's "documents"); the core is handed the parser's own rendering of
#   it, and checks that before it runs it;
# - a process is signalled only when this controller started it and ps shows
#   it running root's copy of its core on root's copy of its document;
# - whenever it stops serving (the client gone, the ready file gone or
#   replaced, a signal) it takes the tunnel down and puts DNS back first;
# - every program is run by absolute path from TOOL_ROOT below, in an empty
#   environment; the lines before the re-exec use only special builtins and
#   shell grammar, which nothing in the caller's environment can replace;
# - DNS is pointed at the tunnel by publishing it as a network service of its
#   own in the system's dynamic store, which a restart rebuilds without it.
# It is POSIX sh and runs unchanged under macOS's /bin/sh (bash 3.2 or zsh in
# sh mode), dash and bash --posix.

# The perl program below is single-quoted on purpose.
# shellcheck disable=SC2016

# The folder that stands for the machine's root when programs are looked up.
# Tests run a copy of this script in which this one line names a folder of
# stand-ins.
TOOL_ROOT=''
# Where root's own folder is made: STATE_ROOT/com.zorvan.vpn.UID for the
# client's user UID. /var/run is root's and is emptied at every boot. Tests
# name a folder of their own here.
STATE_ROOT=/var/run
# The owner that root's folder must have: root. Tests that do not run as root
# name their own user id here.
ROOT_UID=0
# On a signed build, the team identifier that both cores' signatures must
# carry; the copies are checked with codesign before they run (see
# verify_copy). Empty: not checked (builds that are not signed, tests).
TEAM_ID=''

set -u
# Every ">" below creates a new file: an existing name is never written into.
set -C
# Words are never file name patterns.
set -f
LC_ALL=C
export LC_ALL
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
IFS=' 	
'
unset CDPATH ENV BASH_ENV TMPDIR 2>/dev/null

APP_ID=com.zorvan.vpn
PS=$TOOL_ROOT/bin/ps
RM=$TOOL_ROOT/bin/rm
SLEEP=$TOOL_ROOT/bin/sleep
DATE=$TOOL_ROOT/bin/date
ENV_TOOL=$TOOL_ROOT/usr/bin/env
PERL=$TOOL_ROOT/usr/bin/perl
IFCONFIG=$TOOL_ROOT/sbin/ifconfig
NETSTAT=$TOOL_ROOT/usr/sbin/netstat
SCUTIL=$TOOL_ROOT/usr/sbin/scutil
DSCACHEUTIL=$TOOL_ROOT/usr/bin/dscacheutil
KILLALL=$TOOL_ROOT/usr/bin/killall
CODESIGN=$TOOL_ROOT/usr/bin/codesign

NL='
'

# Files of the working directory. The client writes the command, the
# routing-mode word and the core documents; this script writes the rest.
READY=macos-controller.ready
RESPONSE_PREFIX=macos-controller.response.
SING_BOX_DOC=macos-sing-box-selected.json
XRAY_SYSTEM_DOC=macos-xray-system.json
XRAY_BRIDGE_DOC=macos-xray-bridge.json
# Reports of the tunnel state, present while this controller holds a
# session (the client reads them; this script never does):
# - windows-vpn.pid: the Xray core of the "system" mode (interface utun20);
# - macos-selected-apps.pid: the sing-box core of every other mode (utun9),
#   which the client also reads to refuse a second session;
# - macos-xray-bridge.pid: the Xray bridge that carries sing-box to an XHTTP
#   server in the "-xhttp" modes;
# - windows-xray-bridge.pid: written by no current controller; removed like
#   the others;
# - macos-dns-state: the DNS settings of the dynamic store from before the
#   tunnel, as recorded in root's folder.
SYSTEM_PID=windows-vpn.pid
SING_BOX_PID=macos-selected-apps.pid
BRIDGE_PID=macos-xray-bridge.pid
OLD_BRIDGE_PID=windows-xray-bridge.pid
DNS_STATE=macos-dns-state

XRAY_TUN=utun20
SING_BOX_TUN=utun9
# Each core's address on its TUN network, and the address there that DNS is
# sent to: it enters the tunnel, where the cores answer it themselves.
XRAY_ADDRESS=172.20.0.1
XRAY_DNS=172.20.0.2
SING_BOX_ADDRESS=172.19.0.1
SING_BOX_DNS=172.19.0.2

# Bounds in seconds, measured by the clock. Together they keep a failed
# start (interface wait, then TERM, KILL and the interface's disappearance)
# inside the client's 15 seconds.
INTERFACE_SECONDS=5
TERM_SECONDS=2
KILL_SECONDS=1
GONE_SECONDS=3

# Root's folder and what lies in it (set by state_paths).
STATE_DIR=
XRAY=
SING_BOX=
# The cores this controller started, as "PID:PIDFILE" words, and their
# record in root's folder for the controller that follows a crash.
CORES=
# The interface of the running session, as "NAME:INDEX": the interface index
# it had when it came up after its core started (see interface_index). A
# stop waits for that interface to go, whatever holds the name afterwards.
# Kept in the record of the cores as the word "tun:NAME:INDEX".
OUR_TUN=
CORES_RECORD=
DNS_RECORD_FILE=
CLIENT=
# Set while this controller may have published the tunnel's DNS (see
# record_start).
DNS_RECORD=
ENDED=
EVENT_FILE=
WAITER=

# The message reaches the user: `status` failures are shown as they are.
fail_usage() {
    printf '%s\n' "$1" >&2
    exit 64
}

# Enters DIR ($1) for the command $2.
# The directory is entered once by its physical path; every later name is
# relative to it, so swapping a path component for a link afterwards cannot
# move a write elsewhere.
enter() {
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

# Names root's folder for the client's user $1 and everything in it.
state_paths() {
    STATE_DIR=$STATE_ROOT/$APP_ID.$1
    XRAY=$STATE_DIR/xray
    SING_BOX=$STATE_DIR/sing-box
    CORES_RECORD=$STATE_DIR/cores
    DNS_RECORD_FILE=$STATE_DIR/dns-state
    EVENT_FILE=$STATE_DIR/event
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

# Writes $2 to the file named $1 (in DIR, or a path in root's folder) through
# the helper's "write": a new file under an unpredictable name beside it,
# created exclusively, renamed over the name with rename(2), which replaces a
# link found at the name instead of following it and refuses a directory
# there (BSD mv -h would move into one).
write_file() {
    helper write "$1" "$2"
}

respond() {
    write_file "$RESPONSE_PREFIX$1" "$2"
}

# Runs the perl helper (HELPER below) with the arguments given.
helper() {
    "$PERL" -e "$HELPER" -- "$@"
}

# --- processes ---------------------------------------------------------------

# The core and document of root's folder that the pid file $1 stands for.
core_of() {
    case $1 in
        "$SYSTEM_PID") CORE=$XRAY DOC=$STATE_DIR/$XRAY_SYSTEM_DOC ;;
        "$SING_BOX_PID") CORE=$SING_BOX DOC=$STATE_DIR/$SING_BOX_DOC ;;
        *) CORE=$XRAY DOC=$STATE_DIR/$XRAY_BRIDGE_DOC ;;
    esac
}

# Whether process $1 runs core $2 with document $3 exactly as this script
# starts it (a script core shows its interpreter first). The command is read
# with ps, which works for any user and for processes of any owner (kill -0
# does not), and a zombie no longer shows its command.
runs_core() {
    is_decimal "$1" || return 1
    rc_command=$("$PS" -ww -p "$1" -o command= 2>/dev/null) || return 1
    case $rc_command in
        "$2 run -c $3" | *" $2 run -c $3") return 0 ;;
    esac
    return 1
}

# Writes the record of CORES (and OUR_TUN) into root's folder.
record_cores() {
    if [ -z "$CORES" ]; then
        "$RM" -f "$CORES_RECORD"
        return 0
    fi
    write_file "$CORES_RECORD" "$CORES${OUR_TUN:+ tun:$OUR_TUN}$NL"
}

# Starts core $1 with document $2 in root's folder as its working directory,
# in the background, and adds it to CORES for the pid file $3 (record_start
# writes the files). The environment is already empty (see the end of this
# script).
start_core() {
    (cd -P -- "$STATE_DIR" && exec "$1" run -c "$2") </dev/null >/dev/null 2>&1 &
    CORES="$CORES $!:$3"
}

# Once the cores are started, in one helper run: root's record of them and of
# the DNS about to be published (before anything is, so that a crash at any
# later point leaves enough to undo it), then the reports of both in DIR.
record_start() {
    DNS_RECORD=1
    set -- "$CORES_RECORD" "$CORES$NL" "$DNS_RECORD_FILE" "$DNS_RECORD_TEXT" "$DNS_STATE" "$DNS_RECORD_TEXT"
    for rs_entry in $CORES; do
        set -- "$@" "${rs_entry#*:}" "${rs_entry%%:*}$NL"
    done
    helper write "$@"
}

# Prints the pid file of the first core of CORES that has ended, and fails;
# succeeds while all run. An ended child is reaped by this shell whenever it
# waits for a program, so kill -0 stops finding it from the first program
# after its end on, and no program is started for the look itself.
own_cores_alive() {
    ENDED=
    for oc_entry in $CORES; do
        kill -0 "${oc_entry%%:*}" 2>/dev/null && continue
        ENDED=${oc_entry#*:}
        return 1
    done
}

# Sends TERM to every core of CORES that still runs it; await_cores then
# waits for them (and KILLs them after a bounded wait). Sets ENDED_TUNS to the
# interfaces of the sessions that were found: OUR_TUN when it is known, the
# name alone otherwise. A process is signalled only
# once ps shows it running root's copy of the core on root's copy of its
# document; while it ends, kill -0 tells whether it is gone.
term_cores() {
    ENDED_TUNS=
    ec_pids=
    for ec_entry in $CORES; do
        case ${ec_entry#*:} in
            "$SYSTEM_PID") ec_tun=$XRAY_TUN ;;
            "$SING_BOX_PID") ec_tun=$SING_BOX_TUN ;;
            *) ec_tun= ;;
        esac
        case $OUR_TUN in
            "$ec_tun":*) ec_tun=$OUR_TUN ;;
        esac
        [ -z "$ec_tun" ] || ENDED_TUNS="$ENDED_TUNS $ec_tun"
        core_of "${ec_entry#*:}"
        if runs_core "${ec_entry%%:*}" "$CORE" "$DOC"; then
            kill -TERM "${ec_entry%%:*}" 2>/dev/null
            ec_pids="$ec_pids $ec_entry"
        fi
    done
}

# Leaves in CORES the cores that did not end.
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
            if [ -n "$ec_killed" ]; then
                # Never forgotten: the next stop, or the next controller,
                # tries again.
                CORES=$ec_pids
                record_cores
                return 1
            fi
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
    CORES=
    record_cores
}

# Removes the reports of DIR and, with "dns", the DNS record of root's folder
# and its report, in one rm and only when there is something to remove.
remove_state() {
    rm_dns=${1-}
    set -- "$SYSTEM_PID" "$SING_BOX_PID" "$BRIDGE_PID" "$OLD_BRIDGE_PID"
    [ "$rm_dns" != dns ] || set -- "$@" "$DNS_STATE" "$DNS_RECORD_FILE"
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

# Sets INDEX to the interface index of interface $1 as netstat -in lists it
# ("utun9  1500  <Link#23> ..."; a name ending in "*" is an interface that
# is down); fails, with INDEX empty, while it is not listed. The kernel gives
# every interface it makes an index that no other interface listed at the
# same time has, so the index tells our interface from one that takes its
# name while ours goes or after.
interface_index() {
    INDEX=
    ii_list=$("$NETSTAT" -in 2>/dev/null) || return 1
    # Each line is "NAME MTU <Link#N> ..." or "NAME MTU ADDRESS ...": the
    # index is the third word of a line that begins with the name. One word
    # each (set -f is on).
    ii_before=
    ii_last=
    for ii_word in $ii_list; do
        case $ii_before:$ii_word in
            "$1:<Link#"*'>' | "$1*:<Link#"*'>')
                INDEX=${ii_word#'<Link#'}
                INDEX=${INDEX%'>'}
                is_decimal "$INDEX" && return 0
                INDEX= ;;
        esac
        ii_before=$ii_last
        ii_last=$ii_word
    done
    return 1
}

# Whether interface $1 ("NAME:INDEX", or a NAME whose index is not known) is
# gone from the interface list and the routing table. With an index only
# that interface counts: while another interface holds the name (a VPN that
# took it once ours went), routes on the name are that one's.
interface_gone() {
    ig_name=${1%%:*}
    ig_index=
    case $1 in
        *:*) ig_index=${1#*:} ;;
    esac
    if [ -n "$ig_index" ]; then
        ig_list=$("$NETSTAT" -in 2>/dev/null) || return 1
        ig_taken=
        for ig_word in $ig_list; do
            case $ig_word in
                "<Link#$ig_index>") return 1 ;;
                "$ig_name" | "$ig_name*") ig_taken=1 ;;
            esac
        done
        [ -z "$ig_taken" ] || return 0
    elif interface_listed "$ig_name"; then
        return 1
    fi
    ig_routes=$("$NETSTAT" -rn 2>/dev/null) || return 1
    for ig_token in $ig_routes; do
        [ "$ig_token" = "$ig_name" ] && return 1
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

# The tunnel is published in the system's dynamic store as a network service
# of its own, as macOS's own VPNs are: State:/Network/Service/TUNNEL_SERVICE
# with IPv4 (the tunnel's address, its interface, OverridePrimary) and DNS
# (the tunnel's resolver). configd's IPMonitor then makes it the primary
# service and its resolver the system's, and keeps it so whatever happens to
# the other services' keys: preferences applied (which republish every Setup:
# key), DHCP renewals, a change of the service order. Nothing of the other
# services is ever written, so a stop (two keys removed), a crash (the next
# controller removes them) or a restart (the store is rebuilt without them)
# leaves everything exactly as before.
TUNNEL_SERVICE=5F0C3A52-7E1B-4D6A-9B8E-3C2D1A0F9E47
TUNNEL_IPV4=State:/Network/Service/$TUNNEL_SERVICE/IPv4
TUNNEL_DNS_KEY=State:/Network/Service/$TUNNEL_SERVICE/DNS
# The state every published key is recorded with, in root's folder (and
# reported in DIR as macos-dns-state).
DNS_RECORD_TEXT="tovalk-dns-state 2${NL}service $TUNNEL_SERVICE$NL"

flush_resolver() {
    "$DSCACHEUTIL" -flushcache >/dev/null 2>&1 &
    fr_pid=$!
    "$KILLALL" -HUP mDNSResponder >/dev/null 2>&1
    wait "$fr_pid"
    return 0
}

# Publishes the tunnel (interface $1, address $2, resolver TUNNEL_DNS).
redirect_dns() {
    printf '%s\n' "d.init" "d.add Addresses * $2" "d.add SubnetMasks * 255.255.255.252" \
        "d.add InterfaceName $1" "d.add Router $2" "d.add OverridePrimary # 1" "set $TUNNEL_IPV4" \
        "d.init" "d.add ServerAddresses * $TUNNEL_DNS" "set $TUNNEL_DNS_KEY" "quit" | "$SCUTIL" >/dev/null ||
        return 1
    flush_resolver
}

# Removes the tunnel's keys when this controller, or one before it that died
# (root's record), may have published them. The caller removes the files.
restore_dns() {
    [ -n "$DNS_RECORD" ] || [ -f "$DNS_RECORD_FILE" ] || return 0
    printf '%s\n' "remove $TUNNEL_IPV4" "remove $TUNNEL_DNS_KEY" "quit" | "$SCUTIL" >/dev/null || return 1
    flush_resolver
    DNS_RECORD=
}

# --- the perl helper -----------------------------------------------------------

# Everything that reads a file of DIR, checks a folder or copies a program,
# in the system's perl (every macOS release ships it, with its JSON::PP):
#
#   wait CONTROLLER CLIENT READY_TEXT CORE_PID...
#                            the next event: "command" with the command's id
#                            and word ("start", "stop", "unknown") on a line
#                            each, "dropped" (a command without a sound id),
#                            "gone" (the client ended), "replaced" (the ready
#                            file gone or no longer this controller's), or
#                            "ended" (a core ended); nothing once
#                            CONTROLLER is no longer its parent
#   setup DIR_OWNER STATE_DIR STATE_OWNER SCRIPT XRAY SING_BOX
#                            checks DIR (the current directory), makes or
#                            checks root's folder, copies this script and the
#                            cores into it; prints nothing, or the reason
#   documents STATE_DIR      reads the routing-mode word and the documents it
#                            needs, checks them, writes them into root's
#                            folder; prints "ok WORD", or the reason
#   pid NAME                 the decimal in pid file NAME, or nothing
#   text NAME BYTES          the text of file NAME and "x", or nothing
#   write NAME TEXT...       each TEXT into its file NAME, in order (see
#                            write_file)
#
# A file of DIR is opened once, without following a link and without
# waiting on a pipe, checked after opening to be a regular file, and read up
# to a bound: nothing found at a name can make the controller wait, follow,
# or read without end.
HELPER='
use strict;
use Fcntl qw(O_RDONLY O_WRONLY O_CREAT O_EXCL O_NONBLOCK O_NOFOLLOW S_ISREG S_ISDIR S_IMODE);

my $DOCUMENT_BYTES = 1048576;
my $PROGRAM_BYTES = 268435456;

# ($text, "") or (undef, "missing" | "size").
sub read_name {
    my ($name, $limit) = @_;
    sysopen(my $file, $name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW) or return (undef, "missing");
    my @st = stat $file;
    return (undef, "missing") unless @st && S_ISREG($st[2]);
    return (undef, "size") if $st[7] > $limit;
    my $text = "";
    while (length($text) <= $limit) {
        my $n = sysread($file, $text, 65536, length $text);
        return (undef, "missing") unless defined $n;
        last if $n == 0;
    }
    return (undef, "size") if length($text) > $limit;
    return ($text, "");
}

# Writes $text to $path through a new file beside it, under a name nobody
# can guess, so that nothing planted can be waiting there.
sub write_new {
    my ($path, $text, $mode) = @_;
    my ($folder) = $path =~ m{\A(.*/)} ? ($1) : ("");
    my $token = "";
    if (open(my $random, "<", "/dev/urandom")) {
        read($random, $token, 12);
        close $random;
    }
    return 0 unless length($token) == 12;
    $token = unpack("H*", $token);
    my $temporary = "$folder.macos-controller.$token";
    sysopen(my $file, $temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, $mode) or return 0;
    my $at = 0;
    while ($at < length $text) {
        my $n = syswrite($file, $text, 1048576, $at);
        unless ($n) { close $file; unlink $temporary; return 0 }
        $at += $n;
    }
    unless (close($file) && chmod($mode, $temporary) && rename($temporary, $path)) { unlink $temporary; return 0 }
    return 1;
}

sub wait_event {
    my ($controller, $client, $ready, @cores) = @_;
    # The command file every 40 ms, so that a command waits 20 ms on average
    # before it is seen; the client, the ready file and the cores every 12th
    # round (about twice a second: the shell reaps a core that ends while it
    # waits for this program).
    # A waiter whose controller has gone (a signal can end it between
    # starting this and noting its pid) ends too, taking nothing.
    for (my $round = 0; ; $round++) {
        return if getppid() != $controller;
        if (lstat "macos-controller.command") {
            # A command found once the ready file names another
            # controller is for that one, and stays where it is.
            my ($line) = read_name("macos-controller.ready", 64);
            if (!defined $line || $line ne $ready) { print "replaced\n"; return }
            my $text = "";
            if (-f _ && sysopen(my $file, "macos-controller.command", O_RDONLY | O_NONBLOCK | O_NOFOLLOW)) {
                sysread($file, $text, 128) if -f $file;
                close $file;
            }
            unlink "macos-controller.command";
            # The id is the pid of the client, "-", nanoseconds: it becomes
            # part of the name of the response, so a command without one is
            # dropped unanswered; a sound one with anything but one word
            # and a line feed is answered as unknown.
            my ($id) = $text =~ /\A([^ \n]*)/;
            if ($id !~ /\A[0-9]{1,10}-[0-9]{1,20}\z/) { print "dropped\n"; return }
            my $word = $text eq "$id start\n" ? "start" : $text eq "$id stop\n" ? "stop" : "unknown";
            print "command\n$id\n$word\n";
            return;
        }
        if ($round % 12 == 0) {
            if (!kill(0, $client) && !$!{EPERM}) { print "gone\n"; return }
            my ($line) = read_name("macos-controller.ready", 64);
            if (!defined $line || $line ne $ready) { print "replaced\n"; return }
            for my $core (@cores) {
                if (!kill(0, $core) && !$!{EPERM}) { print "ended\n"; return }
            }
        }
        select(undef, undef, undef, 0.04);
    }
}

# The working directory: a real directory of the client user, 0700, on the
# same device as its parent, and no folder above it that another user could
# change (a shared folder with the sticky bit lets nobody rename what is
# not theirs).
sub check_folders {
    my ($owner, $root) = @_;
    my @here = lstat ".";
    return "dir" unless @here && S_ISDIR($here[2]);
    return "owner" unless $here[4] == $owner;
    return "mode" unless S_IMODE($here[2]) == 0700;
    my @parent = lstat "..";
    return "device" unless @parent && $parent[0] == $here[0];
    my $path = $ENV{PWD} // "";
    return "dir" unless $path =~ m{^/};
    while ($path =~ s{/[^/]+$}{}) {
        my @st = lstat($path eq "" ? "/" : $path);
        return "above" unless @st && S_ISDIR($st[2]);
        return "above" unless $st[4] == 0 || $st[4] == $root || $st[4] == $owner;
        return "above" if ($st[2] & 022) && !($st[2] & 01000);
    }
    return "";
}

# The folder of root: made when missing; otherwise it has to be a directory (no
# link) of the expected owner and mode 0700.
sub state_folder {
    my ($dir, $owner) = @_;
    mkdir($dir, 0700) or $!{EEXIST} or return "state";
    my @st = lstat $dir;
    return "state" unless @st && S_ISDIR($st[2]) && $st[4] == $owner && S_IMODE($st[2]) == 0700;
    return "";
}

# A program copied into the folder of root: a regular file reached without a
# link, of bounded size, made executable by root alone.
sub copy_program {
    my ($from, $to) = @_;
    my ($text, $why) = read_name($from, $PROGRAM_BYTES);
    return $why eq "size" ? "big" : "core" unless defined $text;
    return write_new($to, $text, 0700) ? "" : "copy";
}

sub setup {
    my ($owner, $state, $root, $script, $xray, $sing_box) = @_;
    my $why = check_folders($owner, $root) || state_folder($state, $root);
    return $why if $why;
    return copy_program($script, "$state/macos-vpn.sh") || copy_program($xray, "$state/xray")
        || copy_program($sing_box, "$state/sing-box");
}

# --- documents: what the client writes, and nothing else ---

my ($S, $I, $B, $NULL, $TRUE, $FALSE) = ("str", "int", "bool", ["null"], ["true"], ["false"]);
sub one { ["one", $_[0]] }
sub enum { ["enum", @_] }
sub list { ["list", $_[0]] }
sub either { ["either", @_] }
sub pattern { ["pattern", $_[0]] }
# An object whose member $_[0] picks the shape from the table $_[1].
sub by { ["by", @_] }

my $resolver = { server => $S, strategy => $S };
my $sb_tls = { enabled => $B, server_name => $S };
my $sb_vless = { type => $S, tag => $S, server => $S, server_port => $I, uuid => $S, flow => $S,
    tls => { enabled => $B, server_name => $S, utls => { enabled => $B, fingerprint => $S },
        reality => { enabled => $B, public_key => $S, short_id => $S } },
    domain_resolver => $resolver };
my $sb_hysteria2 = { type => $S, tag => $S, server => $S, server_port => $I, password => $S, tls => $sb_tls,
    obfs => { type => one("salamander"), password => $S }, domain_resolver => $resolver };
my $sb_socks = { type => $S, tag => $S, server => one("127.0.0.1"), server_port => $I, version => one("5"),
    username => $S, password => $S, domain_resolver => $resolver };

sub sing_box {
    my ($proxies, $bridge) = @_;
    my $rule = { action => enum("sniff", "hijack-dns", "route"), protocol => one("dns"), outbound => $S,
        process_path_regex => list($S) };
    $rule->{process_path} = list($S) if $bridge;
    return {
        log => { disabled => $TRUE },
        dns => { servers => list(by("type", { local => { type => $S, tag => $S },
                    https => { type => $S, tag => $S, server => $S, server_port => $I, path => $S, tls => $sb_tls,
                        detour => $S } })),
            final => $S, strategy => $S, reverse_mapping => $B },
        inbounds => list({ type => one("tun"), tag => $S, interface_name => one("utun9"), address => list($S),
            auto_route => $B, strict_route => $B, stack => one("system"), mtu => $I }),
        outbounds => list(by("type", { %$proxies, direct => { type => $S, tag => $S } })),
        route => { auto_detect_interface => $B, default_domain_resolver => $resolver, rules => list($rule),
            final => $S },
    };
}

my $maybe_text = either($S, $NULL);
my $xray_vless = { tag => $S, protocol => $S, targetStrategy => $S,
    settings => { address => $S, port => either($I, $NULL), id => $S, encryption => one("none"), flow => $S },
    streamSettings => { network => enum("raw", "xhttp"), security => enum("reality", "tls"),
        realitySettings => { serverName => $S, fingerprint => $S, password => $S, shortId => $S },
        tlsSettings => { serverName => $S, fingerprint => $S, allowInsecure => $FALSE, alpn => list($S) },
        xhttpSettings => { path => $maybe_text, host => $maybe_text, mode => $maybe_text,
            extra => { noSSEHeader => $B, noGRPCHeader => $B, uplinkHTTPMethod => enum("POST", "OPTIONS"),
                scMaxEachPostBytes => $I, scMaxBufferedPosts => $I, scMinPostsIntervalMs => $I } } } };

my $xray_system = {
    log => { loglevel => one("none") },
    dns => { servers => list({ address => pattern(qr{^(localhost|tcp://[0-9.]+:[0-9]+)$}),
                domains => list(pattern(qr{^full:})), skipFallback => $B, queryStrategy => $S }),
        queryStrategy => $S, disableCache => $B, tag => $S },
    inbounds => list({ tag => $S, protocol => one("tun"),
        settings => { name => one("utun20"), mtu => $I, gateway => list($S), autoSystemRoutingTable => list($S),
            autoOutboundsInterface => one("auto") },
        sniffing => { enabled => $B, destOverride => list($S), routeOnly => $B } }),
    outbounds => list(by("protocol", { vless => $xray_vless, dns => { tag => $S, protocol => $S, settings => {} },
        freedom => { tag => $S, protocol => $S, settings => {} } })),
    routing => { domainStrategy => $S, rules => list({ type => one("field"), inboundTag => list($S), port => $I,
        network => $S, outboundTag => $S }) },
};
my $xray_bridge = {
    log => { loglevel => one("none") },
    inbounds => list({ tag => $S, listen => one("127.0.0.1"), port => $I, protocol => one("socks"),
        settings => { auth => one("password"), accounts => list({ user => $S, pass => $S }), udp => $B,
            ip => one("127.0.0.1") } }),
    outbounds => list(by("protocol", { vless => $xray_vless })),
};

my $SYSTEM = "macos-xray-system.json";
my $SING_BOX = "macos-sing-box-selected.json";
my $BRIDGE = "macos-xray-bridge.json";
# Routing word -> [document, shape] in the order they are checked.
my %WORDS = (
    "system" => [[$SYSTEM, $xray_system]],
    "system-singbox" => [[$SING_BOX, sing_box({ hysteria2 => $sb_hysteria2 }, 0)]],
    "selected" => [[$SING_BOX, sing_box({ vless => $sb_vless, hysteria2 => $sb_hysteria2 }, 0)]],
    "bypass" => [[$SING_BOX, sing_box({ vless => $sb_vless, hysteria2 => $sb_hysteria2 }, 0)]],
    "selected-xhttp" => [[$BRIDGE, $xray_bridge], [$SING_BOX, sing_box({ socks => $sb_socks }, 1)]],
    "bypass-xhttp" => [[$BRIDGE, $xray_bridge], [$SING_BOX, sing_box({ socks => $sb_socks }, 1)]],
);

sub kind {
    my $value = $_[0];
    return "null" unless defined $value;
    return "object" if ref $value eq "HASH";
    return "array" if ref $value eq "ARRAY";
    return "bool" if JSON::PP::is_bool($value);
    # Read from the flags, so that no number is turned into text on the way.
    my $flags = B::svref_2object(\$value)->FLAGS;
    return ($flags & (B::SVp_IOK() | B::SVp_NOK())) && !($flags & B::SVp_POK()) ? "number" : "string";
}

sub refuse { die { at => $_[0] } }

sub check {
    my ($value, $shape, $at) = @_;
    my $kind = kind($value);
    if (ref $shape eq "HASH") {
        refuse($at) unless $kind eq "object";
        for my $name (sort keys %$value) {
            refuse("$at/$name") unless exists $shape->{$name};
            check($value->{$name}, $shape->{$name}, "$at/$name");
        }
        return;
    }
    my ($type, @args) = ref $shape ? @$shape : ($shape);
    if ($type eq "str") { refuse($at) unless $kind eq "string" }
    elsif ($type eq "int") { refuse($at) unless $kind eq "number" && $value == int($value) && abs($value) < 4294967296 }
    elsif ($type eq "bool") { refuse($at) unless $kind eq "bool" }
    elsif ($type eq "true") { refuse($at) unless $kind eq "bool" && $value }
    elsif ($type eq "false") { refuse($at) unless $kind eq "bool" && !$value }
    elsif ($type eq "null") { refuse($at) unless $kind eq "null" }
    elsif ($type eq "one") { refuse($at) unless $kind eq "string" && $value eq $args[0] }
    elsif ($type eq "enum") { refuse($at) unless $kind eq "string" && grep { $_ eq $value } @args }
    elsif ($type eq "pattern") { refuse($at) unless $kind eq "string" && $value =~ $args[0] }
    elsif ($type eq "either") {
        for my $each (@args) { return if eval { check($value, $each, $at); 1 } }
        refuse($at);
    }
    elsif ($type eq "list") {
        refuse($at) unless $kind eq "array";
        check($value->[$_], $args[0], "$at/$_") for 0 .. $#$value;
    }
    elsif ($type eq "by") {
        my ($member, $table) = @args;
        refuse($at) unless $kind eq "object";
        my $word = $value->{$member};
        refuse("$at/$member") unless kind($word) eq "string" && exists $table->{$word};
        check($value, $table->{$word}, $at);
    }
    else { refuse($at) }
}

sub documents {
    my ($state) = @_;
    my ($mode) = read_name("macos-routing-mode", 64);
    return "mode-missing" unless defined $mode;
    $mode =~ s/\n\z//;
    return "mode-unknown" unless exists $WORDS{$mode};
    require JSON::PP;
    require B;
    my $json = JSON::PP->new->utf8->max_depth(64);
    my @checked;
    for my $each (@{ $WORDS{$mode} }) {
        my ($name, $shape) = @$each;
        my ($text, $why) = read_name($name, $DOCUMENT_BYTES);
        return $why eq "size" ? "damaged $name" : "missing $name" unless defined $text;
        # RFC 8259 and nothing more: no comments, no trailing commas.
        my $document = eval { $json->decode($text) };
        return "damaged $name" unless ref $document eq "HASH";
        unless (eval { check($document, $shape, ""); 1 }) {
            my $at = ref $@ eq "HASH" ? $@->{at} : "";
            # The place is shown to the user; a name that could not be shown
            # as it is makes the whole document unreadable.
            return "damaged $name" unless $at =~ m{^[\x21-\x7e]+$};
            return "refused $name $at";
        }
        # The bridge carries sing-box to the server: its own connections go
        # direct, and the bridge that runs is the copy of Xray in the folder
        # of root.
        for my $rule (@{ ref $document->{route} eq "HASH" ? $document->{route}{rules} // [] : [] }) {
            $rule->{process_path} = ["$state/xray"] if exists $rule->{process_path};
        }
        push @checked, [$name, $json->canonical->encode($document)];
    }
    for my $each (@checked) {
        return "write" unless write_new("$state/$each->[0]", $each->[1], 0600);
    }
    return "ok $mode";
}

my $command = shift @ARGV;
shift @ARGV if @ARGV && $ARGV[0] eq "--";
if ($command eq "wait") { wait_event(@ARGV) }
elsif ($command eq "setup") { print setup(@ARGV) }
elsif ($command eq "documents") { print documents(@ARGV) }
elsif ($command eq "write") {
    while (@ARGV >= 2) { exit 1 unless write_new(shift @ARGV, shift @ARGV, 0644) }
}
elsif ($command eq "text") {
    my ($text) = read_name($ARGV[0], $ARGV[1]);
    print $text, "x" if defined $text;
}
elsif ($command eq "pid") {
    my ($text) = read_name($ARGV[0], 32);
    print $1 if defined $text && $text =~ /\A([0-9]{1,10})\n?\z/;
}
'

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
        [ "$st_dns" -ne 0 ] || "$RM" -f "$DNS_STATE" "$DNS_RECORD_FILE"
        STOP_WHY="Не удалось остановить ядро VPN: процесс не завершился.${NL}Перезагрузите компьютер, чтобы отключить VPN."
        return 1
    fi
    if [ "$st_dns" -ne 0 ]; then
        remove_state
        STOP_WHY="Не удалось вернуть прежние настройки DNS.${NL}Перезагрузите компьютер или подключитесь и отключитесь снова: следующее подключение уберёт настройки туннеля."
        return 1
    fi
    remove_state dns
    st_tuns=$ENDED_TUNS
    OUR_TUN=
    if ! wait_interfaces_gone "$st_tuns"; then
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

# Waits until interface $1 appears while the cores run, and sets OUR_TUN to
# it. Sets ENDED to the pid file whose core ended, or to nothing on timeout.
# The name was free before the cores started (see do_start), so what comes up
# under it now is the core's.
wait_interface() {
    deadline "$INTERFACE_SECONDS"
    while :; do
        if interface_index "$1"; then
            OUR_TUN=$1:$INDEX
            return 0
        fi
        own_cores_alive || return 1
        expired && return 1
        "$SLEEP" 0.02
    done
}

RETRY='Попробуйте подключиться ещё раз или выберите другой сервер.'
AGAIN='Подключитесь заново; если ошибка повторится, обновите подписку.'

# Sets ANSWER to the Russian reason for the documents helper's answer $1.
document_refused() {
    case $1 in
        mode-missing) ANSWER="error${NL}Не найден режим VPN. Подключитесь заново.$NL" ;;
        mode-unknown) ANSWER="error${NL}Неизвестный режим VPN. Подключитесь заново.$NL" ;;
        'missing '*) ANSWER="error${NL}Не найдена конфигурация VPN (${1#missing }). Подключитесь заново.$NL" ;;
        'refused '*)
            dr_name=${1#refused }
            dr_at=${dr_name#* }
            dr_name=${dr_name%% *}
            ANSWER="error${NL}Конфигурация VPN ($dr_name) содержит недопустимый параметр $dr_at: ядро не запущено.$NL$AGAIN$NL" ;;
        'damaged '*)
            ANSWER="error${NL}Конфигурация VPN (${1#damaged }) повреждена или содержит недопустимые данные: ядро не запущено.$NL$AGAIN$NL" ;;
        *) ANSWER="error${NL}Не удалось проверить конфигурацию VPN: ядро не запущено. $RETRY$NL" ;;
    esac
}

# The core $1 ("xray" or "sing-box", root's copy $2) checks root's copy of
# document $3.
core_accepts() {
    case $1 in
        xray) (cd -P -- "$STATE_DIR" && exec "$2" run -test -c "$STATE_DIR/$3") </dev/null >/dev/null 2>&1 ;;
        *) (cd -P -- "$STATE_DIR" && exec "$2" check -c "$STATE_DIR/$3") </dev/null >/dev/null 2>&1 ;;
    esac
}

do_start() {
    ANSWER="ok$NL"
    if [ -n "$CORES" ] || [ -n "$DNS_RECORD" ]; then
        # A start replaces a session that is still up.
        if ! stop_tunnel; then
            ANSWER="error$NL$STOP_WHY$NL"
            return
        fi
    fi
    # The routing word and every document, read once each, checked and
    # written into root's folder before anything starts.
    ds_checked=$(helper documents "$STATE_DIR")
    case $ds_checked in
        'ok '*) ;;
        *) document_refused "$ds_checked"; return ;;
    esac
    ds_bridge=
    case ${ds_checked#ok } in
        system)
            ds_core=$XRAY ds_name=xray ds_doc=$XRAY_SYSTEM_DOC ds_pid=$SYSTEM_PID ds_tun=$XRAY_TUN ds_dns=$XRAY_DNS
            ds_address=$XRAY_ADDRESS ;;
        system-singbox | selected | bypass)
            ds_core=$SING_BOX ds_name=sing-box ds_doc=$SING_BOX_DOC ds_pid=$SING_BOX_PID ds_tun=$SING_BOX_TUN ds_dns=$SING_BOX_DNS
            ds_address=$SING_BOX_ADDRESS ;;
        selected-xhttp | bypass-xhttp)
            ds_core=$SING_BOX ds_name=sing-box ds_doc=$SING_BOX_DOC ds_pid=$SING_BOX_PID ds_tun=$SING_BOX_TUN ds_dns=$SING_BOX_DNS
            ds_address=$SING_BOX_ADDRESS ds_bridge=1 ;;
        *) document_refused ''; return ;;
    esac
    if [ -n "$ds_bridge" ] && ! core_accepts xray "$XRAY" "$XRAY_BRIDGE_DOC"; then
        ANSWER="error${NL}Конфигурация VPN ($XRAY_BRIDGE_DOC) не прошла проверку ядром xray: ядро не запущено.$NL$AGAIN$NL"
        return
    fi
    if ! core_accepts "$ds_name" "$ds_core" "$ds_doc"; then
        ANSWER="error${NL}Конфигурация VPN ($ds_doc) не прошла проверку ядром $ds_name: ядро не запущено.$NL$AGAIN$NL"
        return
    fi
    # The name belongs to someone else (another VPN, iCloud Private Relay,
    # another user's session): the core would not get it, and taking that
    # interface for ours would point DNS at a stranger.
    if interface_listed "$ds_tun"; then
        ANSWER="error${NL}Интерфейс $ds_tun уже занят другой программой (другим VPN или частным узлом iCloud): ядро не запущено.${NL}Отключите её и подключитесь снова.$NL"
        return
    fi
    [ -z "$ds_bridge" ] || start_core "$XRAY" "$STATE_DIR/$XRAY_BRIDGE_DOC" "$BRIDGE_PID"
    start_core "$ds_core" "$STATE_DIR/$ds_doc" "$ds_pid"
    # The records are written while the cores come up.
    TUNNEL_DNS=$ds_dns
    if ! record_start; then
        abandon_start "Не удалось записать состояние VPN: VPN не включён, чтобы запросы не шли мимо туннеля. $RETRY"
        return
    fi
    if ! wait_interface "$ds_tun"; then
        case $ENDED in
            "$BRIDGE_PID") abandon_start "Мост XHTTP (Xray) завершился при запуске. $RETRY" ;;
            "") abandon_start "Интерфейс туннеля $ds_tun не появился за $INTERFACE_SECONDS секунд: ядро $ds_name не подняло туннель. $RETRY" ;;
            *) abandon_start "Ядро $ds_name завершилось при запуске, не подняв туннель. $RETRY" ;;
        esac
        return
    fi
    if ! record_cores; then
        abandon_start "Не удалось записать состояние VPN: VPN не включён, чтобы запросы не шли мимо туннеля. $RETRY"
        return
    fi
    if ! redirect_dns "$ds_tun" "$ds_address"; then
        abandon_start "Не удалось направить DNS в туннель: VPN не включён, чтобы запросы не шли мимо него. $RETRY"
        return
    fi
    if ! own_cores_alive; then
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

# Answers the command CMD_WORD of id CMD_ID.
take_command() {
    case $CMD_WORD in
        start) do_start ;;
        stop) do_stop ;;
        *) ANSWER="error${NL}Системный контроллер получил неизвестную команду и не выполнил её. Обновите Tovalk VPN.$NL" ;;
    esac
    respond "$CMD_ID" "$ANSWER"
}

# Waits for the next event (see the helper's "wait"; its answer goes to a
# file of root's folder). The waiter runs in the background and the shell
# waits for it with `wait`, which a signal interrupts at once, so that the
# traps run without waiting for the waiter.
next_event() {
    ne_pids=
    for ne_entry in $CORES; do
        ne_pids="$ne_pids ${ne_entry%%:*}"
    done
    # One argument a pid (set -f is on).
    # shellcheck disable=SC2086
    "$PERL" -e "$HELPER" -- wait "$$" "$CLIENT" "$1" $ne_pids >|"$EVENT_FILE" &
    WAITER=$!
    wait "$WAITER"
    WAITER=
    EVENT='' CMD_ID='' CMD_WORD=''
    { IFS= read -r EVENT && IFS= read -r CMD_ID && IFS= read -r CMD_WORD; } <"$EVENT_FILE"
    case $EVENT in
        command | dropped | gone | replaced | ended) ;;
        # A waiter that could not run: the controller does not serve blind.
        *) EVENT=failed ;;
    esac
}

# Whenever this controller stops serving, the tunnel goes down first; the
# ready file is removed while it is still this controller's.
leave() {
    trap '' HUP INT TERM
    [ -z "${WAITER-}" ] || kill "$WAITER" 2>/dev/null
    if successor_serves; then
        # It took this controller's session down from root's record before
        # it wrote its ready file; the DNS keys, root's records and the
        # reports in DIR are its session's now. Only cores of this
        # controller that still run are ended.
        term_cores
        exit "$1"
    fi
    stop_tunnel
    if [ -n "${SV_READY-}" ] && [ "$(helper text "$READY" 64)" = "${SV_READY}x" ]; then
        "$RM" -f "$READY"
    fi
    exit "$1"
}

# Whether the ready file names another controller: a process of root running
# root's copy of this script (root's folder is the client user's) as
# serve-root. Its folder is not compared: ps may show other letters than
# ASCII escaped, and only the user's own programs can write the ready file.
successor_serves() {
    [ -n "${SV_READY-}" ] || return 1
    ss_text=$(helper text "$READY" 64)
    ss_text=${ss_text%x}
    ss_pid=${ss_text#* }
    ss_pid=${ss_pid%"$NL"}
    is_decimal "$ss_pid" && [ "$ss_pid" != "$$" ] || return 1
    ss_uid=$("$PS" -o uid= -p "$ss_pid" 2>/dev/null) || return 1
    ss_uid=${ss_uid##*[!0-9]}
    [ "$ss_uid" = "$ROOT_UID" ] || return 1
    ss_command=$("$PS" -ww -p "$ss_pid" -o command= 2>/dev/null) || return 1
    case $ss_command in
        "$STATE_DIR/macos-vpn.sh serve-root "* | *" $STATE_DIR/macos-vpn.sh serve-root "*) return 0 ;;
    esac
    return 1
}

# What a controller that died left behind, from root's folder: its cores are
# ended (only when they still run root's copies) and DNS is put back. Its
# reports in DIR go, whatever they say.
clean_up_after_crash() {
    CORES=
    if [ -f "$CORES_RECORD" ]; then
        while IFS= read -r cu_line; do
            for cu_entry in $cu_line; do
                case $cu_entry in
                    *:"$SYSTEM_PID" | *:"$SING_BOX_PID" | *:"$BRIDGE_PID") is_decimal "${cu_entry%%:*}" && CORES="$CORES $cu_entry" ;;
                    tun:"$XRAY_TUN":* | tun:"$SING_BOX_TUN":*) is_decimal "${cu_entry##*:}" && OUR_TUN=${cu_entry#tun:} ;;
                esac
            done
        done <"$CORES_RECORD"
    fi
    stop_tunnel
    remove_state dns
}

# Sets CLIENT_UID to the user id of process $1.
client_user() {
    CLIENT_UID=$("$PS" -o uid= -p "$1" 2>/dev/null)
    CLIENT_UID=${CLIENT_UID##*[!0-9]}
    is_decimal "$CLIENT_UID"
}

# serve, in an empty environment: root's folder and the copies, then root's
# copy of this script serves.
serve_clean() {
    [ -x "$PERL" ] || fail_usage "Не найдена системная программа $PERL. Переустановите macOS или обратитесь в поддержку."
    case $0 in
        /*) ;;
        *) fail_usage "Системный контроллер запущен не по полному пути. Переустановите Tovalk VPN." ;;
    esac
    enter "$1" serve
    is_decimal "$2" || fail_usage "Некорректный номер процесса Tovalk VPN."
    client_user "$2" || fail_usage "Процесс Tovalk VPN не найден."
    state_paths "$CLIENT_UID"
    sc_why=$(helper setup "$CLIENT_UID" "$STATE_DIR" "$ROOT_UID" "$0" "${0%/*}/xray" "${0%/*}/sing-box")
    case $sc_why in
        '') ;;
        dir | owner | mode | device | above)
            fail_usage "Рабочая папка VPN доступна не только вам или лежит в чужой папке: контроллер её не использует." ;;
        state) fail_usage "Служебная папка контроллера $STATE_DIR занята чем-то посторонним. Перезагрузите компьютер." ;;
        core | big) fail_usage "Ядро VPN не найдено в программе. Скачайте Tovalk VPN заново." ;;
        *) fail_usage "Не удалось подготовить служебную папку контроллера $STATE_DIR." ;;
    esac
    if ! verify_copy "$XRAY" || ! verify_copy "$SING_BOX"; then
        fail_usage "Подпись ядра VPN не совпадает с подписью Tovalk VPN. Скачайте Tovalk VPN заново."
    fi
    exec "$STATE_DIR/macos-vpn.sh" serve-root "$1" "$2" "$CLIENT_UID"
}

# On a signed build, the copy's signature must be valid and carry the team
# identifier this script was built with.
verify_copy() {
    [ -n "$TEAM_ID" ] || return 0
    "$CODESIGN" --verify --strict -R="anchor apple generic and certificate leaf[subject.OU] = \"$TEAM_ID\"" "$1" 2>/dev/null
}

serve() {
    enter "$1" serve
    CLIENT=$2
    state_paths "$3"
    # Only root's copy serves.
    [ "$0" = "$STATE_DIR/macos-vpn.sh" ] || fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
    trap 'leave 0' HUP INT TERM
    clean_up_after_crash
    SV_READY="$CLIENT $$$NL"
    "$RM" -f "$READY"
    write_file "$READY" "$SV_READY" || fail_usage "Не удалось записать файл готовности в рабочую папку VPN."
    while :; do
        next_event "$SV_READY"
        case $EVENT in
            command) take_command ;;
            dropped) ;;
            ended)
                # A core that ended takes the tunnel down with it.
                if [ -n "$CORES" ] && ! own_cores_alive; then
                    stop_tunnel
                fi ;;
            # Nothing stays running as root without its owner, nor past
            # the ready file (gone, or another controller's now).
            *) leave 0 ;;
        esac
    done
}

# Works as any user: reads the pid file and asks ps whether that process runs
# a core from a root's folder on its document there.
status() {
    enter "$1" status
    if [ ! -x "$PERL" ] || [ ! -x "$PS" ]; then
        printf '%s\n' "Не удалось проверить процессы VPN." >&2
        exit 1
    fi
    for st_file in "$SYSTEM_PID" "$SING_BOX_PID"; do
        st_pid=$(helper pid "$st_file")
        is_decimal "$st_pid" || continue
        st_command=$("$PS" -ww -p "$st_pid" -o command= 2>/dev/null) || continue
        case $st_file in
            "$SYSTEM_PID") st_want="/xray run -c $STATE_ROOT/$APP_ID.*/$XRAY_SYSTEM_DOC" ;;
            *) st_want="/sing-box run -c $STATE_ROOT/$APP_ID.*/$SING_BOX_DOC" ;;
        esac
        # shellcheck disable=SC2254
        case $st_command in
            $STATE_ROOT/$APP_ID.*$st_want | *" "$STATE_ROOT/$APP_ID.*$st_want) exit 0 ;;
        esac
    done
    exit 3
}

# Up to the exec below, only special builtins and shell grammar run: the
# caller's environment could replace any other command by a function.
case ${1-} in
    serve)
        # The caller's environment stops here: `serve` runs again with none
        # but PATH and LC_ALL, and so does every program it starts.
        case $0 in
            /*) exec "$ENV_TOOL" -i PATH="$PATH" LC_ALL=C "$0" serve-clean "$@" ;;
        esac
        exit 64 ;;
esac
umask 022
case ${1-} in
    serve-clean)
        [ $# -eq 4 ] || fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
        serve_clean "$3" "$4" ;;
    serve-root)
        [ $# -eq 4 ] || fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
        if ! is_decimal "$3" || ! is_decimal "$4"; then
            fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID"
        fi
        serve "$2" "$3" "$4" ;;
    status)
        [ $# -eq 2 ] || fail_usage "usage: macos-vpn.sh status DIR"
        status "$2" ;;
    *)
        fail_usage "usage: macos-vpn.sh serve DIR CLIENT_PID | status DIR" ;;
esac
