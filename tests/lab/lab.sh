#!/usr/bin/env bash
# The network lab: network namespaces built for one command and removed after it, whatever
# the command's outcome. Addresses come only from 198.18.0.0/15 and, for IPv6, 2001:2::/48: every
# link is dual-stack.
#
#   lab.sh run [options] -- COMMAND [ARGS...]   build the lab, run COMMAND in the client
#                                               namespace, tear the lab down, exit as COMMAND
#   lab.sh sweep                                remove labs whose owner process is gone
#
# Options of run:
#   --routers N        a chain client - r1 - ... - rN - target (N >= 0). Without it: a client only.
#   --silent K         router K forwards but sends no time-exceeded (repeatable)
#   --unreachable K    router K answers everything for the target with host-unreachable (repeatable)
#   --prohibited K CODE  router K answers everything for the target with the ICMP unreachable
#                      of an administrative prohibition: net-prohibited (code 9),
#                      host-prohibited (10) or admin-prohibited (13)
#   --answer-loss K PCT  router K drops PCT % of its own time-exceeded messages, at random
#                      (nftables numgen), while it forwards everything (repeatable)
#   --forward-loss K PCT router K drops PCT % of the packets from the client that it forwards,
#                      at random; its own answers and everything towards the client pass
#                      (repeatable)
#   --target-silent    the target ignores echo requests
#   --no-names         routers and target get no names
#   --host "A N..."    one more line for the lab's hosts file (repeatable)
#   --ping-group "L H" the client's net.ipv4.ping_group_range (default "0 2147483647")
#   --hop-delay MS     each hop's round trip is MS longer than the one before: every node, the
#                      client included, holds each packet it receives from a link MS/2 ms, so
#                      hop k (router k, or the target) is k x MS away
#   --dns              names come from the lab's name server (lab_dns on 127.0.0.1:53 in the
#                      client namespace), not the hosts file, which keeps only localhost and
#                      the --host lines
#   --dns-delay MS     (implies --dns) every answer MS late; answers stay concurrent
#   --dns-silent K     (implies --dns) router K's reverse name is never answered (repeatable)
#   --dns-silent-all   (implies --dns) no query is ever answered
#   --dns-truncated    (implies --dns) every reverse name of the lab is answered truncated, as
#                      too long for UDP, while the client drops TCP to port 53 (a common
#                      firewall set-up): a resolver that falls back to TCP waits for its connect
#                      to time out. resolv.conf then says timeout:2 attempts:1
#   --round-robin      (needs --dns, N >= 2) a second target t2, 198.19.0.2, on a link of its
#                      own (198.19.0.0/24, router 2 on .1): client - r1 - r2 - t2, so 3 hops
#                      away; the name rr.pelorin.lab is answered with one address per answer,
#                      the target's first, then t2's, in turn
#   --flood K PPS      router K sends the client about PPS forged ICMP messages a second, none
#                      matching a probe (see tools/lab_icmp.cpp), for the lab's whole life
#   --forge-echo-reply K   router K answers each echo request it forwards with an echo reply of
#                      its own (same identifier, sequence and data), and still forwards it
#   --source-quench K  router K sends a source quench quoting each echo request it forwards
#   --unreachable6 K CODE  router K answers everything for the target's IPv6 address with an
#                      ICMPv6 destination unreachable of CODE: no-route, admin-prohibited,
#                      beyond-scope, addr-unreachable, port-unreachable, policy-fail or
#                      reject-route (repeatable, one code per router)
#   --neighbour-discovery  no permanent IPv6 neighbour entries: the first packet over each link
#                      waits for neighbour discovery, as on a real network
#   --mtu6 K MTU       the link after router K (towards the target) has this MTU (1280 or more)
#   --flood6 K PPS     as --flood, ICMPv6 to the client's IPv6 address
#   (--forge-echo-reply forges ICMPv6 echo replies too; IPv6 has no source quench.)
#   --absent K         (0 <= K <= N) an address on link K that no node holds, 198.18.K.99, as a
#                      switched-off host: its neighbour (the client for K = 0, else router K)
#                      asks ARP, gets no answer, and about 3 s after the first packet sends a
#                      host-unreachable for each packet it queued (K = 0: the client's own subnet)
#   --kernel-ratelimit the routers keep the kernel's default ICMP rate limits (icmp_ratelimit
#                      1000 ms, icmp_msgs_per_sec 1000, icmp_msgs_burst 50): each sends about 6
#                      errors to one peer at once, then 1 a second. Without it they have none
#   --loop K           (1 <= K < N) routers K and K+1 send 198.19.99.1 to each other, a routing
#                      loop: hops K, K+1, K+2, ... answer in turn from router K and router K+1
#   --loop3 K          (1 <= K, K + 2 <= N) a loop of three routers: a link of its own joins
#                      router K + 2 to router K (198.19.98.0/24, IPv6 link-local only, router K
#                      on .1), over which router K + 2 sends 198.19.99.1 back to router K: hops K,
#                      K+1, K+2, K+3, ... answer from routers K, K+1, K+2, K, ... in turn
#   --slow-errors K MS router K's own ICMP errors (time-exceeded and unreachable, both families)
#                      leave MS late (at most 10000); what it forwards is not held (repeatable)
#   --slow-target MIN MAX  the target's echo replies (both families) leave MIN to MAX ms late,
#                      each its own time drawn at random (fixed seed), so they may leave in
#                      another order than the requests came
#   --dns-drop-first   (implies --dns) the first query for each name and type is lost, the
#                      next one answered, and so on in turn. resolv.conf then says timeout:1
#                      attempts:3
#   --dns-dead-first   (implies --dns) resolv.conf names a first name server that never
#                      answers (a lab_dns on 127.0.0.2 silent for everything), then the lab's
#                      one, with timeout:2 attempts:1
#   --dns-two-ptr K    (implies --dns) router K's reverse name is answered with two PTR records,
#                      rK.pelorin.lab first, then rK-b.pelorin.lab (both families) (repeatable)
#   --dns-options TEXT resolv.conf's options line is "options TEXT" ("" leaves it out, so the
#                      resolver's defaults hold), whatever the other options set
#   --as-records       (implies --dns) the name server answers the IP-to-AS TXT records of an
#                      own zone, as.pelorin.lab (PELORIN_LAB_AS_ZONE), for every router (up to
#                      10) and the target, both families: router K's addresses are in AS 6450K
#                      ("6450K | 198.18.(K-1).0/24 | ZZ | lab | 2026-12-26"), held by
#                      "LAB-NET-K, ZZ"; the target's in AS 64511, "LAB-TARGET, ZZ". Nothing
#                      under the public zone: the lab's addresses are never to be asked of it
#   --as-silent        (implies --as-records) no TXT query is ever answered
#   --icmp-extensions  every router's kernel adds an RFC 5837 object to its ICMP and ICMPv6
#                      errors: the interface the packet came in on (index, address, name, MTU)
#                      (net.ipv4.icmp_errors_extension_mask, net.ipv6.icmp.errors_extension_mask)
#   --mpls K           router K answers like an MPLS router: its kernel's time exceeded is
#                      dropped and tools/lab_mpls sends one of its own instead, carrying the label
#                      stack of --mpls-labels (RFC 4950), and with --icmp-extensions the incoming
#                      interface object too (repeatable)
#   --mpls-labels LIST the stack for every --mpls router, top first, L[:TC[:TTL]],... (default
#                      16004: TC 0, TTL 1)
#   --bad-extension K KIND  as --mpls K, with a structure of KIND (lab_mpls --kind): unannounced,
#                      long-quote, bad-checksum, bad-version, past-end, no-add-up, bad-interface (repeatable,
#                      one kind per router)
#   --interface-fields K LIST  (needs --icmp-extensions) as --mpls K, its interface object with
#                      only the fields of LIST (lab_mpls --fields): a comma-separated subset of
#                      index, address, name, mtu, or none (repeatable, one list per router)
#
# Addresses: link k (k = 0..N) is 198.18.k.0/24 between node k (client 0, router k) on .1 and
# node k+1 on .2. Router k answers from 198.18.(k-1).2; the client is 198.18.0.1; the target is
# 198.18.N.2. Names: rK.pelorin.lab and target.pelorin.lab (and target2.pelorin.lab for t2).
# IPv6: link k is 2001:2:0:k::/64 (k in hexadecimal), node k on ::1 and node k+1 on ::2, so
# router k answers from 2001:2:0:(k-1)::2, the client is 2001:2::1 and the target 2001:2:0:N::2;
# the names above have both addresses, the IPv4 one first. Each link's ends know each other's
# hardware address from the start (permanent neighbour entries, addresses without duplicate
# detection), so that no packet waits for neighbour discovery unless --neighbour-discovery asks
# for it. The options act on both families where both have the thing: --silent drops ICMPv6
# time-exceeded too, --target-silent ignores ICMPv6 echo, --hop-delay delays both, the name
# server answers AAAA and ip6.arpa; --unreachable stays IPv4, --unreachable6 is its IPv6 form.
#
# Name lookups: resolv.conf is "nameserver 127.0.0.1" with "options timeout:T attempts:1",
# T = 1 + MS / 1000 s for --dns-delay MS (2 s with --dns-truncated, 1 s otherwise): one unanswered lookup costs T seconds,
# and a late answer still comes in time (--dns-drop-first, --dns-dead-first and --dns-options
# say otherwise, above). Without --dns nothing listens there, so names come from the hosts file
# alone.
#
# COMMAND sees, in its environment:
#   PELORIN_LAB_PREFIX        namespaces are PREFIX-c, PREFIX-r1 ... PREFIX-rN, PREFIX-t, PREFIX-t2
#   PELORIN_LAB_CLIENT        the client namespace (COMMAND already runs inside it)
#   PELORIN_LAB_CLIENT_ADDR   198.18.0.1
#   PELORIN_LAB_TARGET        the target's address (empty without --routers)
#   PELORIN_LAB_TARGET_NAME   its name (empty with --no-names)
#   PELORIN_LAB_ROUTERS       the routers' answering addresses, space-separated, r1 first
#   PELORIN_LAB_ROUTER_NAMES  their names, space-separated
#   PELORIN_LAB_HOSTS         the lab's hosts file (the client's /etc/hosts)
#   PELORIN_LAB_RR_NAME       with --round-robin: rr.pelorin.lab (else empty)
#   PELORIN_LAB_RR_ADDRS      with --round-robin: its addresses in the order they are served
#   PELORIN_LAB_DNS_LOG       with --dns: the name server's log, "SECONDS TYPE NAME OUTCOME" a query
#   PELORIN_LAB_DNS_DEAD_LOG  with --dns-dead-first: the dead first server's log, as above
#   PELORIN_LAB_HOP_DELAY_MS  the --hop-delay (0 without)
#   PELORIN_LAB_DNS_DELAY_MS  the --dns-delay (0 without)
#   PELORIN_LAB_CLIENT_ADDR6  2001:2::1
#   PELORIN_LAB_TARGET6       the target's IPv6 address (empty without --routers)
#   PELORIN_LAB_ROUTERS6      the routers' answering IPv6 addresses, space-separated, r1 first
#   PELORIN_LAB_ABSENT6       with --absent: the IPv6 address no node holds, 2001:2:0:K::99
#   PELORIN_LAB_LOOP6         with --loop or --loop3: 2001:2:0:9999::1, the looping IPv6 address
#   (IPv6 addresses in their RFC 5952 form; --absent, --loop and --kernel-ratelimit act on both
#   families, the IPv6 neighbour asking neighbour discovery where the IPv4 one asks ARP.)
#   PELORIN_LAB_ABSENT        with --absent: the address no node holds (else empty)
#   PELORIN_LAB_LOOP          with --loop or --loop3: 198.19.99.1, the looping address (else empty)
#   PELORIN_LAB_LOOP_ROUTERS  with --loop or --loop3: the numbers of the routers in the loop, in
#                      the order a packet meets them ("2 3", "2 3 4")
#   PELORIN_LAB_LOOP_ADDRS    with --loop or --loop3: the addresses their time-exceeded come from,
#                      in the same order (each router's usual one)
#   PELORIN_LAB_LOOP_ADDRS6   the same over IPv6. Router K of --loop answers what router K + 1
#                      sends back from its address on link K, 2001:2:0:K::1 (an ICMPv6 error
#                      leaves from the address of the way in), so there: "2001:2:0:K::1
#                      2001:2:0:K::2" (hop K alone, the first time, comes from its usual one)
#   PELORIN_LAB_SLOW_ERRORS   with --slow-errors: "K:MS" for each router, space-separated
#   PELORIN_LAB_ANSWER_LOSS   with --answer-loss: "K:PCT" for each router, space-separated
#   PELORIN_LAB_FORWARD_LOSS  with --forward-loss: the same
#   PELORIN_LAB_SLOW_TARGET   with --slow-target: "MIN MAX" in ms (else empty)
#   PELORIN_LAB_KERNEL_RATELIMIT  1 with --kernel-ratelimit, else 0
#
# To stop the program for a while mid-trace, a test or benchmark runs the lab's lab_pause itself:
# "$PELORIN_LAB_BIN/lab_pause --pid PID --after MS --for MS" (SIGSTOP, then SIGCONT; at most 60 s
# each, and SIGCONT also when lab_pause is ended early).
#
# The lab's tools (lab_delay, lab_dns, lab_icmp) are found in $PELORIN_LAB_BIN, the build's
# tests/lab/tools. Each is stopped at teardown, dies with this script (parent-death signal)
# and lives at most PELORIN_LAB_LIFETIME seconds (default 3600).
#
# Without root, without network namespaces, or without a tool or command a feature needs, the
# lab cannot be built: run exits 77 (a skip) with the reason, or 1 when PELORIN_LAB_REQUIRED=1.
set -euo pipefail

