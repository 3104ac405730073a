# Every lab entry, grouped by program: the lab each runs in (the options of lab.sh run) and its
# user, root unless the command drops to nobody through ${nobody}. The programs themselves are
# built in their folders. Included from tests/CMakeLists.txt once the folders are added, since
# a test's properties can only be set from the folder that adds it.

# An ordinary user, as users run the program; hosts-file edits and the raw socket need root.
set(nobody setpriv --reuid=65534 --regid=65534 --clear-groups)

# lab_tests: each lab feature does what the trace tests rely on.
pelorin_lab_test(NAME lab.hop_delay LAB --routers 4 --hop-delay 100
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=HopDelay.*)
pelorin_lab_test(NAME lab.dns LAB --routers 3 --dns --dns-silent 2 --round-robin
                                  --host "198.18.9.9 hosts.pelorin.lab"
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=Dns.*)
pelorin_lab_test(NAME lab.dns_delay LAB --routers 3 --dns-delay 300
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsDelay.*)
pelorin_lab_test(NAME lab.dns_silent_all LAB --routers 1 --dns-silent-all
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsSilentAll.*)
pelorin_lab_test(NAME lab.flood LAB --routers 3 --flood 3 10000
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=Flood.*)
pelorin_lab_test(NAME lab.forged LAB --routers 3 --forge-echo-reply 2 --source-quench 3
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=Forged.*)
pelorin_lab_test(NAME lab.dns_truncated LAB --routers 1 --dns-truncated
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsTruncated.*)
pelorin_lab_test(NAME lab.absent_neighbour LAB --routers 1 --absent 0
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=AbsentNeighbour.*)
pelorin_lab_test(NAME lab.absent_behind_router LAB --routers 3 --absent 2
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=AbsentBehindRouter.*)
pelorin_lab_test(NAME lab.absent_behind_router_limited LAB --routers 3 --absent 2 --kernel-ratelimit
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=AbsentBehindRouter.*)
pelorin_lab_test(NAME lab.absent_deep LAB --routers 7 --absent 6 --kernel-ratelimit
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=AbsentBehindRouter.*)
pelorin_lab_test(NAME lab.routing_loop LAB --routers 4 --loop 2 --kernel-ratelimit
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=RoutingLoop.*)
pelorin_lab_test(NAME lab.routing_loop3 LAB --routers 5 --loop3 2
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=RoutingLoop3.*)
pelorin_lab_test(NAME lab.slow_errors LAB --routers 4 --slow-errors 2 1500
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=SlowErrors.*)
pelorin_lab_test(NAME lab.slow_target LAB --routers 2 --slow-target 600 900
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=SlowTarget.*)
pelorin_lab_test(NAME lab.dns_drop_first LAB --routers 3 --dns-drop-first
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsDropFirst.*)
pelorin_lab_test(NAME lab.dns_dead_first LAB --routers 2 --dns-dead-first
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsDeadFirst.*)
pelorin_lab_test(NAME lab.dns_two_ptr LAB --routers 3 --dns-two-ptr 2
                 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=DnsTwoPtr.*)
pelorin_lab_test(NAME lab.pause LAB --routers 1 COMMAND $<TARGET_FILE:lab_tests> --gtest_filter=Pause.*)

# notation_resolver_tests: target resolution through the real resolver, answered by the lab's
# hosts file.
string(REPEAT "x" 300 long_label)
string(REPEAT "y" 2000 very_long_label)
set(e_acute "é")
string(REPEAT "${e_acute}" 9 nine_e_acute)
string(REPEAT "${e_acute}" 7 seven_e_acute)
pelorin_lab_test(NAME notation_resolver
    LAB
        # Entries a numeric reading must not consult.
        --host "198.18.7.1 a.b.c.1"
        --host "198.18.7.12 010.0.0.1 0x1.0.0.1 300.1.1.1 1.2.3.4x"
        --host "198.18.7.14 1.2.3.4${seven_e_acute}"
        # Entries only the resolver reaches.
        --host "198.18.7.2 a.b.c.d"
        --host "198.18.7.3 10.20.30.40.50"
        --host "198.18.7.4 server.office.lan"
        --host "198.18.7.5 a.b"
        --host "198.18.7.6 1e308.1e308.1.1"
        --host "198.18.7.7 1.2.3.1e999"
        --host "198.18.7.8 a.b.c.1.x"
        --host "198.18.7.9 1.-1.0.0"
        --host "198.18.7.10 5e9.0.0.0"
        --host "198.18.7.11 ..."
        --host "198.18.7.13 1.2.3.4${nine_e_acute}"
        --host "198.18.7.15 caf${e_acute}.pelorin.lab"
        --host "198.18.7.16 official.pelorin.lab alias.pelorin.lab"
        --host "198.18.7.17 ${long_label}.pelorin.lab"
        --host "198.18.7.18 ${very_long_label}.pelorin.lab"
        --host "198.18.7.19 multi.pelorin.lab"
        --host "198.18.7.20 multi.pelorin.lab"
        --host "198.18.7.21 trunc"
        --host "198.18.7.22 0,4.0.0.0"
        # Known only by their IDNA forms: "crème.pelorin.lab" and "ça.pelorin.lab".
        --host "198.18.7.23 xn--crme-6oa.pelorin.lab"
        --host "198.18.7.24 xn--a-5fa.pelorin.lab"
        --host "0.0.0.0 zero.pelorin.lab"
    COMMAND $<TARGET_FILE:notation_resolver_tests>)

