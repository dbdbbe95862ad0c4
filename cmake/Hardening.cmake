# The project's own release: hardened static PIE programs, which the release
# preset asks for with QUORVELL_HARDENED_RELEASE. A plain build adds none of
# this, so that a distribution's build carries its own flags and no others.
#
# Defines quorvell_harden(target).

include(CheckCXXSourceRuns)

if(QUORVELL_HARDENED_RELEASE)
    if(QUORVELL_SANITIZE)
        message(FATAL_ERROR "QUORVELL_HARDENED_RELEASE links statically, which the sanitizers cannot be")
    endif()
    set(QUORVELL_HARDENING_LINK_OPTIONS -static-pie LINKER:-z,relro LINKER:-z,now)
    # Packed relative relocations (DT_RELR) make a program's relocation of
    # itself at start-up cheaper. They need the linker (GNU ld 2.38) and the
    # C library's start-up code (glibc 2.36) to know them, so a program
    # linked with them must link without a warning and run.
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
    check_cxx_source_runs("int main() { return 0; }" QUORVELL_HAVE_PACKED_RELOCATIONS)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(QUORVELL_HAVE_PACKED_RELOCATIONS)
        list(APPEND QUORVELL_HARDENING_LINK_OPTIONS LINKER:-z,pack-relative-relocs)
    endif()
endif()

function(quorvell_harden target)
    if(NOT QUORVELL_HARDENED_RELEASE)
        return()
    endif()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # No -fcf-protection: a static link keeps its IBT and SHSTK marking only
    # when every object has it, and the static C library of Debian 12 and 13
    # has none, so the programs would carry its instructions to no effect.
    target_compile_options(${target} PRIVATE
        -fstack-protector-strong -fstack-clash-protection
        # Compilers that define a level of their own would warn of a second
        # definition; the checks need optimized code.
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_link_options(${target} PRIVATE ${QUORVELL_HARDENING_LINK_OPTIONS})
endfunction()
