# Sourced by timing_inner.sh and late_inner.sh: what each command printed in its last run.
#   printed WORKDIR PEER_OPTIONS TARGET NOTE
# For each of the labels (the array `labels`, pelorin first, then traceroute's forms), writes
# "LABEL<TAB>HOP LINES<TAB>WITHOUT AN ANSWER<TAB>LAST LINE<TAB>SHAPE<TAB>ERROR HOP<TAB>REPORTER
# <TAB>CLOSING LINE<TAB>NAMED LINES" to WORKDIR/lines.sum and shows its output; PEER_OPTIONS
# follow each peer's label, NOTE each heading. SHAPE is the hop lines in runs ("1-2, 3 T,
# 4 !H r2": answered hops, hops without an answer, an error and who sent it, the lab's routers
# by number); ERROR HOP and REPORTER are those of the first error line (empty without one);
# CLOSING LINE is pelorin's reason (empty for the peers).
printed() {
    local work=$1 peer=$2 target=$3 note=$4 i out hops silent last who
    : >"$work/lines.sum"
    for i in "${!labels[@]}"; do
        out="$work/out/$i.out"
        who=peer
        if ((i == 0)); then
            who=pelorin
            hops=$(grep -c '^[0-9]' "$out" || true)
            silent=$(grep -c '^[0-9]* *Timeout' "$out" || true)
        else
            hops=$(grep -c '^ *[0-9]' "$out" || true)
            silent=$(grep -c '^ *[0-9]* *\*$' "$out" || true)
        fi
        last=$(grep '^ *[0-9]' "$out" | tail -1 | tr -s ' ' | tr -d '\r' | sed 's/^ //' || true)
        printf '%s\t%s\t%s\t%s\t%s\n' "${labels[$i]}" "$hops" "$silent" "$last" \
            "$(shape "$out" "$who")" >>"$work/lines.sum"
        echo "\`${labels[$i]}$( ((i > 0)) && echo " $peer") $target\`$note printed (its last run): $hops hop lines, $silent without an answer"
        echo
        echo '```'
        head -c 4000 "$out" | tr -d '\r'
        echo '```'
        echo
    done
}

# shape FILE pelorin|peer: SHAPE<TAB>ERROR HOP<TAB>REPORTER<TAB>CLOSING LINE<TAB>NAMED LINES of
# one output (see printed).
shape() {
    awk -v who="$2" -v v4="${PELORIN_LAB_ROUTERS:-}" -v v6="${PELORIN_LAB_ROUTERS6:-}" \
        -v c4="${PELORIN_LAB_CLIENT_ADDR:-}" -v c6="${PELORIN_LAB_CLIENT_ADDR6:-}" '
        BEGIN {
            n = split(v4, a, " ")
            for (k = 1; k <= n; k++) router[a[k]] = "r" k
            n = split(v6, a, " ")
            for (k = 1; k <= n; k++) router[a[k]] = "r" k
            router[c4] = router[c6] = "client"
        }
        function known(x) { sub(/\.pelorin\.lab$/, "", x); gsub(/[()]/, "", x); return x in router ? router[x] : x }
        function flush() {
            if (cls == "") return
            s = from == to ? from : from "-" to
            if (cls == "T") s = s " T"
            if (cls == "E") s = s " " err
            out = out (out == "" ? "" : ", ") s
            cls = ""
        }
        function line(hop, c, e) {
            if (c != cls || c == "E" || hop != to + 1) { flush(); from = hop; cls = c; err = e }
            to = hop
            if (c == "E" && errhop == "") { errhop = hop; reporter = e }
        }
        who == "pelorin" && /^[0-9]+ / {
            if ($2 == "Timeout") line($1, "T")
            else if ($2 == "Err!") line($1, "E", "Err!")
            else { line($1, "A"); if (/\.pelorin\.lab/) named++ }
            next
        }
        who == "pelorin" && /^pelorin : / {
            closing = $0
            if (index($0, "signalé par ")) {
                rep = $0
                sub(/.*signalé par /, "", rep)
                sub(/[ ,].*/, "", rep)
                rep = known(rep)
            }
            next
        }
        who == "peer" && /^ *[0-9]+ / {
            if ($2 == "*") line($1, "T")
            else if (match($0, / ![A-Za-z0-9]*/)) line($1, "E", substr($0, RSTART + 1, RLENGTH - 1) " " known($2))
            else { line($1, "A"); if (/\.pelorin\.lab/) named++ }
        }
        END {
            flush()
            if (who == "pelorin" && errhop != "") { gsub(/Err!/, "Err! " rep, out); reporter = rep }
            if (who == "peer" && errhop != "") { sub(/^[^ ]* /, "", reporter) }
            # A path that alternates (a loop, every other hop lost) is cut, its end kept.
            if (length(out) > 90) out = substr(out, 1, 45) " ... " substr(out, length(out) - 40)
            printf "%s\t%s\t%s\t%s\t%d", out, errhop, reporter, closing, named
        }' "$1"
}
