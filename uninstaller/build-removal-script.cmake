# Writes the removal script as it is installed: the script with each shared file that it names by
# a marker line ("# @folder-rule.sh@") in place of that line, so that it stands alone and applies
# the very rules that scripts/install.sh applies. Executable, and put in place by a rename, never
# half written.
#   cmake -DSCRIPT=<script> -DSHARED=<file>[,<file>...] -DOUTPUT=<file> -P build-removal-script.cmake
cmake_minimum_required(VERSION 3.21)
file(READ "${SCRIPT}" script)
string(REPLACE "," ";" shared "${SHARED}")
foreach(file IN LISTS shared)
    file(READ "${file}" text)
    get_filename_component(name "${file}" NAME)
    set(marker "# @${name}@")
    string(FIND "${script}" "${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${SCRIPT} has no line with ${marker}")
    endif()
    string(SUBSTRING "${script}" 0 ${at} before)
    string(SUBSTRING "${script}" ${at} -1 rest)
    string(FIND "${rest}" "\n" end)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 after)
    set(script "${before}${text}${after}")
endforeach()
file(WRITE "${OUTPUT}.new" "${script}")
file(CHMOD "${OUTPUT}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