# echo_lab_tests: real exchanges, as root. Each lab twice: with ping sockets, and with them
# refused, where root falls back to a raw socket.
pelorin_lab_test(NAME echo.lab.chain LAB --routers 3
    COMMAND $<TARGET_FILE:echo_lab_tests>
            --gtest_filter=Chain.*:Access.RootGetsAPingSocket:Unprivileged.OrdinaryUserUsesAPingSocket)
pelorin_lab_test(NAME echo.lab.chain_raw LAB --routers 3 --ping-group "1 0"
    COMMAND $<TARGET_FILE:echo_lab_tests>
            --gtest_filter=Chain.*:Access.RootFallsBackToARawSocket:Unprivileged.OrdinaryUserWithoutAccess*)
pelorin_lab_test(NAME echo.lab.silent LAB --routers 3 --silent 2 --target-silent
    COMMAND $<TARGET_FILE:echo_lab_tests> --gtest_filter=Silent.*:Access.RootGetsAPingSocket)
pelorin_lab_test(NAME echo.lab.silent_raw LAB --routers 3 --silent 2 --target-silent --ping-group "1 0"
    COMMAND $<TARGET_FILE:echo_lab_tests> --gtest_filter=Silent.*:Access.RootFallsBackToARawSocket)
pelorin_lab_test(NAME echo.lab.unreachable LAB --routers 3 --unreachable 2
    COMMAND $<TARGET_FILE:echo_lab_tests> --gtest_filter=Unreachable.*:Access.RootGetsAPingSocket)
pelorin_lab_test(NAME echo.lab.unreachable_raw LAB --routers 3 --unreachable 2 --ping-group "1 0"
    COMMAND $<TARGET_FILE:echo_lab_tests>
            --gtest_filter=Unreachable.*:Access.RootFallsBackToARawSocket)

# trace_lab_tests: ping and trace, as nobody over ping sockets unless said.
set(moving_host "198.18.3.2 moving.pelorin.lab")
set(lab_three_routers --routers 3 --host "${moving_host}")
set(lab_silent_router --routers 3 --silent 2 --host "${moving_host}")
set(lab_unreachable_router --routers 3 --unreachable 2 --host "${moving_host}")
# One row of SameLinesWithAHostsEdit per lab: unedited as nobody, edited as root.
set(hosts_edit Lab/SameLinesWithAHostsEdit)
foreach(row three_routers silent_router unreachable_router)
    pelorin_lab_test(NAME trace.lab.${row} LAB ${lab_${row}}
                     COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests>
                             --gtest_filter=${hosts_edit}.Unedited/${row})
    pelorin_lab_test(NAME trace.lab.${row}_hosts_edit LAB ${lab_${row}}
                     COMMAND $<TARGET_FILE:trace_lab_tests>
                             --gtest_filter=${hosts_edit}.EditedMidTrace/${row})
endforeach()
pelorin_lab_test(NAME trace.lab.three_routers_suites LAB ${lab_three_routers}
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests>
                         --gtest_filter=ThreeRouters.*:Unresolved.*)
# Again as root over the raw socket.
pelorin_lab_test(NAME trace.lab.three_routers_raw LAB ${lab_three_routers} --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace_lab_tests>
                         --gtest_filter=ThreeRouters.*:Unresolved.*:${hosts_edit}.*/three_routers)
pelorin_lab_test(NAME trace.lab.silent_target LAB --routers 2 --target-silent
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=SilentTarget.*)
# Paths where a real network differs from a fast chain, each line checked, 16 probes in flight
# against one at a time (names from the lab's own name server where said).
pelorin_lab_test(NAME trace.lab.delayed_path LAB --routers 15 --hop-delay 20
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=DelayedPath.*)
pelorin_lab_test(NAME trace.lab.slow_names LAB --routers 15 --dns --dns-delay 200
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=SlowNames.*)
pelorin_lab_test(NAME trace.lab.silent_routers LAB --routers 15 --silent 4 --silent 8 --silent 12
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=SilentRouters.*)
pelorin_lab_test(NAME trace.lab.silent_target_far LAB --routers 5 --target-silent
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=SilentTargetFar.*
                 TIMEOUT 180)
pelorin_lab_test(NAME trace.lab.unanswered_names LAB --routers 5 --dns --dns-silent 2 --dns-silent 4
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=UnansweredNames.*)
pelorin_lab_test(NAME trace.lab.round_robin LAB --routers 4 --dns --round-robin
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=RoundRobin.*)
# Paths whose answers depend on timing: a target whose address never resolves, on the
# client's own link and behind router 2 (router 2 with the kernel's ICMP rate limit and
# without), a routing loop between rate-limited routers, and the process stopped mid-trace.
pelorin_lab_test(NAME trace.lab.absent_neighbour LAB --routers 1 --absent 0
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=AbsentNeighbour.*)
pelorin_lab_test(NAME trace.lab.absent_behind_router LAB --routers 3 --absent 2
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=AbsentBehindRouter.*)
pelorin_lab_test(NAME trace.lab.absent_behind_router_limited
                 LAB --routers 3 --absent 2 --kernel-ratelimit
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=AbsentBehindRouter.*)
pelorin_lab_test(NAME trace.lab.routing_loop LAB --routers 4 --loop 2 --kernel-ratelimit
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=RoutingLoop.*)
pelorin_lab_test(NAME trace.lab.stopped_process LAB --routers 5 --hop-delay 20
                 COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests> --gtest_filter=StoppedProcess.*)