readonly LAB_NS_DIR=/var/run/netns
readonly LAB_PATTERN='^plr-([0-9]+)-[0-9]+'
readonly RR_NAME=rr.pelorin.lab
readonly RR_ADDR=198.19.0.2
readonly LOOP_ADDR=198.19.99.1
readonly LOOP_ADDR6=2001:2:0:9999::1
readonly LOOP3_LINK=198.19.98
readonly DEAD_DNS=127.0.0.2
readonly AS_ZONE=as.pelorin.lab

die() {
    echo "lab: $*" >&2
    exit 1
}

unavailable() {
    if [[ "${PELORIN_LAB_REQUIRED:-0}" == 1 ]]; then
        echo "lab: cannot build the network lab: $1 (PELORIN_LAB_REQUIRED=1)" >&2
        exit 1
    fi
    echo "lab: SKIPPED, cannot build the network lab: $1" >&2
    exit 77
}

sweep() {
    local ns pid dir
    if [[ -d "$LAB_NS_DIR" ]]; then
        for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
            if [[ "$ns" =~ $LAB_PATTERN ]]; then
                pid=${BASH_REMATCH[1]}
                if ! kill -0 "$pid" 2>/dev/null; then
                    ip netns del "$ns" 2>/dev/null || true
                    rm -rf "/etc/netns/$ns"
                fi
            fi
        done
    fi
    for dir in /tmp/plr-*; do
        if [[ -d "$dir" && "$(basename "$dir")" =~ $LAB_PATTERN ]] && ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then
            rm -rf "$dir"
        fi
    done
}

