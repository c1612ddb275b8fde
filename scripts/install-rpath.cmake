# Points an installed binary at the product's own copies of the shared libraries it needs: the
# ELF file BINARY, when it carries a run path (the build folder's), gets "$ORIGIN/<path to
# LIBDIR>" instead, so an install needs nothing of the build. scripts/install.sh runs it once for
# each binary, so that every name, whatever it holds, reaches it whole. The paths may be relative
# to the current folder (the install works by names relative to folders it checked).
#   cmake -DBINARY=<file> -DLIBDIR=<folder> -P scripts/install-rpath.cmake
cmake_minimum_required(VERSION 3.21)
# Each asked alone: asking for an entry the file lacks is an error.
file(READ_ELF "${BINARY}" RUNPATH runpath CAPTURE_ERROR no_runpath)
file(READ_ELF "${BINARY}" RPATH rpath CAPTURE_ERROR no_rpath)
if("${runpath}" STREQUAL "" AND "${rpath}" STREQUAL "")
    return()
endif()
get_filename_component(folder "${BINARY}" DIRECTORY)
# file(RELATIVE_PATH) wants full paths: a leading / on both keeps paths relative to one folder as
# they were, and the way between them is the same.
file(RELATIVE_PATH relative "/${folder}" "/${LIBDIR}")
if(relative STREQUAL "")
    set(relative ".")
endif()
file(RPATH_SET FILE "${BINARY}" NEW_RPATH "$ORIGIN/${relative}")
