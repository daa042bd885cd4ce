# After the link: writes the symbol map, checks the file against the load
# image it should hold, and prints the size line and the largest stack frames.
# Inputs: ELF, EXE, MAP, NM, CXXFILT, STACK_USAGE_DIR.

function(fail message)
  file(REMOVE ${EXE} ${MAP})
  message(FATAL_ERROR "FLASHLDR.EXE: ${message}")
endfunction()

function(hex_of value out)
  math(EXPR text "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${text}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 4)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} ${digits} PARENT_SCOPE)
endfunction()

# nm -n: "vvvvvvvv T name", sorted by address; c++filt -p drops parameter lists.
execute_process(
  COMMAND ${NM} -n ${ELF}
  COMMAND ${CXXFILT} -p
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("nm failed on ${ELF}")
endif()

set(image_end "")
set(state_offset "")
set(map "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # Absolute symbols (A) are the linker script's constants, not places.
  if(NOT line MATCHES "^([0-9a-f]+) [TtRrDdBb] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  math(EXPR offset "0x${CMAKE_MATCH_1}")
  # The MZ header's VMA lies beyond the segment; it is not part of the module.
  if(offset GREATER 65536)
    continue()
  endif()
  hex_of(${offset} digits)
  string(APPEND map "${digits} ${name}\n")
  if(name STREQUAL "__load_image_end")
    set(image_end ${offset})
  elseif(name STREQUAL "state")
    set(state_offset ${offset})
  endif()
endforeach()
if(image_end STREQUAL "" OR state_offset STREQUAL "")
  fail("__load_image_end or state missing from ${ELF}")
endif()
file(WRITE ${MAP} "${map}")

# The header says 32 bytes, the module ends at the end of ProgramState: a
# NOBITS section at the end would silently make the file shorter.
file(SIZE ${EXE} file_bytes)
math(EXPR expected "32 + ${image_end}")
if(NOT file_bytes EQUAL expected)
  fail("file has ${file_bytes} bytes, header and load image need ${expected}")
endif()

hex_of(${state_offset} state_hex)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
  "FLASHLDR.EXE: ${file_bytes} bytes (load image ${image_end} bytes, ProgramState at ${state_hex}h)")

# Per-function frames from -fstack-usage ("file:line:col:function<TAB>bytes<TAB>kind").
file(GLOB_RECURSE usage_files ${STACK_USAGE_DIR}/*.su)
set(frames "")
foreach(usage_file IN LISTS usage_files)
  file(STRINGS ${usage_file} usage_lines)
  foreach(line IN LISTS usage_lines)
    if(line MATCHES "^.*:[0-9]+:[0-9]+:([^\t]+)\t([0-9]+)\t(.*)$")
      string(LENGTH "${CMAKE_MATCH_2}" length)
      set(bytes "${CMAKE_MATCH_2}")
      while(length LESS 6)
        string(PREPEND bytes "0")
        math(EXPR length "${length} + 1")
      endwhile()
      list(APPEND frames "${bytes}|${CMAKE_MATCH_1} (${CMAKE_MATCH_3})")
    endif()
  endforeach()
endforeach()
list(SORT frames COMPARE STRING ORDER DESCENDING)
list(SUBLIST frames 0 5 largest)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "FLASHLDR.EXE: largest stack frames (stack 512 bytes):")
foreach(frame IN LISTS largest)
  string(REPLACE "|" ";" parts "${frame}")
  list(GET parts 0 bytes)
  list(GET parts 1 function)
  math(EXPR bytes "${bytes}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "  ${bytes} ${function}")
endforeach()
