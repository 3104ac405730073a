# Sourced by timing_inner.sh and late_inner.sh: what each command printed in its last run.
#   printed WORKDIR PEER_OPTIONS TARGET NOTE
# For each of the labels (the array `labels`, pelorin first, then traceroute's forms), writes
# "LABEL<TAB>HOP LINES<TAB>WITHOUT AN ANSWER<TAB>LAST LINE" to WORKDIR/lines.sum and shows
# its output; PEER_OPTIONS follow each peer's label, NOTE each heading.
printed() {
    local work=$1 peer=$2 target=$3 note=$4 i out hops silent last
    : >"$work/lines.sum"
    for i in "${!labels[@]}"; do
        out="$work/out/$i.out"
        if ((i == 0)); then
            hops=$(grep -c '^[0-9]' "$out" || true)
            silent=$(grep -c '^[0-9]* *Timeout' "$out" || true)
        else
            hops=$(grep -c '^ *[0-9]' "$out" || true)
            silent=$(grep -c '^ *[0-9]* *\*$' "$out" || true)
        fi
        last=$(grep '^ *[0-9]' "$out" | tail -1 | tr -s ' ' | tr -d '\r' | sed 's/^ //' || true)
        printf '%s\t%s\t%s\t%s\n' "${labels[$i]}" "$hops" "$silent" "$last" >>"$work/lines.sum"
        echo "\`${labels[$i]}$( ((i > 0)) && echo " $peer") $target\`$note printed (its last run): $hops hop lines, $silent without an answer"
        echo
        echo '```'
        head -c 4000 "$out" | tr -d '\r'
        echo '```'
        echo
    done
}
