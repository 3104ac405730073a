#!/usr/bin/env bash
# The network lab: network namespaces built for one command and removed after it, whatever
# the command's outcome. Addresses come only from 198.18.0.0/15.
#
#   lab.sh run [options] -- COMMAND [ARGS...]   build the lab, run COMMAND in the client
#                                               namespace, tear the lab down, exit as COMMAND
#   lab.sh sweep                                remove labs whose owner process is gone
#
# Options of run:
#   --routers N        a chain client - r1 - ... - rN - target (N >= 0). Without it: a client only.
#   --silent K         router K forwards but sends no time-exceeded (repeatable)
#   --unreachable K    router K answers everything for the target with host-unreachable (repeatable)
#   --target-silent    the target ignores echo requests
#   --no-names         routers and target get no hosts-file names
#   --host "A N..."    one more line for the lab's hosts file (repeatable)
#   --ping-group "L H" the client's net.ipv4.ping_group_range (default "0 2147483647")
#
# Addresses: link k (k = 0..N) is 198.18.k.0/24 between node k (client 0, router k) on .1 and
# node k+1 on .2. Router k answers from 198.18.(k-1).2; the client is 198.18.0.1; the target is
# 198.18.N.2. Names: rK.pelorin.lab and target.pelorin.lab.
#
# COMMAND sees, in its environment:
#   PELORIN_LAB_PREFIX        namespaces are PREFIX-c, PREFIX-r1 ... PREFIX-rN, PREFIX-t
#   PELORIN_LAB_CLIENT        the client namespace (COMMAND already runs inside it)
#   PELORIN_LAB_CLIENT_ADDR   198.18.0.1
#   PELORIN_LAB_TARGET        the target's address (empty without --routers)
#   PELORIN_LAB_TARGET_NAME   its hosts-file name (empty with --no-names)
#   PELORIN_LAB_ROUTERS       the routers' answering addresses, space-separated, r1 first
#   PELORIN_LAB_ROUTER_NAMES  their names, space-separated
#   PELORIN_LAB_HOSTS         the lab's hosts file (the client's /etc/hosts)
#
# Without root or without network namespaces the lab cannot be built: run exits 77 (a skip)
# with the reason, or 1 when PELORIN_LAB_REQUIRED=1.
set -euo pipefail

readonly LAB_NS_DIR=/var/run/netns
readonly LAB_PATTERN='^plr-([0-9]+)-[0-9]+-'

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
    local ns pid
    [[ -d "$LAB_NS_DIR" ]] || return 0
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        if [[ "$ns" =~ $LAB_PATTERN ]]; then
            pid=${BASH_REMATCH[1]}
            if ! kill -0 "$pid" 2>/dev/null; then
                ip netns del "$ns" 2>/dev/null || true
                rm -rf "/etc/netns/$ns"
            fi
        fi
    done
}

PREFIX=""
NODES=()

teardown() {
    local ns
    for ns in "${NODES[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    [[ -n "$PREFIX" ]] && rm -rf "/etc/netns/$PREFIX-c"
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
    # Every error must reach the tests: no rate limits.
    in_ns "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000 2>/dev/null || true
    in_ns "$ns" sysctl -qw net.ipv4.icmp_msgs_burst=100000 2>/dev/null || true
}

# link K LEFT_NS RIGHT_NS: 198.18.K.1 on the left end, 198.18.K.2 on the right end.
link() {
    local k=$1 left=$2 right=$3
    ip link add "l$k" netns "$left" type veth peer name "r$k" netns "$right"
    in_ns "$left" ip addr add "198.18.$k.1/24" dev "l$k"
    in_ns "$right" ip addr add "198.18.$k.2/24" dev "r$k"
    in_ns "$left" ip link set "l$k" up
    in_ns "$right" ip link set "r$k" up
}

