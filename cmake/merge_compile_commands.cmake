# One compile_commands.json for clangd and IDEs: the host side's entries
# (HOST, which CMake writes when it configures) and those of the firmware's
# cross build (FIRMWARE), merged into HOST.  Firmware entries already in
# HOST from an earlier merge (compiled in FIRMWARE_DIR) are replaced, so a
# second run changes nothing.
#   cmake -DHOST=build/compile_commands.json -DFIRMWARE=build/firmware/compile_commands.json
#         -DFIRMWARE_DIR=build/firmware -P merge_compile_commands.cmake
cmake_minimum_required(VERSION 3.20)

# Appends the entries of `file` to the variable `out`, each followed by a
# comma, leaving out those compiled in a directory under `skip_dir`.
function(append_entries file skip_dir out)
  set(text "")
  if(EXISTS "${file}")
    file(READ "${file}" text)
  endif()
  set(result "${${out}}")
  if(NOT text STREQUAL "")
    string(JSON n LENGTH "${text}")
    if(n GREATER 0)
      math(EXPR last "${n} - 1")
      foreach(i RANGE ${last})
        string(JSON entry GET "${text}" ${i})
        string(JSON dir GET "${entry}" directory)
        string(FIND "${dir}" "${skip_dir}" at)
        if(skip_dir STREQUAL "" OR NOT at EQUAL 0)
          string(APPEND result "${entry},\n")
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(merged "")
append_entries("${HOST}" "${FIRMWARE_DIR}" merged)
append_entries("${FIRMWARE}" "" merged)
string(REGEX REPLACE ",\n$" "\n" merged "${merged}")
file(WRITE "${HOST}.new" "[\n${merged}]\n")
file(RENAME "${HOST}.new" "${HOST}")