PREFIX=""
RUN_DIR=""
NODES=()
TOOL_PIDS=()
TOOL_NAMES=()

teardown() {
    local ns pid i
    for pid in "${TOOL_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${TOOL_PIDS[@]}"; do
        for ((i = 0; i < 40; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # What the tools had to say (lost packets, refused verdicts) belongs in the test's output.
    for i in "${!TOOL_NAMES[@]}"; do
        [[ -s "$RUN_DIR/${TOOL_NAMES[i]}.err" ]] && sed "s/^/lab: ${TOOL_NAMES[i]}: /" "$RUN_DIR/${TOOL_NAMES[i]}.err" >&2
    done
    for ns in "${NODES[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    [[ -n "$PREFIX" ]] && rm -rf "/etc/netns/$PREFIX-c"
    [[ -n "$RUN_DIR" ]] && rm -rf "$RUN_DIR"
    return 0
}

in_ns() {
    local ns=$1
    shift
    ip netns exec "$ns" "$@"
}

add_node() {
    local ns=$1
    ip netns add "$ns"
    NODES+=("$ns")
    in_ns "$ns" ip link set lo up
    node6 "$ns"
    # Every error must reach the tests: no rate limits.
    in_ns "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000 2>/dev/null || true
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_burst=100000 2>/dev/null || true
}

# veth LEFT_NS LEFT_IF LEFT_ADDR RIGHT_NS RIGHT_IF RIGHT_ADDR: one link, addresses with their /24.
veth() {
    ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
    in_ns "$1" ip addr add "$3/24" dev "$2"
    in_ns "$4" ip addr add "$6/24" dev "$5"
    in_ns "$1" ip link set "$2" up
    in_ns "$4" ip link set "$5" up
}

# link K LEFT_NS RIGHT_NS: 198.18.K.1 on the left end, 198.18.K.2 on the right end.
link() {
    local k=$1
    veth "$2" "l$k" "198.18.$k.1" "$3" "r$k" "198.18.$k.2"
}

# IPv6 on the lab's links.
# addr6 K END: the address of end END (1: left, 2: right) of link K, in its RFC 5952 form.
addr6() {
    if (($1 == 0)); then
        echo "2001:2::$2"
    else
        printf '2001:2:0:%x::%d\n' "$1" "$2"
    fi
}

# A node's IPv6 settings, before its links exist: no duplicate address detection (an address
# would stay tentative a second or more), no rate limit on ICMPv6 errors.
node6() {
    local ns=$1
    in_ns "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0
    in_ns "$ns" sysctl -qw net.ipv6.conf.default.accept_dad=0
    in_ns "$ns" sysctl -qw net.ipv6.icmp.ratelimit=0
}

# mac_of NS IF: the interface's hardware address.
mac_of() {
    in_ns "$1" cat "/sys/class/net/$2/address"
}

# link6 K LEFT_NS RIGHT_NS ND: link K's IPv6 addresses; each end knows the other's hardware
# address for good unless ND is 1.
link6() {
    local k=$1 left=$2 right=$3 nd=$4
    local a1 a2
    a1=$(addr6 "$k" 1)
    a2=$(addr6 "$k" 2)
    in_ns "$left" ip -6 addr add "$a1/64" dev "l$k" nodad
    in_ns "$right" ip -6 addr add "$a2/64" dev "r$k" nodad
    if ((!nd)); then
        in_ns "$left" ip -6 neigh replace "$a2" lladdr "$(mac_of "$right" "r$k")" dev "l$k" nud permanent
        in_ns "$right" ip -6 neigh replace "$a1" lladdr "$(mac_of "$left" "l$k")" dev "r$k" nud permanent
    fi
}

# routes6 ROUTERS: as the IPv4 routes, towards the target by default and back to the client's
# link explicitly.
routes6() {
    local routers=$1 k ns
    if ((routers > 0)); then
        in_ns "$PREFIX-c" ip -6 route add default via "$(addr6 0 2)"
    fi
    for ((k = 1; k <= routers; k++)); do
        ns="$PREFIX-r$k"
        in_ns "$ns" sysctl -qw net.ipv6.conf.all.forwarding=1
        in_ns "$ns" ip -6 route add default via "$(addr6 "$k" 2)"
        if ((k >= 2)); then
            in_ns "$ns" ip -6 route add 2001:2::/64 via "$(addr6 $((k - 1)) 1)"
        fi
    done
    in_ns "$PREFIX-t" ip -6 route add default via "$(addr6 "$routers" 1)"
}

# names6 ROUTERS TARGET6 FILE: the IPv6 lines of the hosts file or zone, after the IPv4 ones,
# so that every name keeps its IPv4 address first.
names6() {
    local routers=$1 k
    for ((k = 1; k <= routers; k++)); do
        printf '%s\tr%d.pelorin.lab\n' "$(addr6 $((k - 1)) 2)" "$k" >>"$3"
    done
    printf '%s\ttarget.pelorin.lab\n' "$2" >>"$3"
}

# unreachable6 K CODE TARGET6: router K rejects everything for TARGET6 with ICMPv6 CODE.
unreachable6() {
    local k=$1 code=$2 target=$3 reject
    case "$code" in
        no-route | admin-prohibited | addr-unreachable | port-unreachable | policy-fail | reject-route)
            reject="icmpv6 type $code" ;;
        beyond-scope) reject="icmpv6 2" ;;
        *) die "--unreachable6 $k: unknown code '$code'" ;;
    esac
    in_ns "$PREFIX-r$k" nft -f - <<EOF