# late_answers_lab_tests: the executable's report where answers come late, as nobody over ping
# sockets (and as root over the raw socket where it differs), IPv4 and IPv6. A switched-off host
# behind router k, k = 0 (the client's own link) to 14, with the routers' ICMP rate limit and
# without, and behind a silent router: within the time of one probe at a time (3.1 s; 5.6 s with
# the silent hop) and half a second.
set(late ${nobody} $<TARGET_FILE:late_answers_lab_tests>)
set(late_raw $<TARGET_FILE:late_answers_lab_tests>)
# A row: k; "limited" for the routers' rate limit; the family; "raw" for the raw socket; the
# silent routers, if any (the bound is then one wait more).
foreach(row
        "0;;4;;" "0;;6;;" "1;limited;4;;" "1;;6;;" "2;limited;4;;" "2;;6;;" "4;;4;;"
        "4;limited;6;;" "6;limited;4;;" "6;;4;;" "6;limited;6;;" "6;;6;;" "9;limited;4;;"
        "9;limited;6;;" "8;;4;;" "8;limited;6;;" "14;limited;4;;" "14;;6;;"
        "6;limited;4;raw;" "6;limited;6;raw;" "2;;4;raw;" "4;limited;4;;2" "4;;6;;2" "4;;4;;2"
        "4;limited;6;;2" "4;limited;4;raw;2" "1;;4;;1" "6;limited;6;;6" "7;limited;4;;3 5")
    list(GET row 0 k)
    list(GET row 1 limited)
    list(GET row 2 family)
    list(GET row 3 raw)
    list(GET row 4 silent)
    math(EXPR routers "${k} + 2")
    set(lab --routers ${routers} --absent ${k})
    set(name late.lab.absent_${k})
    set(within 3600)
    if(silent)
        separate_arguments(silents UNIX_COMMAND "${silent}")
        foreach(router IN LISTS silents)
            list(APPEND lab --silent ${router})
        endforeach()
        string(REPLACE " " "_" silentName "${silent}")
        set(name late.lab.silent_${silentName}_absent_${k})
        set(within 6100)
    endif()
    if(limited)
        list(APPEND lab --kernel-ratelimit)
        string(APPEND name _limited)
    endif()
    set(command ${late})
    if(raw)
        list(APPEND lab --ping-group "1 0")
        set(command ${late_raw})
        string(APPEND name _raw)
    endif()
    if(family STREQUAL 6)
        string(APPEND name _v6)
    endif()
    pelorin_lab_test(NAME ${name} LAB ${lab}
                     COMMAND env PELORIN_TEST_FAMILY=${family} "PELORIN_TEST_SILENT=${silent}"
                             PELORIN_TEST_WITHIN_MS=${within} ${command} --gtest_filter=AbsentHost.*)
endforeach()
# Router 6 far away (1.2 s there and back): its late error comes 4.2 s after the probe left,
# past the wait and the neighbour resolution alike, and is still the first dark hop's line.
pelorin_lab_test(NAME late.lab.absent_6_far_limited_v6
                 LAB --routers 8 --absent 6 --hop-delay 200 --kernel-ratelimit
                 COMMAND env PELORIN_TEST_FAMILY=6 PELORIN_TEST_WITHIN_MS=4800 ${late}
                         --gtest_filter=AbsentHost.*)
# A target whose echo replies come 2.6-3.0 s late (and, deeper, 2.8-3.1 s: a dark hop's line
# waits for late answers until the neighbour resolution of the router before it could have
# given up, 3.2 s after its probe left; later than that, the target is taken for silent).
pelorin_lab_test(NAME late.lab.slow_target LAB --routers 3 --slow-target 2600 3000
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late} --gtest_filter=SlowTarget.*)
pelorin_lab_test(NAME late.lab.slow_target_v6 LAB --routers 3 --slow-target 2600 3000
                 COMMAND env PELORIN_TEST_FAMILY=6 ${late} --gtest_filter=SlowTarget.*)
pelorin_lab_test(NAME late.lab.slow_target_raw LAB --routers 3 --slow-target 2600 3000
                                                   --ping-group "1 0"
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late_raw} --gtest_filter=SlowTarget.*)
pelorin_lab_test(NAME late.lab.slow_target_deep LAB --routers 7 --slow-target 2800 3100
                 COMMAND env PELORIN_TEST_FAMILY=6 ${late} --gtest_filter=SlowTarget.*)
# Routing loops of two and three routers, with the routers' rate limit and without.
pelorin_lab_test(NAME late.lab.loop_2_limited LAB --routers 4 --loop 2 --kernel-ratelimit
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late} --gtest_filter=Loop.*)
pelorin_lab_test(NAME late.lab.loop_2_limited_v6 LAB --routers 4 --loop 2 --kernel-ratelimit
                 COMMAND env PELORIN_TEST_FAMILY=6 ${late} --gtest_filter=Loop.*)
pelorin_lab_test(NAME late.lab.loop_2 LAB --routers 5 --loop 3
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late} --gtest_filter=Loop.*)
pelorin_lab_test(NAME late.lab.loop_3_limited LAB --routers 5 --loop3 2 --kernel-ratelimit
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late} --gtest_filter=Loop.*)
pelorin_lab_test(NAME late.lab.loop_3_v6 LAB --routers 6 --loop3 1
                 COMMAND env PELORIN_TEST_FAMILY=6 ${late} --gtest_filter=Loop.*)
pelorin_lab_test(NAME late.lab.loop_3_limited_raw LAB --routers 5 --loop3 2 --kernel-ratelimit
                                                      --ping-group "1 0"
                 COMMAND env PELORIN_TEST_FAMILY=4 ${late_raw} --gtest_filter=Loop.*)
# A router whose own errors leave 3 s (4 s) late, then a silent target: its late answer slows
# nothing, so the trace takes what the silent target alone costs, 1.4 x one wait (3.5 s) and
# a little (16 probes at once take 7.5 s there).
pelorin_lab_test(NAME late.lab.slow_router LAB --routers 5 --slow-errors 3 3000 --target-silent
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_WITHIN_MS=3800 ${late}
                         --gtest_filter=SlowRouter.*)
