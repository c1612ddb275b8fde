# Points an installed binary at the product's own copies of the shared libraries it needs: the
# ELF file BINARY, when it carries a run path (the build folder's), gets RUNPATH instead
# ("$ORIGIN/..." towards the product's lib/), so an install needs nothing of the build.
# scripts/install.sh runs it once for each binary, with the way from the binary to lib/ worked
# out by name, so that every name, whatever it holds (a line break, a semicolon, a backslash),
# reaches it whole and is never read as a path of its own.
#   cmake -DBINARY=<file> -DRUNPATH=<run path> -P scripts/install-rpath.cmake
cmake_minimum_required(VERSION 3.21)
# Each asked alone: asking for an entry the file lacks is an error.
file(READ_ELF "${BINARY}" RUNPATH runpath CAPTURE_ERROR no_runpath)
file(READ_ELF "${BINARY}" RPATH rpath CAPTURE_ERROR no_rpath)
if("${runpath}" STREQUAL "" AND "${rpath}" STREQUAL "")
    return()
endif()
file(RPATH_SET FILE "${BINARY}" NEW_RPATH "${RUNPATH}")