table ip6 lab6 {
    chain pre {
        type filter hook prerouting priority 0; policy accept;
        ip6 daddr $target reject with $reject
    }
}
EOF
}

# routing_loop6 K: as routing_loop, for LOOP_ADDR6.
routing_loop6() {
    local k=$1
    in_ns "$PREFIX-r$((k + 1))" ip -6 route add "$LOOP_ADDR6/128" via "$(addr6 "$k" 1)"
}

# mtu6 K MTU ROUTERS: the link after router K carries at most MTU bytes.
mtu6() {
    local k=$1 mtu=$2 routers=$3 next="$PREFIX-t"
    ((k < routers)) && next="$PREFIX-r$((k + 1))"
    in_ns "$PREFIX-r$k" ip link set "l$k" mtu "$mtu"
    in_ns "$next" ip link set "r$k" mtu "$mtu"
}

# The path of one of the lab's tools; a lab that needs a missing one cannot be built.
tool_path() {
    local bin=${PELORIN_LAB_BIN:-}
    [[ -n "$bin" ]] || unavailable "$1 is needed and PELORIN_LAB_BIN (the build's tests/lab/tools) is not set"
    [[ -x "$bin/$1" ]] || unavailable "$1 is needed and is not in PELORIN_LAB_BIN ($bin): build it first"
    echo "$bin/$1"
}

# start_tool NAME NS TOOL ARGS...: a tool in namespace NS (empty: this one), in the background;
# wait_tools waits until every tool started says it is ready.
start_tool() {
    local name=$1 ns=$2 path=$3
    shift 3
    local -a life=(--parent $$ --lifetime "${PELORIN_LAB_LIFETIME:-3600}" --ready "$RUN_DIR/$name.ready")
    if [[ -n "$ns" ]]; then
        ip netns exec "$ns" "$path" "${life[@]}" "$@" >"$RUN_DIR/$name.err" 2>&1 &
    else
        "$path" "${life[@]}" "$@" >"$RUN_DIR/$name.err" 2>&1 &
    fi
    TOOL_PIDS+=($!)
    TOOL_NAMES+=("$name")
}

wait_tools() {
    local i k all
    for ((i = 0; i < 200; i++)); do
        all=1
        for k in "${!TOOL_PIDS[@]}"; do
            [[ -e "$RUN_DIR/${TOOL_NAMES[k]}.ready" ]] && continue
            all=0
            if ! kill -0 "${TOOL_PIDS[k]}" 2>/dev/null; then
                unavailable "${TOOL_NAMES[k]} did not start: $(head -c 500 "$RUN_DIR/${TOOL_NAMES[k]}.err")"
            fi
        done
        ((all)) && return 0
        sleep 0.05
    done
    die "the lab's tools were not ready within 10 s"
}

# The kernel's own ICMP rate limits, which add_node turns off, on one node again.
kernel_ratelimit() {
    local ns=$1
    in_ns "$ns" sysctl -qw net.ipv4.icmp_ratelimit=1000
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_per_sec=1000 2>/dev/null || true
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_burst=50 2>/dev/null || true
    in_ns "$ns" sysctl -qw net.ipv6.icmp.ratelimit=1000
}

# absent_address K: the address on link K that no node holds.
absent_address() {
    echo "198.18.$1.99"
}

# routing_loop K: router K already sends LOOP_ADDR onwards by its default route; router K+1
# sends it back. Neither tells the client to go elsewhere.
routing_loop() {
    local k=$1 ns
    for ns in "$PREFIX-r$k" "$PREFIX-r$((k + 1))"; do
        in_ns "$ns" sysctl -qw net.ipv4.conf.all.send_redirects=0
    done
    in_ns "$PREFIX-r$((k + 1))" ip route add "$LOOP_ADDR/32" via "198.18.$k.1"
}

# routing_loop3 K ND: router K + 2 sends LOOP_ADDR back to router K over a link of their own.
routing_loop3() {
    local k=$1 nd=$2 a=$PREFIX-r$1 c=$PREFIX-r$(($1 + 2)) ns
    veth "$a" lpa "$LOOP3_LINK.1" "$c" lpb "$LOOP3_LINK.2"
    # Link-local addresses alone, so that router K still answers IPv6 from its usual address
    # for what comes back over this link (an ICMPv6 error's source is that of the way in).
    in_ns "$a" ip -6 addr add fe80::1/64 dev lpa nodad
    in_ns "$c" ip -6 addr add fe80::2/64 dev lpb nodad
    if ((!nd)); then
        in_ns "$a" ip -6 neigh replace fe80::2 lladdr "$(mac_of "$c" lpb)" dev lpa nud permanent
        in_ns "$c" ip -6 neigh replace fe80::1 lladdr "$(mac_of "$a" lpa)" dev lpb nud permanent
    fi
    for ns in "$a" "$PREFIX-r$((k + 1))" "$c"; do
        in_ns "$ns" sysctl -qw net.ipv4.conf.all.send_redirects=0
        in_ns "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0
        in_ns "$ns" sysctl -qw net.ipv4.conf.default.rp_filter=0
    done
    in_ns "$a" sysctl -qw net.ipv4.conf.lpa.rp_filter=0
    in_ns "$c" ip route add "$LOOP_ADDR/32" via "$LOOP3_LINK.1"
    in_ns "$c" ip -6 route add "$LOOP_ADDR6/128" via fe80::1 dev lpb
}

# hold_output NS MATCH4 MATCH6: what NS itself sends of these ICMP types goes to NFQUEUE 1,
# where a lab_delay holds it; what it forwards passes.
hold_output() {
    local ns=$1 type
    shift
    for type in $1; do
        in_ns "$ns" iptables-legacy -t mangle -A OUTPUT -p icmp --icmp-type "$type" \
            -j NFQUEUE --queue-num 1 --queue-bypass
    done
    for type in $2; do
        in_ns "$ns" ip6tables-legacy -t mangle -A OUTPUT -p icmpv6 --icmpv6-type "$type" \
            -j NFQUEUE --queue-num 1 --queue-bypass
    done
}

# drop_dns_tcp NS: what NS sends to TCP port 53 is lost, so a connect waits until it gives up.
drop_dns_tcp() {
    in_ns "$1" nft -f - <<EOF
table inet labdns {
    chain out {
        type filter hook output priority 0; policy accept;
        tcp dport 53 drop
    }
}
EOF
}