pelorin_lab_test(NAME late.lab.slow_router_v6 LAB --routers 5 --slow-errors 3 3000 --target-silent
                 COMMAND env PELORIN_TEST_FAMILY=6 PELORIN_TEST_WITHIN_MS=3800 ${late}
                         --gtest_filter=SlowRouter.*)
pelorin_lab_test(NAME late.lab.slow_first_router
                 LAB --routers 4 --slow-errors 1 4000 --target-silent --hop-delay 10
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_WITHIN_MS=3800 ${late}
                         --gtest_filter=SlowRouter.*)
pelorin_lab_test(NAME late.lab.slow_router_raw
                 LAB --routers 5 --slow-errors 3 3000 --target-silent --ping-group "1 0"
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_WITHIN_MS=3800 ${late_raw}
                         --gtest_filter=SlowRouter.*)
# A silent first router, hops 20 ms apart: one wait, not one wait and the path.
pelorin_lab_test(NAME late.lab.silent_first_router LAB --routers 15 --silent 1 --hop-delay 20
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_SILENT=1
                         PELORIN_TEST_WITHIN_MS=2800 ${late} --gtest_filter=SilentFirstRouter.*)
pelorin_lab_test(NAME late.lab.silent_first_router_v6 LAB --routers 15 --silent 1 --hop-delay 20
                 COMMAND env PELORIN_TEST_FAMILY=6 PELORIN_TEST_SILENT=1
                         PELORIN_TEST_WITHIN_MS=2800 ${late} --gtest_filter=SilentFirstRouter.*)
# names_lab_tests: the report's names as the system resolver finds them, as nobody. A first
# query lost (timeout:1 attempts:3: getent finds each name in 1.0 s), a dead first server
# (timeout:2 attempts:1: 2.0 s), glibc's default of two attempts, RES_OPTIONS over resolv.conf,
# rotate, a lost query sent again on time while the probes wait; more names than lookups at once behind a slow server; names beyond a silent hop; two
# PTR records.
set(names ${nobody} $<TARGET_FILE:names_lab_tests>)
foreach(family 4 6)
    pelorin_lab_test(NAME names.lab.drop_first_v${family} LAB --routers 5 --dns-drop-first
                     COMMAND env PELORIN_TEST_FAMILY=${family} PELORIN_TEST_WITHIN_MS=1600 ${names}
                             --gtest_filter=LostQueries.EveryName*)
    pelorin_lab_test(NAME names.lab.dead_first_v${family} LAB --routers 5 --dns-dead-first
                     COMMAND env PELORIN_TEST_FAMILY=${family} PELORIN_TEST_WITHIN_MS=2600 ${names}
                             --gtest_filter=LostQueries.EveryName*)
    pelorin_lab_test(NAME names.lab.many_v${family} LAB --routers 24 --dns-delay 300
                     COMMAND env PELORIN_TEST_FAMILY=${family} ${names} --gtest_filter=ManyNames.*)
    pelorin_lab_test(NAME names.lab.two_ptr_v${family} LAB --routers 3 --dns-two-ptr 2
                     COMMAND env PELORIN_TEST_FAMILY=${family} ${names} --gtest_filter=TwoPtr.*)
    pelorin_lab_test(NAME names.lab.no_descriptor_v${family} LAB --routers 3 --dns
                     COMMAND env PELORIN_TEST_FAMILY=${family} ${names}
                             --gtest_filter=NoDescriptor.*)
endforeach()
foreach(family 4 6)
    pelorin_lab_test(NAME names.lab.retry_behind_silent_target_v${family}
                     LAB --routers 3 --dns-drop-first --target-silent
                     COMMAND env PELORIN_TEST_FAMILY=${family} ${names}
                             --gtest_filter=LostQueries.EachRetry*)
endforeach()
pelorin_lab_test(NAME names.lab.default_attempts LAB --routers 3 --dns-drop-first --dns-options "timeout:1"
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_WITHIN_MS=1600 ${names}
                         --gtest_filter=LostQueries.EveryName*)
pelorin_lab_test(NAME names.lab.res_options
                 LAB --routers 3 --dns-drop-first --dns-options "timeout:5 attempts:1"
                 COMMAND env PELORIN_TEST_FAMILY=6 "RES_OPTIONS=timeout:1 attempts:2"
                         PELORIN_TEST_WITHIN_MS=1600 ${names} --gtest_filter=LostQueries.EveryName*)
pelorin_lab_test(NAME names.lab.rotate
                 LAB --routers 5 --dns-dead-first --dns-options "timeout:1 attempts:1 rotate"
                 COMMAND env PELORIN_TEST_FAMILY=4 PELORIN_TEST_WITHIN_MS=1600 ${names}
                         --gtest_filter=LostQueries.Rotate*)
foreach(family 4 6)
    pelorin_lab_test(NAME names.lab.silent_hop_v${family} LAB --routers 5 --silent 2 --dns-delay 500
                     COMMAND env PELORIN_TEST_FAMILY=${family} PELORIN_TEST_WITHIN_MS=2900 ${names}
                             --gtest_filter=SilentHop.*)
endforeach()

