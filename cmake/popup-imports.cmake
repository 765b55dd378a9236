# Writes the linker options that make the executable export the core
# functions the popup module calls, and only those: the module is linked
# without its own copy of the core, so the popup maps that code once.
#
#   cmake -DNM=nm -DMODULE=pellor-popup.so -DCORE=libpellor_core.a -DOUTPUT=popup-imports.rsp -P popup-imports.cmake
#
# The output is a response file for ld: each symbol is both pulled out of
# the core archive (--undefined) and put in the dynamic symbol table.
cmake_minimum_required(VERSION 3.25)
foreach(var NM MODULE CORE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "popup-imports.cmake: ${var} is not set")
  endif()
endforeach()

function(symbols_of out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME" or, for an undefined symbol, "TYPE NAME".
    if(line MATCHES "^[0-9a-f]* *[A-Za-z] ([^ @]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Versioned names (name@LIB) come from system libraries, never from the core.
symbols_of(imports -D --undefined-only ${MODULE})
symbols_of(core --defined-only --extern-only ${CORE})

set(options "")
set(missing "")
foreach(name IN LISTS imports)
  if(name IN_LIST core)
    string(APPEND options "--undefined=${name}\n--export-dynamic-symbol=${name}\n")
  elseif(name MATCHES "^_ZNK?6pellor")
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "The popup module calls code of ours that the core does not define: ${missing}")
endif()

# Rewritten only when it changes, so the executable is not relinked for nothing.
file(WRITE "${OUTPUT}.tmp" "${options}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
