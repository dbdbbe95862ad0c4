# The project's own release: hardened PIE programs, which the release preset
# asks for with QUORVELL_HARDENED_RELEASE. A plain build adds none of this,
# so that a distribution's build carries its own flags and no others.
#
# The programs are static PIE where the toolchain can link one. Debian's C
# library has no start file for a static PIE (rcrt1.o) on some architectures
# (armhf and ppc64el among them); there they are dynamically linked PIE,
# with the same hardening otherwise.
#
# Defines quorvell_harden(target), and QUORVELL_LINKS_STATICALLY.

include(CheckCXXSourceRuns)

set(QUORVELL_LINKS_STATICALLY FALSE)
if(QUORVELL_HARDENED_RELEASE)
    if(QUORVELL_SANITIZE)
        message(FATAL_ERROR "QUORVELL_HARDENED_RELEASE links statically where it can, which the sanitizers cannot be")
    endif()
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_runs("int main() { return 0; }" QUORVELL_CAN_LINK_STATIC_PIE)
    if(QUORVELL_CAN_LINK_STATIC_PIE)
        set(QUORVELL_LINKS_STATICALLY TRUE)
        set(quorvell_link_mode -static-pie)
    else()
        set(quorvell_link_mode -pie)
        message(STATUS "Hardened release: this toolchain cannot link a static PIE; "
                       "the programs are dynamically linked PIE, with the same hardening otherwise")
    endif()
    set(QUORVELL_HARDENING_LINK_OPTIONS ${quorvell_link_mode} LINKER:-z,relro LINKER:-z,now)
    # Packed relative relocations (DT_RELR) make a program's relocation of
    # itself at start-up cheaper. They need the linker (GNU ld 2.38) and the
    # C library's start-up code (glibc 2.36) to know them, so a program
    # linked with them, as the programs are linked, must link without a
    # warning and run.
    set(CMAKE_REQUIRED_LINK_OPTIONS ${quorvell_link_mode} -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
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
        # Only where CMake optimizes, as the checks need: the C library
        # warns of them in code that is not. Compilers that define a level
        # of their own would warn of a second definition.
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_link_options(${target} PRIVATE ${QUORVELL_HARDENING_LINK_OPTIONS})
endfunction()