run() {
    local routers=-1 target_silent=0 names=1 ping_group="0 2147483647"
    local -a silent=() unreachable=() extra_hosts=()
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --routers) routers=$2; shift 2 ;;
            --silent) silent+=("$2"); shift 2 ;;
            --unreachable) unreachable+=("$2"); shift 2 ;;
            --target-silent) target_silent=1; shift ;;
            --no-names) names=0; shift ;;
            --host) extra_hosts+=("$2"); shift 2 ;;
            --ping-group) ping_group=$2; shift 2 ;;
            --) shift; break ;;
            *) die "unknown option '$1'" ;;
        esac
    done
    [[ $# -gt 0 ]] || die "run: no command given"
    [[ "$routers" =~ ^-?[0-9]+$ ]] && ((routers <= 200)) || die "--routers takes 0 to 200"

    [[ "$(id -u)" == 0 ]] || unavailable "it needs root (namespaces, veth, sysctl)"
    command -v ip >/dev/null || unavailable "the ip command (iproute2) is missing"
    if ((${#silent[@]} + ${#unreachable[@]} > 0)); then
        command -v nft >/dev/null || unavailable "the nft command (nftables) is missing"
    fi

    sweep
    PREFIX="plr-$$-$RANDOM"
    trap teardown EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    local client="$PREFIX-c"
    if ! ip netns add "$client" 2>/dev/null; then
        unavailable "network namespaces cannot be created here"
    fi
    ip netns del "$client"
    add_node "$client"
    in_ns "$client" sysctl -qw net.ipv4.ping_group_range="$ping_group"

    local hosts_dir="/etc/netns/$client"
    mkdir -p "$hosts_dir"
    local hosts="$hosts_dir/hosts"
    printf '127.0.0.1\tlocalhost\n' >"$hosts"
    # Names are answered by the hosts file only: DNS goes to the namespace's own loopback,
    # where nothing listens.
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$hosts_dir/resolv.conf"

    local target_addr="" target_name="" router_addrs="" router_names=""
    if ((routers >= 0)); then
        local k prev="$client" ns
        for ((k = 1; k <= routers; k++)); do
            ns="$PREFIX-r$k"
            add_node "$ns"
            in_ns "$ns" sysctl -qw net.ipv4.ip_forward=1
            link $((k - 1)) "$prev" "$ns"
            prev=$ns
        done
        add_node "$PREFIX-t"
        link "$routers" "$prev" "$PREFIX-t"
        target_addr="198.18.$routers.2"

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

        for k in "${silent[@]}"; do
            ((k >= 1 && k <= routers)) || die "--silent $k: no such router"
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type time-exceeded drop
    }
}
EOF
        done
        for k in "${unreachable[@]}"; do
            ((k >= 1 && k <= routers)) || die "--unreachable $k: no such router"
            in_ns "$PREFIX-r$k" nft -f - <<EOF
table inet lab {
    chain pre {
        type filter hook prerouting priority 0; policy accept;
        ip daddr $target_addr reject with icmp type host-unreachable
    }
}
EOF
        done
        if ((target_silent)); then
            in_ns "$PREFIX-t" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
        fi

        if ((names)); then
            local -a addrs
            read -r -a addrs <<<"$router_addrs"
            for ((k = 1; k <= routers; k++)); do
                printf '%s\tr%d.pelorin.lab\n' "${addrs[k - 1]}" "$k" >>"$hosts"
            done
            target_name="target.pelorin.lab"
            printf '%s\t%s\n' "$target_addr" "$target_name" >>"$hosts"
        else
            router_names=""
        fi
    fi
    local line
    for line in "${extra_hosts[@]}"; do
        printf '%s\n' "$line" >>"$hosts"
    done

    local status=0
    PELORIN_LAB_PREFIX="$PREFIX" \
        PELORIN_LAB_CLIENT="$client" \
        PELORIN_LAB_CLIENT_ADDR="198.18.0.1" \
        PELORIN_LAB_TARGET="$target_addr" \
        PELORIN_LAB_TARGET_NAME="$target_name" \
        PELORIN_LAB_ROUTERS="$router_addrs" \
        PELORIN_LAB_ROUTER_NAMES="$router_names" \
        PELORIN_LAB_HOSTS="$hosts" \
        ip netns exec "$client" "$@" || status=$?
    exit "$status"
}

case "${1:-}" in
    run) shift; run "$@" ;;
    sweep) [[ "$(id -u)" == 0 ]] && sweep; exit 0 ;;
    *) die "usage: lab.sh run [options] -- COMMAND [ARGS...] | lab.sh sweep" ;;
esac