# Answers a trace must not believe, from router 2, which come before the real ones (the hops
# are 50 ms apart, room enough for the forger on a busy machine): over ping sockets, and as
# root over the raw socket, which sees every ICMP message of the host.
foreach(forged forge-echo-reply source-quench)
    set(lab_forged --routers 3 --hop-delay 50 --${forged} 2)
    pelorin_lab_test(NAME trace.lab.${forged} LAB ${lab_forged}
                     COMMAND ${nobody} $<TARGET_FILE:trace_lab_tests>
                             --gtest_filter=ForgedAnswers.*)
    pelorin_lab_test(NAME trace.lab.${forged}_raw LAB ${lab_forged} --ping-group "1 0"
                     COMMAND $<TARGET_FILE:trace_lab_tests> --gtest_filter=ForgedAnswers.*)
endforeach()
# Each probe waits a while for its answer, so thousands of foreign messages come first.
pelorin_lab_test(NAME trace.lab.flood_raw
                 LAB --routers 5 --hop-delay 100 --flood 3 10000 --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace_lab_tests> --gtest_filter=Flood.*)

# trace6_lab_tests: the same paths over IPv6 (the lab's links are dual-stack), as nobody over
# ping sockets and as root over the raw socket, 16 probes in flight against one at a time.
set(lab_chain6 --routers 3 --host "2001:2:0:3::2 only6.pelorin.lab"
               --host "198.18.3.2 only4.pelorin.lab")
pelorin_lab_test(NAME trace.lab6.chain LAB ${lab_chain6}
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Chain6.*)
pelorin_lab_test(NAME trace.lab6.chain_raw LAB ${lab_chain6} --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Chain6.*)
pelorin_lab_test(NAME trace.lab6.silent_router LAB --routers 3 --silent 2
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Silent6.*)
pelorin_lab_test(NAME trace.lab6.silent_router_raw LAB --routers 3 --silent 2 --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Silent6.*)
pelorin_lab_test(NAME trace.lab6.silent_target LAB --routers 2 --target-silent
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=SilentTarget6.*)
foreach(code no-route admin-prohibited beyond-scope addr-unreachable port-unreachable policy-fail
             reject-route)
    pelorin_lab_test(NAME trace.lab6.unreachable_${code} LAB --routers 3 --unreachable6 2 ${code}
                     COMMAND env PELORIN_TEST_CODE=${code} ${nobody}
                             $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Unreachable6.*)
endforeach()
pelorin_lab_test(NAME trace.lab6.unreachable_raw LAB --routers 3 --unreachable6 2 addr-unreachable
                                                     --ping-group "1 0"
                 COMMAND env PELORIN_TEST_CODE=addr-unreachable
                         $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Unreachable6.*)
pelorin_lab_test(NAME trace.lab6.too_big LAB --routers 3 --mtu6 1 1280
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=TooBig6.*)
pelorin_lab_test(NAME trace.lab6.absent_neighbour LAB --routers 3 --absent 2
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Absent6.*)
pelorin_lab_test(NAME trace.lab6.forged_echo_reply LAB --routers 3 --hop-delay 50 --forge-echo-reply 2
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=ForgedAnswers6.*)
pelorin_lab_test(NAME trace.lab6.forged_echo_reply_raw
                 LAB --routers 3 --hop-delay 50 --forge-echo-reply 2 --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace6_lab_tests> --gtest_filter=ForgedAnswers6.*)
pelorin_lab_test(NAME trace.lab6.flood_raw
                 LAB --routers 5 --hop-delay 100 --flood6 3 10000 --ping-group "1 0"
                 COMMAND $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Flood6.*)
pelorin_lab_test(NAME trace.lab6.delayed_path LAB --routers 15 --hop-delay 20
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=DelayedPath6.*)
pelorin_lab_test(NAME trace.lab6.slow_names LAB --routers 15 --dns --dns-delay 200
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=Names6.*)
pelorin_lab_test(NAME trace.lab6.unanswered_names LAB --routers 5 --dns --dns-silent 2 --dns-silent 4
                 COMMAND ${nobody} $<TARGET_FILE:trace6_lab_tests> --gtest_filter=UnansweredNames6.*)
pelorin_lab_test(NAME trace.lab6.neighbour_discovery LAB --routers 3 --neighbour-discovery
                 COMMAND $<TARGET_FILE:trace6_lab_tests> --gtest_filter=NeighbourDiscovery6.*)