# as_records_file N TARGET TARGET6: the TXT records of --as-records, "NAME<TAB>TEXT" a line.
as_records_file() {
    local routers=$1 k
    local -a entries=()
    for ((k = 1; k <= routers && k <= 10; k++)); do
        entries+=("$((64500 + k)) 198.18.$((k - 1)).2 $(addr6 $((k - 1)) 2) LAB-NET-$k")
    done
    entries+=("64511 $2 $3 LAB-TARGET")
    /usr/bin/python3 - "$AS_ZONE" "${entries[@]}" <<'PY'
import ipaddress, sys
zone = sys.argv[1]
for entry in sys.argv[2:]:
    asn, address, address6, holder = entry.split()
    for text, suffix, origin, bits in ((address, ".in-addr.arpa", "origin", 24),
                                       (address6, ".ip6.arpa", "origin6", 64)):
        prefix = ipaddress.ip_network("%s/%d" % (text, bits), strict=False)
        name = ipaddress.ip_address(text).reverse_pointer.removesuffix(suffix)
        print("%s.%s.%s\t%s | %s | ZZ | lab | 2026-12-26" % (name, origin, zone, asn, prefix))
    print("AS%s.%s\t%s | ZZ | lab | 2026-12-26 | %s, ZZ" % (asn, zone, asn, holder))
PY
}

router_number() {
    local option=$1 k=$2 routers=$3
    [[ "$k" =~ ^[0-9]+$ ]] && ((k >= 1 && k <= routers)) || die "$option $k: no such router"
}

