#!/usr/bin/env bash
# Each hop's network (--as) through the real program in the lab, over IPv4 and IPv6, as
# whoever runs it. The lab's name server, in the client's namespace, answers the IP-to-AS TXT
# records of a zone of its own; nothing ever leaves the lab.
#
#   networks_lab.sh answered PELORIN SCHEMA VALIDATOR     lab: --routers 3 --as-records
#       with --as-zone set to the lab's zone, every line names its network (AS and holder), -e
#       appends it and the JSON holds it, and rounds (-c) ask each responder's once for all of
#       them; with --as alone (the public service) not one TXT query is made, rounds or not: the
#       lab's benchmark addresses are never asked; with -n or without --as, none either.
#   networks_lab.sh silent PELORIN SCHEMA VALIDATOR       lab: --routers 3 --as-silent
#       no TXT answer ever comes: the lines still go, with their names and no network, once
#       the resolver's own time (1 s here) is over, not later; rounds (-c) likewise.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/test_lib.sh
source "$here/../support/test_lib.sh"

mode=$1 pelorin=$2 schema=$3 validator=$4
[[ -n "${PELORIN_LAB_AS_ZONE:-}" ]] || cannot_run "runs inside the network lab, with --as-records"
scratch
read -r -a routers4 <<<"$PELORIN_LAB_ROUTERS"

txt_queries() {
    grep -c ' TXT ' "$PELORIN_LAB_DNS_LOG" || true
}

# The hop lines of a text report, without their CR.
hop_lines() {
    tail -n +8 "$1" | tr -d '\r'
}