# The window's programs, which the sanitized build leaves out.
if(PELORIN_BUILD_WINDOW)
    find_program(PELORIN_XVFB_RUN xvfb-run REQUIRED)
    # xvfb-run from display DISPLAY up. Each GUI test has its own, so that parallel runs do not
    # race for one: tests/window takes 140 and 150, and 300 to 308 for the file dialog.
    function(lab_xvfb out display)
        set(${out} ${PELORIN_XVFB_RUN} -a -n ${display} -s "-screen 0 1280x1024x24" PARENT_SCOPE)
    endfunction()
    set(window_env "QT_QPA_PLATFORM=xcb")

    # window_lab_tests: real traces in the window, as root unless said.
    set(screenshots ${CMAKE_CURRENT_BINARY_DIR}/window)
    set(window_screenshot "PELORIN_WINDOW_SCREENSHOT=${screenshots}/window-after-trace.png")
    lab_xvfb(xvfb 160)
    pelorin_lab_test(NAME window.lab.three_routers LAB --routers 3
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=ThreeRouters.*)
    lab_xvfb(xvfb 170)
    pelorin_lab_test(NAME window.lab.silent_router LAB --routers 3 --silent 2
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests>
                             --gtest_filter=SilentRouter.*:SlowResolver.* TIMEOUT 180)
    lab_xvfb(xvfb 180)
    pelorin_lab_test(NAME window.lab.silent_target LAB --routers 1 --target-silent
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests>
                             --gtest_filter=SilentTarget.*:StoppedTrace.* TIMEOUT 180)
    # With an accessibility bus, so that the lines announced to a screen reader can be watched.
    lab_xvfb(xvfb 190)
    pelorin_lab_test(NAME window.lab.unreachable_router LAB --routers 3 --unreachable 2
                     COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh ${xvfb}
                             $<TARGET_FILE:window_lab_tests> --gtest_filter=UnreachableRouter.*)
    # The same path where router 2 answers with an IPv4 administrative prohibition (code 13).
    lab_xvfb(xvfb 195)
    pelorin_lab_test(NAME window.lab.prohibited_router LAB --routers 3 --prohibited 2 admin-prohibited
                     COMMAND env "PELORIN_TEST_REASON=communication interdite par l'administrateur"
                             ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh ${xvfb}
                             $<TARGET_FILE:window_lab_tests> --gtest_filter=UnreachableRouter.*)
    lab_xvfb(xvfb 200)
    pelorin_lab_test(NAME window.lab.hostile_names LAB --routers 1 --no-names
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests>
                             --gtest_filter=HostileNames.*:IdnaName.*)
    # No ping sockets for anyone and no raw socket for nobody: the explaining box.
    lab_xvfb(xvfb 210)
    pelorin_lab_test(NAME window.lab.icmp_refused LAB --routers 1 --ping-group "1 0"
                     COMMAND ${nobody} ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=IcmpRefused.*)
    set_tests_properties(window.lab.three_routers window.lab.silent_router window.lab.silent_target
                         window.lab.unreachable_router window.lab.prohibited_router
                         window.lab.hostile_names window.lab.icmp_refused
                         PROPERTIES ENVIRONMENT "${window_env};${window_screenshot}")

    # quit_during_trace.sh: the real program under a target that stays silent, as root, ended in
    # the middle of a probe by "Quitter", by the window's close and by Ctrl+Q; then with names a
    # second late, since lookups in flight must keep nothing alive.
    set(quit_during_trace ${CMAKE_CURRENT_SOURCE_DIR}/window/quit_during_trace.sh
                          $<TARGET_FILE:pelorin> $<TARGET_FILE:x_close_window>)
    set(display 220)
    foreach(how click close ctrl_q)
        lab_xvfb(xvfb ${display})
        math(EXPR display "${display} + 10")
        pelorin_lab_test(NAME window.lab.quit_${how} LAB --routers 1 --target-silent
                         COMMAND ${xvfb} ${quit_during_trace} ${how})
        set_tests_properties(window.lab.quit_${how} PROPERTIES ENVIRONMENT "${window_env}")
    endforeach()
    lab_xvfb(xvfb 250)
    pelorin_lab_test(NAME window.lab.quit_slow_names LAB --routers 1 --target-silent --dns --dns-delay 1000
                     COMMAND ${xvfb} ${quit_during_trace} click)
    set_tests_properties(window.lab.quit_slow_names PROPERTIES ENVIRONMENT "${window_env}")

    # window_lab_tests again: the endings the lines alone do not tell, a routing loop and a
    # target that answers after the wait, in the last line's tooltip, as nobody.
    lab_xvfb(xvfb 280)
    pelorin_lab_test(NAME window.lab.loop LAB --routers 4 --loop 2
                     COMMAND ${nobody} ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=RoutingLoop.*)
    lab_xvfb(xvfb 290)
    pelorin_lab_test(NAME window.lab.slow_target LAB --routers 3 --slow-target 2600 3000
                     COMMAND ${nobody} ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=SlowTarget.*)
    set_tests_properties(window.lab.loop window.lab.slow_target PROPERTIES ENVIRONMENT "${window_env}")

    # window_lab_tests again. A name served with two addresses in turn: each trace ends at the address it resolved.
    lab_xvfb(xvfb 260)
    pelorin_lab_test(NAME window.lab.round_robin LAB --routers 4 --dns --round-robin
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=RoundRobin.*)
    set_tests_properties(window.lab.round_robin PROPERTIES ENVIRONMENT "${window_env}")
    # An IPv6 address typed in the box, its trace ending on an ICMPv6 error; a screenshot of the
    # window after it.
    lab_xvfb(xvfb 270)
    pelorin_lab_test(NAME window.lab.ipv6_target LAB --routers 3 --unreachable6 3 addr-unreachable
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=Ipv6Target.*)
    set_tests_properties(window.lab.ipv6_target PROPERTIES ENVIRONMENT
                         "${window_env};PELORIN_WINDOW_SCREENSHOT=${screenshots}/window-ipv6.png")

    # What an assistive technology reads of the real program over the bus: every text object
    # at every offset, one event per change, the roles; as nobody.
    lab_xvfb(xvfb 280)
    pelorin_lab_test(NAME window.lab.atspi_bus LAB --routers 3 --silent 2 --unreachable 3
                     COMMAND ${nobody} ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh
                             /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window/atspi_bus.py
                             $<TARGET_FILE:pelorin>
                     TIMEOUT 180)
    set_tests_properties(window.lab.atspi_bus PROPERTIES ENVIRONMENT "${window_env}")
    # The « Statistiques » window over the same bus, its rounds to a path with a silent router,
    # as nobody: the keyboard on its table, its controls named, its cells and rows read whole.
    lab_xvfb(xvfb 285)
    pelorin_lab_test(NAME window.lab.atspi_statistics LAB --routers 3 --silent 2
                     COMMAND ${nobody} ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh
                             /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window/atspi_statistics.py
                             $<TARGET_FILE:pelorin>
                     TIMEOUT 120)
    set_tests_properties(window.lab.atspi_statistics PROPERTIES ENVIRONMENT "${window_env}")
    # A real screen reader reading the real program through traces with a silent router and an
    # unreachable target, everything as nobody: what Orca says, once each, and the keys. The
    # target's name typed under LANG=C.UTF-8; its IPv6 address typed with no locale variable.
    # An Orca that starts kills every other Orca of its user that it sees: each runs in a
    # process namespace of its own (and runs again if one from outside killed it).
    set(orca_speaks unshare --pid --fork --mount-proc --kill-child -- ${nobody}
                    ${CMAKE_CURRENT_SOURCE_DIR}/window/orca_speaks.sh $<TARGET_FILE:pelorin>)
    set(no_locale env -u LANG -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LC_CTYPE)
    lab_xvfb(xvfb 290)
    pelorin_lab_test(NAME window.lab.orca_speaks LAB --routers 3 --silent 2 --unreachable 3
                     COMMAND ${no_locale} LANG=C.UTF-8 PELORIN_ORCA_FAMILY=4 ${orca_speaks}
                             ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh
                     TIMEOUT 180)
    lab_xvfb(xvfb 295)
    pelorin_lab_test(NAME window.lab.orca_speaks_ipv6 LAB --routers 3 --silent 2
                         --unreachable6 3 addr-unreachable
                     COMMAND ${no_locale} PELORIN_ORCA_FAMILY=6 ${orca_speaks}
                             ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/window/with_atspi.sh
                     TIMEOUT 180)
    set_tests_properties(window.lab.orca_speaks window.lab.orca_speaks_ipv6 PROPERTIES
                         ENVIRONMENT "${window_env}")

    # command_line_tests: the headless modes through the real executable, as root. Its CommandLine
    # suites need no lab.
    pelorin_outside_lab(NAME command_line PROGRAM command_line_tests FILTER CommandLine.*)
    pelorin_lab_test(NAME report_lab LAB --routers 3
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.ReportIsWhatSauvegarderWrites:HeadlessLab.JsonReportHoldsEveryLine:HeadlessLab.StatusesAndReasons:HeadlessLab.AnUnknownNameIsAFailure:HeadlessLab.OneRoundIsTheSingleTrace)
    # Rounds, as an ordinary user (the test drops to nobody), both families: routers that drop
    # 30 % of their own time-exceeded messages, routers that drop 30 % of what they forward, at
    # several depths, on a path of loopback speed and on one whose rounds overlap; routers with
    # the kernel's own ICMP rate limit.
    set(rounds_filter --gtest_filter=RoundsLab.EachLossIsMarkedForWhatItIs)
    pelorin_lab_test(NAME report_lab_rounds_answer_loss LAB --routers 3 --answer-loss 2 30
                     COMMAND $<TARGET_FILE:command_line_tests> ${rounds_filter})
    pelorin_lab_test(NAME report_lab_rounds_answer_loss_deep
                     LAB --routers 5 --answer-loss 5 30 --hop-delay 20
                     COMMAND $<TARGET_FILE:command_line_tests> ${rounds_filter})
    pelorin_lab_test(NAME report_lab_rounds_forward_loss LAB --routers 3 --forward-loss 2 30
                     COMMAND $<TARGET_FILE:command_line_tests> ${rounds_filter})
    pelorin_lab_test(NAME report_lab_rounds_forward_loss_first LAB --routers 3 --forward-loss 1 30
                     COMMAND $<TARGET_FILE:command_line_tests> ${rounds_filter})
    pelorin_lab_test(NAME report_lab_rounds_both
                     LAB --routers 5 --answer-loss 1 30 --forward-loss 4 30
                     COMMAND $<TARGET_FILE:command_line_tests> ${rounds_filter})
    pelorin_lab_test(NAME report_lab_rounds_kernel_ratelimit LAB --routers 3 --kernel-ratelimit
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=RoundsLab.TheKernelsRateLimitIsARouterLimitingItsAnswers)
    pelorin_lab_test(NAME report_lab_families
                     LAB --routers 3 --host "2001:2:0:3::2 only6.pelorin.lab"
                         --host "198.18.3.2 only4.pelorin.lab"
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.FamilyOptionsChooseTheAddress:HeadlessLab.LiteralsAreTheAddressesTyped)
    pelorin_lab_test(NAME report_lab_streaming LAB --routers 3 --silent 2
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.EachHopLineLeavesAsSoonAsTraced:HeadlessLab.WaitSetsEachProbesDeadline)
    pelorin_lab_test(NAME report_lab_unreachable LAB --routers 3 --unreachable 2
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.AnUnreachableAnswerNamesItsRouter)
    # No hosts-file names, and a name server of the test's own that never answers.
    pelorin_lab_test(NAME report_lab_numeric LAB --routers 3 --no-names
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.NumericMakesNoLookupAtAll)
    pelorin_lab_test(NAME report_lab_hostile_names LAB --routers 1 --no-names
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.HostileNamesAreWrittenSafely:HeadlessLab.HostileTargetTextIsWrittenSafely)
    pelorin_lab_test(NAME report_lab_closed_descriptors LAB --routers 2 --dns
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.ClosedStandardDescriptorsSendNothingAnywhere)
    foreach(code net-prohibited host-prohibited admin-prohibited)
        pelorin_lab_test(NAME report_lab_${code} LAB --routers 3 --no-names --prohibited 2 ${code}
                         COMMAND env PELORIN_TEST_CODE=${code} $<TARGET_FILE:command_line_tests>
                                 --gtest_filter=HeadlessLab.AnAdministrativeProhibitionSaysSo)
    endforeach()
    # Routes and a firewall rule of the client's own, which the test adds.
    pelorin_lab_test(NAME report_lab_local_failures LAB --routers 1 --no-names
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.LocalFailuresSayWhatTheyAre)
    pelorin_lab_test(NAME report_lab_local_failures_raw LAB --routers 1 --no-names --ping-group "1 0"
                     COMMAND env PELORIN_TEST_RAW=1 $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.LocalFailuresSayWhatTheyAre)
    pelorin_lab_test(NAME report_lab_no_icmp LAB --routers 1 --ping-group "1 0"
                     COMMAND $<TARGET_FILE:command_line_tests>
                             --gtest_filter=HeadlessLab.NoIcmpStillReportsThenHints)

    # extensions_lab.sh: what routers say of themselves in their ICMP errors (interface, MPLS
    # labels), through the real program, and beside traceroute -e on the same path: as nobody
    # and as root on ping sockets, as root on raw ones; malformed structures, ignored whole;
    # interface objects with some of their fields only.
    set(extensions_lab ${CMAKE_CURRENT_SOURCE_DIR}/app/extensions_lab.sh)
    set(extensions_args $<TARGET_FILE:pelorin> ${PROJECT_SOURCE_DIR}/packaging/report.schema.json
                        ${CMAKE_CURRENT_SOURCE_DIR}/report/validate_report.py)
    set(extensions_good --routers 3 --icmp-extensions --mpls 2 --mpls-labels 16004,24005:5:1)
    set(extensions_bad --routers 7 --icmp-extensions --bad-extension 1 bad-checksum
                       --bad-extension 2 bad-version --bad-extension 3 past-end
                       --bad-extension 4 no-add-up --bad-extension 5 bad-interface
                       --bad-extension 6 unannounced --bad-extension 7 long-quote)
    pelorin_lab_test(NAME report_lab_extensions LAB ${extensions_good}
                     COMMAND ${nobody} ${extensions_lab} good ${extensions_args})
    # Names 300 ms late: the lines wait for the header, and keep their details.
    pelorin_lab_test(NAME report_lab_extensions_root LAB ${extensions_good} --dns-delay 300
                     COMMAND ${extensions_lab} good ${extensions_args})
    pelorin_lab_test(NAME report_lab_extensions_raw LAB ${extensions_good} --ping-group "1 0"
                     COMMAND ${extensions_lab} good ${extensions_args})
    pelorin_lab_test(NAME report_lab_extensions_malformed LAB ${extensions_bad}
                     COMMAND ${nobody} ${extensions_lab} malformed ${extensions_args})
    pelorin_lab_test(NAME report_lab_extensions_malformed_raw LAB ${extensions_bad} --ping-group "1 0"
                     COMMAND ${extensions_lab} malformed ${extensions_args})
    # Interface objects that leave out some of their fields.
    set(extensions_partial --routers 4 --icmp-extensions --interface-fields 1 index
                           --interface-fields 2 address,mtu --interface-fields 3 name
                           --interface-fields 4 none)
    pelorin_lab_test(NAME report_lab_extensions_partial LAB ${extensions_partial}
                     COMMAND ${nobody} ${extensions_lab} partial ${extensions_args})
    pelorin_lab_test(NAME report_lab_extensions_partial_raw LAB ${extensions_partial} --ping-group "1 0"
                     COMMAND ${extensions_lab} partial ${extensions_args})
    # networks_lab.sh: each hop's network (--as) from the lab's own IP-to-AS zone, as nobody and
    # as root; the public service never asked about the lab's addresses; silent TXT answers.
    set(networks_lab ${CMAKE_CURRENT_SOURCE_DIR}/app/networks_lab.sh)
    pelorin_lab_test(NAME report_lab_networks LAB --routers 3 --as-records
                     COMMAND ${nobody} ${networks_lab} answered ${extensions_args})
    pelorin_lab_test(NAME report_lab_networks_root LAB --routers 3 --as-records
                     COMMAND ${networks_lab} answered ${extensions_args})
    pelorin_lab_test(NAME report_lab_networks_silent LAB --routers 3 --as-silent
                     COMMAND ${nobody} ${networks_lab} silent ${extensions_args})
    # window_lab_tests: each hop's network in the window, when the user chose it.
    lab_xvfb(xvfb 340)
    pelorin_lab_test(NAME window.lab.networks LAB --routers 3 --as-records
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests> --gtest_filter=Networks.*)
    set_tests_properties(window.lab.networks PROPERTIES ENVIRONMENT "${window_env}")
    # window_lab_tests: the same routers' words in the window's tooltips, with a screenshot of one.
    lab_xvfb(xvfb 330)
    pelorin_lab_test(NAME window.lab.router_extensions
                     LAB --routers 3 --icmp-extensions --mpls 2
                     COMMAND ${xvfb} $<TARGET_FILE:window_lab_tests>
                             --gtest_filter=RouterExtensions.*)
    set_tests_properties(window.lab.router_extensions PROPERTIES ENVIRONMENT
                         "${window_env};PELORIN_WINDOW_SCREENSHOT=${screenshots}/window-extensions.png")

    # window_save_lab_tests: "Sauvegarder" in the real window after a real trace, as root.
    lab_xvfb(xvfb 310)
    pelorin_lab_test(NAME report_window_save_lab LAB --routers 3
                     COMMAND env TZ=UTC0 LC_ALL=fr_FR.UTF-8 QT_QPA_PLATFORM=xcb ${xvfb}
                             $<TARGET_FILE:window_save_lab_tests>)

    # check_privilege.sh report, as root: copies of the program started with a privilege hold none
    # once they run their report.
    pelorin_lab_test(NAME privilege.report LAB --routers 1 --target-silent
                     COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/check_privilege.sh report
                             $<TARGET_FILE:pelorin> $<TARGET_FILE:pelorin_window_module>)
endif()