run() {
    local routers=-1 target_silent=0 names=1 ping_group="0 2147483647"
    local hop_delay=0 dns=0 dns_delay=0 dns_silent_all=0 round_robin=0
    local absent="" kernel_limits=0 loop="" loop3="" dns_truncated=0
    local dns_drop_first=0 dns_dead_first=0 dns_options="" dns_options_set=0 slow_target=""
    local -a slow_errors=() dns_two_ptr=()
    local -a silent=() unreachable=() extra_hosts=() dns_silent=() flood=() forge=() quench=()
    local -a unreachable6_codes=() mtu6_links=() flood6=() answer_loss=() forward_loss=()
    local -a prohibited=()
    local nd=0 extensions=0 mpls_labels=16004 as_records=0 as_silent=0
    local -a mpls=()
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --routers) routers=$2; shift 2 ;;
            --silent) silent+=("$2"); shift 2 ;;
            --unreachable) unreachable+=("$2"); shift 2 ;;
            --prohibited) prohibited+=("$2 $3"); shift 3 ;;
            --answer-loss) answer_loss+=("$2 $3"); shift 3 ;;
            --forward-loss) forward_loss+=("$2 $3"); shift 3 ;;
            --target-silent) target_silent=1; shift ;;
            --no-names) names=0; shift ;;
            --host) extra_hosts+=("$2"); shift 2 ;;
            --ping-group) ping_group=$2; shift 2 ;;
            --hop-delay) hop_delay=$2; shift 2 ;;
            --dns) dns=1; shift ;;
            --dns-delay) dns_delay=$2; dns=1; shift 2 ;;
            --dns-silent) dns_silent+=("$2"); dns=1; shift 2 ;;
            --dns-silent-all) dns_silent_all=1; dns=1; shift ;;
            --dns-truncated) dns_truncated=1; dns=1; shift ;;
            --round-robin) round_robin=1; shift ;;
            --flood) flood+=("$2 $3"); shift 3 ;;
            --forge-echo-reply) forge+=("$2"); shift 2 ;;
            --source-quench) quench+=("$2"); shift 2 ;;
            --unreachable6) unreachable6_codes+=("$2 $3"); shift 3 ;;
            --neighbour-discovery) nd=1; shift ;;
            --mtu6) mtu6_links+=("$2 $3"); shift 3 ;;
            --flood6) flood6+=("$2 $3"); shift 3 ;;
            --absent) absent=$2; shift 2 ;;
            --kernel-ratelimit) kernel_limits=1; shift ;;
            --loop) loop=$2; shift 2 ;;
            --loop3) loop3=$2; shift 2 ;;
            --slow-errors) slow_errors+=("$2 $3"); shift 3 ;;
            --slow-target) slow_target="$2 $3"; shift 3 ;;
            --dns-drop-first) dns_drop_first=1; dns=1; shift ;;
            --dns-dead-first) dns_dead_first=1; dns=1; shift ;;
            --dns-options) dns_options=$2; dns_options_set=1; shift 2 ;;
            --dns-two-ptr) dns_two_ptr+=("$2"); dns=1; shift 2 ;;
            --icmp-extensions) extensions=1; shift ;;
            --as-records) as_records=1; dns=1; shift ;;
            --as-silent) as_records=1; as_silent=1; dns=1; shift ;;
            --mpls) mpls+=("$2 good"); shift 2 ;;
            --mpls-labels) mpls_labels=$2; shift 2 ;;
            --bad-extension) mpls+=("$2 $3"); shift 3 ;;
            --interface-fields) mpls+=("$2 good $3"); shift 3 ;;
            --) shift; break ;;
            *) die "unknown option '$1'" ;;
        esac
    done
    [[ $# -gt 0 ]] || die "run: no command given"
    [[ "$routers" =~ ^-?[0-9]+$ ]] && ((routers <= 200)) || die "--routers takes 0 to 200"
    [[ "$hop_delay" =~ ^[0-9]+$ ]] && ((hop_delay <= 10000)) || die "--hop-delay takes 0 to 10000 ms"
    [[ "$dns_delay" =~ ^[0-9]+$ ]] && ((dns_delay <= 10000)) || die "--dns-delay takes 0 to 10000 ms"
    if ((round_robin)); then
        ((dns)) || die "--round-robin needs --dns"
        ((routers >= 2)) || die "--round-robin needs --routers 2 or more"
    fi
    if [[ -n "$absent" ]]; then
        [[ "$absent" =~ ^[0-9]+$ ]] && ((routers >= 0 && absent <= routers)) || die "--absent $absent: no such link"
    fi
    if [[ -n "$loop" ]]; then
        router_number --loop "$loop" "$routers"
        ((loop < routers)) || die "--loop $loop: needs router $((loop + 1))"
    fi
    if [[ -n "$loop3" ]]; then
        [[ -z "$loop" ]] || die "--loop and --loop3 make one loop: give one of them"
        router_number --loop3 "$loop3" "$routers"
        ((loop3 + 2 <= routers)) || die "--loop3 $loop3: needs router $((loop3 + 2))"
    fi
    local slow_entry slow_ms slow_list=""
    for slow_entry in "${slow_errors[@]}"; do
        read -r k slow_ms <<<"$slow_entry"
        router_number --slow-errors "$k" "$routers"
        [[ "$slow_ms" =~ ^[0-9]+$ ]] && ((slow_ms <= 10000)) || die "--slow-errors $k: MS takes 0 to 10000"
        slow_list+="${slow_list:+ }$k:$slow_ms"
    done
    local slow_min="" slow_max=""
    if [[ -n "$slow_target" ]]; then
        read -r slow_min slow_max <<<"$slow_target"
        [[ "$slow_min" =~ ^[0-9]+$ && "$slow_max" =~ ^[0-9]+$ ]] && ((slow_min <= slow_max && slow_max <= 10000)) ||
            die "--slow-target takes MIN <= MAX, 0 to 10000 ms"
        ((routers >= 0)) || die "--slow-target needs --routers"
    fi
    local flood_entry k pps
    for k in "${silent[@]}" "${unreachable[@]}"; do
        router_number "--silent/--unreachable" "$k" "$routers"
    done
    for k in "${dns_silent[@]}"; do router_number --dns-silent "$k" "$routers"; done
    for k in "${dns_two_ptr[@]}"; do router_number --dns-two-ptr "$k" "$routers"; done
    for k in "${forge[@]}"; do router_number --forge-echo-reply "$k" "$routers"; done
    for k in "${quench[@]}"; do router_number --source-quench "$k" "$routers"; done
    local entry6 code6 mtu mpls_kind mpls_fields
    for entry6 in "${mpls[@]}"; do
        read -r k mpls_kind mpls_fields <<<"$entry6"
        router_number "--mpls/--bad-extension/--interface-fields" "$k" "$routers"
        if [[ -n "$mpls_fields" ]]; then
            [[ "$mpls_fields" =~ ^(none|(index|address|name|mtu)(,(index|address|name|mtu))*)$ ]] ||
                die "--interface-fields $k: bad list '$mpls_fields'"
            ((extensions)) || die "--interface-fields $k needs --icmp-extensions"
        fi
        [[ "$mpls_kind" =~ ^(good|unannounced|long-quote|bad-checksum|bad-version|past-end|no-add-up|bad-interface)$ ]] ||
            die "--bad-extension $k: unknown kind '$mpls_kind'"
        [[ "$mpls_kind" != bad-interface ]] || ((extensions)) || die "--bad-extension $k bad-interface needs --icmp-extensions"
    done
    [[ "$mpls_labels" =~ ^[0-9]+(:[0-7](:[0-9]+)?)?(,[0-9]+(:[0-7](:[0-9]+)?)?)*$ ]] || die "--mpls-labels: bad list '$mpls_labels'"
    for entry6 in "${unreachable6_codes[@]}"; do
        read -r k code6 <<<"$entry6"
        router_number --unreachable6 "$k" "$routers"
    done
    local entry4 code4
    for entry4 in "${prohibited[@]}"; do
        read -r k code4 <<<"$entry4"
        router_number --prohibited "$k" "$routers"
        [[ "$code4" =~ ^(net|host|admin)-prohibited$ ]] || die "--prohibited $k: unknown code '$code4'"
    done
    for entry6 in "${mtu6_links[@]}"; do
        read -r k mtu <<<"$entry6"
        router_number --mtu6 "$k" "$routers"
        [[ "$mtu" =~ ^[0-9]+$ ]] && ((mtu >= 1280 && mtu <= 65535)) || die "--mtu6 $k: MTU takes 1280 to 65535"
    done
    local loss_entry pct
    for loss_entry in "${answer_loss[@]}" "${forward_loss[@]}"; do
        read -r k pct <<<"$loss_entry"
        router_number "--answer-loss/--forward-loss" "$k" "$routers"
        [[ "$pct" =~ ^[0-9]+$ ]] && ((pct <= 100)) || die "--answer-loss/--forward-loss $k: PCT takes 0 to 100"
    done
    local answer_loss_list="" forward_loss_list=""
    for loss_entry in "${answer_loss[@]}"; do
        answer_loss_list+="${answer_loss_list:+ }${loss_entry/ /:}"
    done
    for loss_entry in "${forward_loss[@]}"; do
        forward_loss_list+="${forward_loss_list:+ }${loss_entry/ /:}"
    done
    for flood_entry in "${flood[@]}" "${flood6[@]}"; do
        read -r k pps <<<"$flood_entry"
        router_number --flood "$k" "$routers"
        [[ "$pps" =~ ^[0-9]+$ ]] && ((pps >= 1 && pps <= 200000)) || die "--flood $k: PPS takes 1 to 200000"
    done

    [[ "$(id -u)" == 0 ]] || unavailable "it needs root (namespaces, veth, sysctl)"
    command -v ip >/dev/null || unavailable "the ip command (iproute2) is missing"
    if ((${#silent[@]} + ${#unreachable[@]} + ${#unreachable6_codes[@]} + ${#mpls[@]} +
         ${#answer_loss[@]} + ${#forward_loss[@]} + ${#prohibited[@]} + dns_truncated > 0)); then
        command -v nft >/dev/null || unavailable "the nft command (nftables) is missing"
    fi
    local delay_bin="" dns_bin="" icmp_bin="" mpls_bin=""
    ((${#mpls[@]})) && mpls_bin=$(tool_path lab_mpls)
    if ((extensions)) && [[ ! -e /proc/sys/net/ipv4/icmp_errors_extension_mask ]]; then
        unavailable "this kernel cannot add ICMP extensions (net.ipv4.icmp_errors_extension_mask, Linux 6.19 and later)"
    fi
    if ((hop_delay > 0 || ${#slow_errors[@]} > 0)) || [[ -n "$slow_target" ]]; then
        # This kernel has NFQUEUE only through x_tables (nftables has no queue statement here).
        command -v iptables-legacy >/dev/null || unavailable "iptables-legacy (package iptables) is missing"
        delay_bin=$(tool_path lab_delay)
    fi
    ((dns)) && dns_bin=$(tool_path lab_dns)
    if ((${#flood[@]} + ${#flood6[@]} + ${#forge[@]} + ${#quench[@]} > 0)); then
        icmp_bin=$(tool_path lab_icmp)
    fi

    sweep
    PREFIX="plr-$$-$RANDOM"
    trap teardown EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    RUN_DIR=$(mktemp -d "/tmp/$PREFIX.XXXXXX")
    chmod 755 "$RUN_DIR"

    local client="$PREFIX-c"
    if ! ip netns add "$client" 2>/dev/null; then
        unavailable "network namespaces cannot be created here"
    fi
    ip netns del "$client"
    add_node "$client"
    in_ns "$client" sysctl -qw net.ipv4.ping_group_range="$ping_group"

    local hosts_dir="/etc/netns/$client"
    mkdir -p "$hosts_dir"
    local hosts="$hosts_dir/hosts" zone="$RUN_DIR/zone"
    printf '127.0.0.1\tlocalhost\n' >"$hosts"
    : >"$zone"
    # Without --dns, nothing listens on the namespace's own loopback and the hosts file answers.
    local dns_timeout=$((1 + dns_delay / 1000))
    ((dns_truncated)) && dns_timeout=$((dns_timeout + 1))
    local resolv_options="timeout:$dns_timeout attempts:1" resolv_servers="nameserver 127.0.0.1"
    ((dns_drop_first)) && resolv_options="timeout:1 attempts:3"
    if ((dns_dead_first)); then
        resolv_options="timeout:2 attempts:1"
        resolv_servers="nameserver $DEAD_DNS"$'\n'"$resolv_servers"
    fi
    ((dns_options_set)) && resolv_options=$dns_options
    {
        printf '%s\n' "$resolv_servers"
        [[ -n "$resolv_options" ]] && printf 'options %s\n' "$resolv_options"
    } >"$hosts_dir/resolv.conf"
    local names_file=$hosts
    ((dns)) && names_file=$zone

    local target_addr="" target_name="" router_addrs="" router_names="" rr_name="" rr_addrs=""
    local target6="" router6_addrs=""
    if ((routers >= 0)); then
        local prev="$client" ns
        for ((k = 1; k <= routers; k++)); do
            ns="$PREFIX-r$k"
            add_node "$ns"
            in_ns "$ns" sysctl -qw net.ipv4.ip_forward=1
            ((kernel_limits)) && kernel_ratelimit "$ns"
            if ((extensions)); then
                in_ns "$ns" sysctl -qw net.ipv4.icmp_errors_extension_mask=1
                in_ns "$ns" sysctl -qw net.ipv6.icmp.errors_extension_mask=1
            fi
            link $((k - 1)) "$prev" "$ns"
            link6 $((k - 1)) "$prev" "$ns" "$nd"
            prev=$ns
        done
        add_node "$PREFIX-t"
        link "$routers" "$prev" "$PREFIX-t"
        link6 "$routers" "$prev" "$PREFIX-t" "$nd"
        target_addr="198.18.$routers.2"
        target6=$(addr6 "$routers" 2)
        routes6 "$routers"
        for ((k = 1; k <= routers; k++)); do
            router6_addrs+="${router6_addrs:+ }$(addr6 $((k - 1)) 2)"
        done
        for entry6 in "${mtu6_links[@]}"; do
            read -r k mtu <<<"$entry6"
            mtu6 "$k" "$mtu" "$routers"
        done

        # Routes: towards the target by default, back to the client's link explicitly.
        if ((routers > 0)); then
            in_ns "$client" ip route add default via 198.18.0.2
        fi
        for ((k = 1; k <= routers; k++)); do
            ns="$PREFIX-r$k"
            in_ns "$ns" ip route add default via "198.18.$k.2"
            if ((k >= 2)); then
                in_ns "$ns" ip route add 198.18.0.0/24 via "198.18.$((k - 1)).1"
            fi
            router_addrs+="${router_addrs:+ }198.18.$((k - 1)).2"
            router_names+="${router_names:+ }r$k.pelorin.lab"
        done
        in_ns "$PREFIX-t" ip route add default via "198.18.$routers.1"

        if ((round_robin)); then
            # Router 2 reaches t2 directly; everything before it routes there by default.
            add_node "$PREFIX-t2"
            veth "$PREFIX-r2" lrr 198.19.0.1 "$PREFIX-t2" rrr "$RR_ADDR"
            in_ns "$PREFIX-t2" ip route add default via 198.19.0.1
            rr_name=$RR_NAME
            rr_addrs="$target_addr $RR_ADDR"
        fi

        # An MPLS router's own time exceeded goes; lab_mpls marks its sends, which stay.
        for entry6 in "${mpls[@]}"; do
            in_ns "$PREFIX-r${entry6%% *}" nft -f - <<EOF
table inet lab_mpls {
    chain out {
        type filter hook output priority 0; policy accept;
        meta mark != 0x4d50 icmp type time-exceeded drop
        meta mark != 0x4d50 icmpv6 type time-exceeded drop
    }
}
EOF
        done
        for k in "${silent[@]}"; do
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type time-exceeded drop
        icmpv6 type time-exceeded drop
    }
}
EOF
        done
        for loss_entry in "${answer_loss[@]}"; do
            read -r k pct <<<"$loss_entry"
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab_answer_loss {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type time-exceeded numgen random mod 100 < $pct drop
        icmpv6 type time-exceeded numgen random mod 100 < $pct drop
    }
}
EOF
        done
        for loss_entry in "${forward_loss[@]}"; do
            read -r k pct <<<"$loss_entry"
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab_forward_loss {
    chain forwarded {
        type filter hook forward priority 0; policy accept;
        ip saddr 198.18.0.1 numgen random mod 100 < $pct drop
        ip6 saddr $(addr6 0 1) numgen random mod 100 < $pct drop
    }
}
EOF
        done
        for k in "${unreachable[@]}"; do
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab {
    chain pre {
        type filter hook prerouting priority 0; policy accept;
        ip daddr $target_addr reject with icmp type host-unreachable
    }
}
EOF
        done
        for entry6 in "${unreachable6_codes[@]}"; do
            read -r k code6 <<<"$entry6"
            unreachable6 "$k" "$code6" "$target6"
        done
        for entry4 in "${prohibited[@]}"; do
            read -r k code4 <<<"$entry4"
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table ip lab4 {
    chain pre {
        type filter hook prerouting priority 0; policy accept;
        ip daddr $target_addr reject with icmp type $code4
    }
}
EOF
        done
        [[ -n "$loop" ]] && routing_loop "$loop"
        [[ -n "$loop" ]] && routing_loop6 "$loop"
        [[ -n "$loop3" ]] && routing_loop3 "$loop3" "$nd"
        for slow_entry in "${slow_errors[@]}"; do
            read -r k slow_ms <<<"$slow_entry"
            hold_output "$PREFIX-r$k" "time-exceeded destination-unreachable" \
                "time-exceeded destination-unreachable"
        done
        [[ -n "$slow_target" ]] && hold_output "$PREFIX-t" echo-reply echo-reply
        if ((target_silent)); then
            in_ns "$PREFIX-t" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
            in_ns "$PREFIX-t" sysctl -qw net.ipv6.icmp.echo_ignore_all=1
        fi

        if ((names)); then
            local -a addrs
            read -r -a addrs <<<"$router_addrs"
            for ((k = 1; k <= routers; k++)); do
                printf '%s\tr%d.pelorin.lab\n' "${addrs[k - 1]}" "$k" >>"$names_file"
            done
            target_name="target.pelorin.lab"
            printf '%s\t%s\n' "$target_addr" "$target_name" >>"$names_file"
            names6 "$routers" "$target6" "$names_file"
            for k in "${dns_two_ptr[@]}"; do
                printf '%s\tr%d-b.pelorin.lab\n' "${addrs[k - 1]}" "$k" "$(addr6 $((k - 1)) 2)" "$k" \
                    >>"$names_file"
            done
            if ((round_robin)); then
                printf '%s\ttarget2.pelorin.lab\n' "$RR_ADDR" >>"$names_file"
            fi
        else
            router_names=""
        fi
    fi
    local line
    for line in "${extra_hosts[@]}"; do
        printf '%s\n' "$line" >>"$hosts"
    done

    # The tools, last: every node and route they work with exists by now.
    local dns_log="" dns_dead_log=""
    if ((dns)); then
        dns_log="$RUN_DIR/dns.log"
        local -a dns_args=(--zone "$zone" --log "$dns_log" --delay-ms "$dns_delay")
        ((dns_silent_all)) && dns_args+=(--silent-all)
        if ((dns_truncated)); then
            dns_args+=(--truncate-ptr)
            drop_dns_tcp "$client"
        fi
        for k in "${dns_silent[@]}"; do
            dns_args+=(--silent-ptr "198.18.$((k - 1)).2" --silent-ptr "$(addr6 $((k - 1)) 2)")
        done
        ((round_robin)) && dns_args+=(--round-robin "$rr_name" "${rr_addrs// /,}")
        if ((as_records)); then
            as_records_file "$routers" "$target_addr" "$target6" >"$RUN_DIR/as.txt"
            dns_args+=(--txt "$RUN_DIR/as.txt")
            ((as_silent)) && dns_args+=(--silent-txt)
        fi
        ((dns_drop_first)) && dns_args+=(--drop-first)
        ((${#dns_two_ptr[@]})) && dns_args+=(--all-ptr)
        start_tool dns "$client" "$dns_bin" "${dns_args[@]}"
        if ((dns_dead_first)); then
            dns_dead_log="$RUN_DIR/dns-dead.log"
            start_tool dns-dead "$client" "$dns_bin" --zone "$zone" --log "$dns_dead_log" \
                --listen "$DEAD_DNS" --silent-all
        fi
    fi
    if ((hop_delay > 0)); then
        local node
        for node in "${NODES[@]}"; do
            in_ns "$node" iptables-legacy -t mangle -A PREROUTING ! -i lo \
                -j NFQUEUE --queue-num 0 --queue-bypass
            in_ns "$node" ip6tables-legacy -t mangle -A PREROUTING ! -i lo \
                -j NFQUEUE --queue-num 0 --queue-bypass
        done
        start_tool delay "" "$delay_bin" --delay-us $((hop_delay * 500)) "${NODES[@]}"
    fi
    for slow_entry in "${slow_errors[@]}"; do
        read -r k slow_ms <<<"$slow_entry"
        start_tool "slow-r$k" "" "$delay_bin" --queue 1 --delay-us $((slow_ms * 1000)) "$PREFIX-r$k"
    done
    if [[ -n "$slow_target" ]]; then
        start_tool slow-t "" "$delay_bin" --queue 1 --delay-us $((slow_min * 1000)) \
            --spread-us $(((slow_max - slow_min) * 1000)) "$PREFIX-t"
    fi
    local -A icmp_args=()
    for flood_entry in "${flood[@]}"; do
        read -r k pps <<<"$flood_entry"
        icmp_args[$k]+=" --flood 198.18.0.1 $pps --seed $k"
    done
    for flood_entry in "${flood6[@]}"; do
        read -r k pps <<<"$flood_entry"
        icmp_args[$k]+=" --flood6 $(addr6 0 1) $pps --seed $k"
    done
    for k in "${forge[@]}"; do icmp_args[$k]+=" --forge-echo-reply"; done
    for k in "${quench[@]}"; do icmp_args[$k]+=" --source-quench"; done
    for k in "${!icmp_args[@]}"; do
        # Router k's link towards the client is the right end of link k-1.
        # shellcheck disable=SC2086
        start_tool "icmp-r$k" "$PREFIX-r$k" "$icmp_bin" --if "r$((k - 1))" ${icmp_args[$k]}
    done
    for entry6 in "${mpls[@]}"; do
        read -r k mpls_kind mpls_fields <<<"$entry6"
        local -a mpls_args=(--if "r$((k - 1))" --labels "$mpls_labels" --kind "$mpls_kind")
        ((extensions)) && mpls_args+=(--interface)
        [[ -n "$mpls_fields" ]] && mpls_args+=(--fields "$mpls_fields")
        start_tool "mpls-r$k" "$PREFIX-r$k" "$mpls_bin" "${mpls_args[@]}"
    done
    wait_tools

    local loop_addrs="" loop_addrs6=""
    if [[ -n "$loop" ]]; then
        loop_addrs="198.18.$((loop - 1)).2 198.18.$loop.2"
        loop_addrs6="$(addr6 "$loop" 1) $(addr6 "$loop" 2)"
    elif [[ -n "$loop3" ]]; then
        for ((k = loop3; k <= loop3 + 2; k++)); do
            loop_addrs+="${loop_addrs:+ }198.18.$((k - 1)).2"
            loop_addrs6+="${loop_addrs6:+ }$(addr6 $((k - 1)) 2)"
        done
    fi
    local status=0
    PELORIN_LAB_PREFIX="$PREFIX" \
        PELORIN_LAB_CLIENT="$client" \
        PELORIN_LAB_CLIENT_ADDR="198.18.0.1" \
        PELORIN_LAB_TARGET="$target_addr" \
        PELORIN_LAB_TARGET_NAME="$target_name" \
        PELORIN_LAB_ROUTERS="$router_addrs" \
        PELORIN_LAB_ROUTER_NAMES="$router_names" \
        PELORIN_LAB_HOSTS="$hosts" \
        PELORIN_LAB_RR_NAME="$rr_name" \
        PELORIN_LAB_RR_ADDRS="$rr_addrs" \
        PELORIN_LAB_DNS_LOG="$dns_log" \
        PELORIN_LAB_AS_ZONE="$( ((as_records)) && echo "$AS_ZONE")" \
        PELORIN_LAB_HOP_DELAY_MS="$hop_delay" \
        PELORIN_LAB_DNS_DELAY_MS="$dns_delay" \
        PELORIN_LAB_CLIENT_ADDR6="$(addr6 0 1)" \
        PELORIN_LAB_TARGET6="$target6" \
        PELORIN_LAB_ROUTERS6="$router6_addrs" \
        PELORIN_LAB_ABSENT="${absent:+$(absent_address "$absent")}" \
        PELORIN_LAB_LOOP="${loop:+$LOOP_ADDR}${loop3:+$LOOP_ADDR}" \
        PELORIN_LAB_LOOP_ROUTERS="${loop:+$loop $((loop + 1))}${loop3:+$loop3 $((loop3 + 1)) $((loop3 + 2))}" \
        PELORIN_LAB_LOOP_ADDRS="$loop_addrs" \
        PELORIN_LAB_LOOP_ADDRS6="$loop_addrs6" \
        PELORIN_LAB_SLOW_ERRORS="$slow_list" \
        PELORIN_LAB_ANSWER_LOSS="$answer_loss_list" \
        PELORIN_LAB_FORWARD_LOSS="$forward_loss_list" \
        PELORIN_LAB_SLOW_TARGET="${slow_target:+$slow_min $slow_max}" \
        PELORIN_LAB_DNS_DEAD_LOG="$dns_dead_log" \
        PELORIN_LAB_ABSENT6="${absent:+$(addr6 "$absent" 99)}" \
        PELORIN_LAB_LOOP6="${loop:+$LOOP_ADDR6}${loop3:+$LOOP_ADDR6}" \
        PELORIN_LAB_KERNEL_RATELIMIT="$kernel_limits" \
        ip netns exec "$client" "$@" || status=$?
    exit "$status"
}

case "${1:-}" in
    run) shift; run "$@" ;;
    sweep) [[ "$(id -u)" == 0 ]] && sweep; exit 0 ;;
    *) die "usage: lab.sh run [options] -- COMMAND [ARGS...] | lab.sh sweep" ;;
esac
