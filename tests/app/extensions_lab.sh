#!/usr/bin/env bash
# What routers say of themselves through ICMP extensions, through the real program in the lab,
# over IPv4 and IPv6, as whoever runs it (the entries run it as nobody and as root):
#
#   extensions_lab.sh good PELORIN SCHEMA VALIDATOR
#       lab: --routers 3 --icmp-extensions --mpls 2 --mpls-labels 16004,24005:5:1
#       every router's line names the interface the probe came in on, router 2's its label
#       stack too; the default report has none of it, -e appends it; the JSON holds it and
#       follows the schema; traceroute -e, on the same path, sees the same objects.
#   extensions_lab.sh malformed PELORIN SCHEMA VALIDATOR
#       lab: --routers 7 --icmp-extensions --bad-extension 1 bad-checksum --bad-extension 2
#       bad-version --bad-extension 3 past-end --bad-extension 4 no-add-up --bad-extension 5
#       bad-interface --bad-extension 6 unannounced --bad-extension 7 long-quote
#       routers 1 to 5 are traced as any router, with nothing of their structure shown;
#       router 6's structure, placed as routers before RFC 4884 placed it, is shown, and
#       router 7's, after a quote longer than 128 bytes, where the kernel says it lies.
#   extensions_lab.sh partial PELORIN SCHEMA VALIDATOR
#       lab: --routers 4 --icmp-extensions --interface-fields 1 index --interface-fields 2
#       address,mtu --interface-fields 3 name --interface-fields 4 none
#       each router's interface object holds only some of its fields: what it left out is
#       neither shown nor made up (null in the JSON), and its label stack follows.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/test_lib.sh
source "$here/../support/test_lib.sh"

mode=$1 pelorin=$2 schema=$3 validator=$4
[[ -n "${PELORIN_LAB_TARGET:-}" ]] || cannot_run "runs inside the network lab only"
scratch

read -r -a routers4 <<<"$PELORIN_LAB_ROUTERS"
read -r -a routers6 <<<"$PELORIN_LAB_ROUTERS6"
readonly nbsp=$'\u00a0'
labels="étiquettes MPLS${nbsp}: 16004 (TC 0, TTL 1), 24005 (TC 5, TTL 1)"

# The hop lines of a text report (after its 7 header lines), without their CR.
hop_lines() {
    tail -n +8 "$1" | tr -d '\r'
}

# What -e must append to router K's line.
expected_details() {
    local family=$1 k=$2 address
    if [[ $family == 6 ]]; then address=${routers6[k - 1]}; else address=${routers4[k - 1]}; fi
    local interface=" [reçu sur l'interface r$((k - 1)) ($address, MTU 1500)]"
    case "$mode:$k" in
        good:2) printf '%s [%s]' "$interface" "$labels" ;;
        good:*) printf '%s' "$interface" ;;
        malformed:6 | malformed:7) printf '%s [%s]' "$interface" "étiquettes MPLS${nbsp}: 16004 (TC 0, TTL 1)" ;;
        malformed:*) ;;
        partial:*)
            case $k in
                1) interface=" [reçu sur l'interface n° 2]" ;;
                2) interface=" [reçu sur une interface ($address, MTU 1500)]" ;;
                3) interface=" [reçu sur l'interface r2]" ;;
                4) interface=" [reçu sur une interface]" ;;
            esac
            printf '%s [%s]' "$interface" "étiquettes MPLS${nbsp}: 16004 (TC 0, TTL 1)"
            ;;
    esac
}

