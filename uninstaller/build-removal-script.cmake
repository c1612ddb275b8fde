# Writes the removal script as it is installed: the script with uninstaller/folder-rule.sh in place
# of its marker line, so that it stands alone and applies the very rule that scripts/install.sh
# applies. Executable, and put in place by a rename, never half written.
#   cmake -DSCRIPT=<script> -DRULE=<folder-rule.sh> -DOUTPUT=<file> -P build-removal-script.cmake
cmake_minimum_required(VERSION 3.21)
file(READ "${SCRIPT}" script)
file(READ "${RULE}" rule)
set(marker "# @folder-rule.sh@")
string(FIND "${script}" "${marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${SCRIPT} has no line with ${marker}")
endif()
string(SUBSTRING "${script}" 0 ${at} before)
string(SUBSTRING "${script}" ${at} -1 rest)
string(FIND "${rest}" "\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" ${end} -1 after)
file(WRITE "${OUTPUT}.new" "${before}${rule}${after}")
file(CHMOD "${OUTPUT}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
