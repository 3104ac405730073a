# Warnings are set per target so that third-party code is never affected.
function(pelorin_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(PELORIN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