answered() {
    local family target k
    for family in 4 6; do
        if [[ $family == 6 ]]; then target=$PELORIN_LAB_TARGET6; else target=$PELORIN_LAB_TARGET; fi
        local base="$work/v$family"
        "$pelorin" --report -e "--as-zone=$PELORIN_LAB_AS_ZONE" "-$family" "$target" >"$base.e" ||
            fail "IPv$family: --as-zone -e exited $?"
        "$pelorin" --report --format=json "--as-zone=$PELORIN_LAB_AS_ZONE" "-$family" "$target" >"$base.json" ||
            fail "IPv$family: --as-zone JSON exited $?"
        mapfile -t lines < <(hop_lines "$base.e")
        ((${#lines[@]} == ${#routers4[@]} + 1)) || fail "IPv$family: ${#lines[@]} hop lines: $(cat "$base.e")"
        for ((k = 1; k <= ${#lines[@]}; k++)); do
            local want="[réseau AS$((64500 + k)) (LAB-NET-$k, ZZ)]"
            ((k > ${#routers4[@]})) && want="[réseau AS64511 (LAB-TARGET, ZZ)]"
            [[ "${lines[k - 1]}" == *" $want" ]] || fail "IPv$family hop $k: [${lines[k - 1]}] does not end with $want"
            [[ "${lines[k - 1]}" == *.pelorin.lab" $want" ]] || fail "IPv$family hop $k: its name is missing: [${lines[k - 1]}]"
        done
        /usr/bin/python3 "$validator" "$schema" "$base.json" || fail "IPv$family: the JSON report does not follow the schema"
        local prefix0=198.18.0.0/24
        [[ $family == 6 ]] && prefix0=2001:2::/64
        [[ $(jq -r '.hops[0].network | "\(.asn) \(.prefix) \(.holder)"' "$base.json") == "64501 $prefix0 LAB-NET-1, ZZ" ]] ||
            fail "IPv$family: hop 1's network in the JSON: $(jq -c '.hops[0].network' "$base.json")"
        [[ $(jq -r '[.hops[].network.asn] | map(tostring) | join(" ")' "$base.json") == "64501 64502 64503 64511" ]] ||
            fail "IPv$family: the JSON's networks: $(jq -c '[.hops[].network]' "$base.json")"
        [[ $(jq -r '.options | "\(.networks) \(.network_zone)"' "$base.json") == "true $PELORIN_LAB_AS_ZONE" ]] ||
            fail "IPv$family: the JSON's options: $(jq -c '.options' "$base.json")"

        # Rounds: each responder's network asked once for all of them, in the statistics and
        # the last round's lines.
        local before
        before=$(txt_queries)
        "$pelorin" --report -c 3 -i 0.2 --format=json "--as-zone=$PELORIN_LAB_AS_ZONE" "-$family" "$target" >"$base.rounds.json" ||
            fail "IPv$family: the rounds' JSON exited $?"
        /usr/bin/python3 "$validator" "$schema" "$base.rounds.json" || fail "IPv$family: the rounds' JSON does not follow the schema"
        [[ $(jq -r '[.statistics[].responders[0].network | "\(.asn) \(.holder)"] | join(",")' "$base.rounds.json") == \
            "64501 LAB-NET-1, ZZ,64502 LAB-NET-2, ZZ,64503 LAB-NET-3, ZZ,64511 LAB-TARGET, ZZ" ]] ||
            fail "IPv$family: the rounds' networks: $(jq -c '[.statistics[].responders[0].network]' "$base.rounds.json")"
        [[ $(jq -c '[.hops[].network]' "$base.rounds.json") == "$(jq -c '[.hops[].network]' "$base.json")" ]] ||
            fail "IPv$family: the last round's lines: $(jq -c '[.hops[].network]' "$base.rounds.json")"
        (($(txt_queries) - before == 8)) || fail "IPv$family: $(($(txt_queries) - before)) TXT queries for 3 rounds, not 8"
        # Their table with -e: each row ends with its network, as a single trace's lines do.
        "$pelorin" --report -c 2 -i 0.2 -e "--as-zone=$PELORIN_LAB_AS_ZONE" "-$family" "$target" >"$base.rounds.e" ||
            fail "IPv$family: the rounds' -e table exited $?"
        [[ $(grep -c ' \[réseau AS645[01][0-9] (LAB-[A-Z0-9-]*, ZZ)\]'$'\r''$' "$base.rounds.e") == 4 ]] ||
            fail "IPv$family: the rounds' -e table: $(cat "$base.rounds.e")"
    done

    # The public service is never asked about the lab's addresses (198.18.0.0/15, 2001:2::/48),
    # and without --as nothing is asked at all.
    local before
    before=$(txt_queries)
    "$pelorin" --report -e --as "$PELORIN_LAB_TARGET" >"$work/public" || fail "--as exited $?"
    "$pelorin" --report -e --as -6 "$PELORIN_LAB_TARGET6" >>"$work/public" || fail "--as -6 exited $?"
    "$pelorin" --report --format=json --as "$PELORIN_LAB_TARGET" >"$work/public.json" || fail "--as JSON exited $?"
    "$pelorin" --report -e "$PELORIN_LAB_TARGET" >>"$work/public" || fail "the report exited $?"
    "$pelorin" --report -c 2 -i 0.2 --format=json --as "$PELORIN_LAB_TARGET" >"$work/public.rounds.json" ||
        fail "--as -c 2 exited $?"
    "$pelorin" --report -c 2 -i 0.2 --format=json -n "--as-zone=$PELORIN_LAB_AS_ZONE" "$PELORIN_LAB_TARGET" >/dev/null ||
        fail "-n --as-zone -c 2 exited $?"
    [[ $(txt_queries) == "$before" ]] || fail "TXT queries for benchmark addresses: $(grep ' TXT ' "$PELORIN_LAB_DNS_LOG" | tail -3)"
    ! grep -q 'réseau' "$work/public" || fail "a network shown without its lookup: $(grep réseau "$work/public")"
    [[ $(jq '[.hops[] | select(.network != null)] | length' "$work/public.json") == 0 ]] ||
        fail "a network in the JSON without its lookup"
    [[ $(jq '[.statistics[].responders[] | select(.network != null)] | length' "$work/public.rounds.json") == 0 ]] ||
        fail "a network in the rounds' JSON without its lookup"
    [[ $(jq -r '.options | "\(.networks) \(.network_zone)"' "$work/public.json") == "true null" ]] ||
        fail "the public zone in the JSON's options: $(jq -c '.options' "$work/public.json")"
}

silent() {
    local start end
    start=$(date +%s%N)
    "$pelorin" --report -e "--as-zone=$PELORIN_LAB_AS_ZONE" "$PELORIN_LAB_TARGET" >"$work/silent" ||
        fail "exited $?"
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    # resolv.conf's timeout:1 attempts:1: the lookups are given up after 1 s, all at once.
    ((ms >= 900 && ms < 1900)) || fail "the report took $ms ms, not the resolver's 1 s"
    mapfile -t lines < <(hop_lines "$work/silent")
    ((${#lines[@]} == ${#routers4[@]} + 1)) || fail "${#lines[@]} hop lines: $(cat "$work/silent")"
    local line
    for line in "${lines[@]}"; do
        [[ "$line" == *.pelorin.lab ]] || fail "a line without its name, or with a network: [$line]"
    done
    (($(txt_queries) >= ${#lines[@]})) || fail "the TXT queries were not made: $(txt_queries)"

    # Rounds wait for no network longer either: 2 rounds 0.2 s apart, then the resolver's 1 s.
    start=$(date +%s%N)
    "$pelorin" --report -c 2 -i 0.2 --format=json "--as-zone=$PELORIN_LAB_AS_ZONE" "$PELORIN_LAB_TARGET" >"$work/silent.json" ||
        fail "rounds exited $?"
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    ((ms >= 900 && ms < 2100)) || fail "the rounds took $ms ms, not 0.2 s and the resolver's 1 s"
    [[ $(jq '[.statistics[].responders[] | select(.network != null)] | length' "$work/silent.json") == 0 ]] ||
        fail "a network without an answer"
    [[ $(jq -r '.statistics[-1].responders[0].name' "$work/silent.json") == "$PELORIN_LAB_TARGET_NAME" ]] ||
        fail "the rounds lost their names: $(jq -c '.statistics[-1].responders' "$work/silent.json")"
}

"$mode"
finish