check_family() {
    local family=$1 target count
    if [[ $family == 6 ]]; then target=$PELORIN_LAB_TARGET6; count=${#routers6[@]}; else target=$PELORIN_LAB_TARGET; count=${#routers4[@]}; fi
    local base="$work/v$family"
    "$pelorin" --report "-$family" "$target" >"$base.default" || fail "IPv$family: the default report exited $?"
    "$pelorin" --report -e "-$family" "$target" >"$base.e" || fail "IPv$family: the -e report exited $?"
    "$pelorin" --report --format=json "-$family" "$target" >"$base.json" || fail "IPv$family: the JSON report exited $?"

    # The default report shows none of it; -e appends it to the very same lines.
    mapfile -t plain < <(hop_lines "$base.default")
    mapfile -t extended < <(hop_lines "$base.e")
    ((${#plain[@]} == count + 1)) || fail "IPv$family: ${#plain[@]} hop lines, not $((count + 1)): $(cat "$base.default")"
    ((${#extended[@]} == ${#plain[@]})) || fail "IPv$family: -e wrote ${#extended[@]} hop lines, the default ${#plain[@]}"
    local k
    for ((k = 1; k <= ${#plain[@]}; k++)); do
        # Two runs: the round trips may differ, the 8 characters of their column aside.
        local want=${plain[k - 1]} got=${extended[k - 1]}
        ((k <= count)) && want+=$(expected_details "$family" "$k")
        [[ "${got:0:4}${got:12}" == "${want:0:4}${want:12}" ]] ||
            fail "IPv$family hop $k: -e wrote [$got], expected [$want]"
        [[ "${plain[k - 1]}" != *"["* ]] || fail "IPv$family hop $k: the default report shows [${plain[k - 1]}]"
    done

    # The JSON: the schema holds, and so do the objects of each hop.
    /usr/bin/python3 "$validator" "$schema" "$base.json" || fail "IPv$family: the JSON report does not follow the schema"
    local got
    got=$(jq -r '.hops[] | [.hop, (.extensions.interfaces // [] | map("\(.role)/\(.ifindex)/\(.address)/\(.name)/\(.mtu)") | join(" ")),
                 (.extensions.mpls // [] | map("\(.label):\(.tc):\(.bottom_of_stack):\(.ttl)") | join(" "))] | join("|")' "$base.json")
    local want="" address
    for ((k = 1; k <= count; k++)); do
        if [[ $family == 6 ]]; then address=${routers6[k - 1]}; else address=${routers4[k - 1]}; fi
        case "$mode:$k" in
            good:2) want+="$k|incoming/2/$address/r$((k - 1))/1500|16004:0:false:1 24005:5:true:1"$'\n' ;;
            good:*) want+="$k|incoming/2/$address/r$((k - 1))/1500|"$'\n' ;;
            malformed:6 | malformed:7) want+="$k|incoming/2/$address/r$((k - 1))/1500|16004:0:true:1"$'\n' ;;
            malformed:*) want+="$k||"$'\n' ;;
            partial:1) want+="$k|incoming/2/null/null/null|16004:0:true:1"$'\n' ;;
            partial:2) want+="$k|incoming/null/$address/null/1500|16004:0:true:1"$'\n' ;;
            partial:3) want+="$k|incoming/null/null/r2/null|16004:0:true:1"$'\n' ;;
            partial:4) want+="$k|incoming/null/null/null/null|16004:0:true:1"$'\n' ;;
        esac
    done
    want+="$((count + 1))||"
    [[ "$got" == "$want" ]] || fail "IPv$family: the JSON's extensions are
$got
not
$want"
    if [[ $mode == malformed ]]; then
        [[ $(jq '[.hops[] | select(.extensions != null)] | length' "$base.json") == 2 ]] ||
            fail "IPv$family: a malformed structure left something in the JSON"
        [[ $(jq -r '[.hops[].outcome] | join(" ")' "$base.json") == "router router router router router router router reply" ]] ||
            fail "IPv$family: a malformed structure changed a line: $(jq -c '[.hops[].outcome]' "$base.json")"
    fi
}

# traceroute -e on the same path: the MPLS entries it decodes, and the interface objects it
# prints as class 2, C-Type 15 words, decoded here, are those pelorin's JSON holds.
compare_traceroute() {
    local family=$1 target
    if [[ $family == 6 ]]; then target=$PELORIN_LAB_TARGET6; else target=$PELORIN_LAB_TARGET; fi
    command -v traceroute >/dev/null || { fail "traceroute is missing (scripts/deps.sh test)"; return; }
    traceroute "-$family" -I -e -q 1 -N 1 -n -w 2 "$target" >"$work/tr$family" 2>&1 ||
        fail "IPv$family: traceroute -e exited $?: $(cat "$work/tr$family")"
    local theirs ours
    theirs=$(/usr/bin/python3 - "$work/tr$family" <<'PY'
import ipaddress, re, sys
for line in open(sys.argv[1]).read().splitlines()[1:]:
    hop = line.split()[0]
    interfaces, labels = [], []
    for inside in re.findall(r"<([^>]*)>", line):
        for part in inside.split(";"):
            if part.startswith("MPLS:"):
                for entry in part[5:].split("/"):
                    f = dict(kv.split("=") for kv in entry.split(","))
                    labels.append("%s:%s:%s:%s" % (f["L"], f["E"], "true" if f["S"] == "1" else "false", f["T"]))
            elif part.startswith("2/15:"):
                words = bytes.fromhex("".join(part[5:].split(",")))
                index, afi = int.from_bytes(words[0:4], "big"), int.from_bytes(words[4:6], "big")
                size = 4 if afi == 1 else 16
                address = str(ipaddress.ip_address(words[8:8 + size]))
                at = 8 + size
                name = words[at + 1:at + words[at]].rstrip(b"\0").decode()
                mtu = int.from_bytes(words[at + words[at]:at + words[at] + 4], "big")
                interfaces.append("incoming/%d/%s/%s/%d" % (index, address, name, mtu))
    print("%s|%s|%s" % (hop, " ".join(interfaces), " ".join(labels)))
PY
)
    ours=$(jq -r '.hops[] | [.hop, (.extensions.interfaces // [] | map("\(.role)/\(.ifindex)/\(.address)/\(.name)/\(.mtu)") | join(" ")),
                  (.extensions.mpls // [] | map("\(.label):\(.tc):\(.bottom_of_stack):\(.ttl)") | join(" "))] | join("|")' "$work/v$family.json")
    [[ "$theirs" == "$ours" ]] || fail "IPv$family: traceroute -e saw
$theirs
and pelorin
$ours"
}

# Rounds (-c 3): each responder in the statistics says what the single trace's line says, and
# so do the last round's lines.
check_rounds() {
    local family=$1 target
    if [[ $family == 6 ]]; then target=$PELORIN_LAB_TARGET6; else target=$PELORIN_LAB_TARGET; fi
    "$pelorin" --report -c 3 -i 0.2 --format=json "-$family" "$target" >"$work/r$family.json" ||
        fail "IPv$family: the rounds' JSON exited $?"
    /usr/bin/python3 "$validator" "$schema" "$work/r$family.json" || fail "IPv$family: the rounds' JSON does not follow the schema"
    local single rounds last
    single=$(jq -c '[.hops[].extensions]' "$work/v$family.json")
    rounds=$(jq -c '[.statistics[].responders[0].extensions]' "$work/r$family.json")
    last=$(jq -c '[.hops[].extensions]' "$work/r$family.json")
    [[ "$rounds" == "$single" ]] || fail "IPv$family: the rounds' responders say $rounds, the single trace $single"
    [[ "$last" == "$single" ]] || fail "IPv$family: the last round's lines say $last, the single trace $single"
}

for family in 4 6; do
    check_family "$family"
    check_rounds "$family"
    [[ $mode == good ]] && compare_traceroute "$family"
done
finish
