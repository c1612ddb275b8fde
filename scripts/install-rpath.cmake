# Points the installed binaries at the product's own copies of the shared libraries they need:
# every ELF file listed in LIST_FILE (one path a line) that carries a run path (the build
# folder's) gets "$ORIGIN/<path to LIBDIR>" instead, so an install needs nothing of the build.
# The paths may be relative to the current folder (the install works by names relative to folders
# it checked), LIBDIR and the listed paths alike.
#   cmake -DLIST_FILE=<file> -DLIBDIR=<folder> -P scripts/install-rpath.cmake
cmake_minimum_required(VERSION 3.21)
file(STRINGS "${LIST_FILE}" installed)
foreach(binary IN LISTS installed)
    # Each asked alone: asking for an entry the file lacks is an error.
    set(runpath "")
    set(rpath "")
    file(READ_ELF "${binary}" RUNPATH runpath CAPTURE_ERROR no_runpath)
    file(READ_ELF "${binary}" RPATH rpath CAPTURE_ERROR no_rpath)
    if("${runpath}" STREQUAL "" AND "${rpath}" STREQUAL "")
        continue()
    endif()
    get_filename_component(folder "${binary}" DIRECTORY)
    # file(RELATIVE_PATH) wants full paths: a leading / on both keeps paths relative to one folder
    # as they were, and the way between them is the same.
    file(RELATIVE_PATH relative "/${folder}" "/${LIBDIR}")
    if(relative STREQUAL "")
        set(relative ".")
    endif()
    file(RPATH_SET FILE "${binary}" NEW_RPATH "$ORIGIN/${relative}")
endforeach()
