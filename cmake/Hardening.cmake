# How the programs are hardened and linked.
#
# A distribution builds with flags of its own (Debian: dpkg-buildflags), and
# each part of the hardening here is added only where those flags do not
# already choose it, so that theirs win and nothing is defined twice. Debug
# builds, which are for the debugger and the sanitizers, get none of it.
#
# Sets QUORVELL_LINKED_STATICALLY, and defines quorvell_harden(target).

include(CheckCXXSourceRuns)

string(TOUPPER "${CMAKE_BUILD_TYPE}" quorvell_build_type)
set(quorvell_given_compile_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${quorvell_build_type}} ")
set(quorvell_given_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${quorvell_build_type}} ")

set(QUORVELL_HARDENING_COMPILE_OPTIONS "")
set(QUORVELL_HARDENING_DEFINITIONS "")
set(QUORVELL_HARDENING_LINK_OPTIONS "")
set(QUORVELL_LINKED_STATICALLY OFF)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT QUORVELL_SANITIZE)
    if(NOT quorvell_given_compile_flags MATCHES " -f(no-)?stack-protector")
        list(APPEND QUORVELL_HARDENING_COMPILE_OPTIONS -fstack-protector-strong)
    endif()
    if(NOT quorvell_given_compile_flags MATCHES " -f(no-)?stack-clash-protection")
        list(APPEND QUORVELL_HARDENING_COMPILE_OPTIONS -fstack-clash-protection)
    endif()
    if(NOT quorvell_given_compile_flags MATCHES " -f(no-)?cf-protection")
        list(APPEND QUORVELL_HARDENING_COMPILE_OPTIONS -fcf-protection)
    endif()
    # Only when no level is given, and only where the code is optimized,
    # which the checks of _FORTIFY_SOURCE need.
    if(NOT quorvell_given_compile_flags MATCHES "_FORTIFY_SOURCE"
       AND quorvell_given_compile_flags MATCHES " -O([1-9sz]|fast)? ")
        list(APPEND QUORVELL_HARDENING_DEFINITIONS _FORTIFY_SOURCE=2)
    endif()
    if(NOT quorvell_given_link_flags MATCHES "-z[, ]*(no)?relro")
        list(APPEND QUORVELL_HARDENING_LINK_OPTIONS LINKER:-z,relro)
    endif()
    if(NOT quorvell_given_link_flags MATCHES "-z[, ]*(now|lazy)")
        list(APPEND QUORVELL_HARDENING_LINK_OPTIONS LINKER:-z,now)
    endif()

    # Static PIE runs on any x86-64 Linux without our C++ runtime installed,
    # and starts without the work of loading it.
    if(QUORVELL_STATIC_RELEASE)
        set(QUORVELL_LINKED_STATICALLY ON)
        list(APPEND QUORVELL_HARDENING_LINK_OPTIONS -static-pie)
    endif()

    # Packed relative relocations (DT_RELR) make a program's relocation of
    # itself at start-up cheaper. They need the linker (GNU ld 2.38) and the
    # C library's start-up code (glibc 2.36) to know them, so a program
    # linked with them must link without a warning and run.
    if(NOT quorvell_given_link_flags MATCHES "pack-relative-relocs")
        set(CMAKE_REQUIRED_FLAGS -fPIE)
        set(CMAKE_REQUIRED_LINK_OPTIONS
            ${QUORVELL_HARDENING_LINK_OPTIONS} -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
        if(QUORVELL_LINKED_STATICALLY)
            set(check QUORVELL_HAVE_PACKED_RELOCATIONS_STATIC)
        else()
            list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -pie)
            set(check QUORVELL_HAVE_PACKED_RELOCATIONS_DYNAMIC)
        endif()
        check_cxx_source_runs("int main() { return 0; }" ${check})
        unset(CMAKE_REQUIRED_FLAGS)
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
        if(${check})
            list(APPEND QUORVELL_HARDENING_LINK_OPTIONS LINKER:-z,pack-relative-relocs)
        endif()
    endif()
endif()

function(quorvell_harden target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${QUORVELL_HARDENING_COMPILE_OPTIONS})
    target_compile_definitions(${target} PRIVATE ${QUORVELL_HARDENING_DEFINITIONS})
    target_link_options(${target} PRIVATE ${QUORVELL_HARDENING_LINK_OPTIONS})
endfunction()
