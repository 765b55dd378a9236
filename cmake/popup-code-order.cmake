# Links the executable's functions that the popup runs (cmake/popup-code.order,
# written by bench/popup_code_order.sh) side by side, ahead of the rest of its
# code. The kernel maps a file's pages around each one a process touches, so
# with those functions spread over the whole executable the popup kept most
# of it resident; together they fill a few pages.
#
# Only where each function has a section of its own and the linker takes a
# script that adds to its default one (GNU ld, lld); elsewhere the layout is
# the linker's own, which changes nothing but memory.
include(CheckLinkerFlag)

function(pellor_order_popup_code target)
  set(order_file ${PROJECT_SOURCE_DIR}/cmake/popup-code.order)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT EXISTS ${order_file})
    return()
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${order_file})
  file(STRINGS ${order_file} names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
  set(script "SECTIONS\n{\n  .text.popup :\n  {\n")
  foreach(name IN LISTS names)
    string(APPEND script "    *(.text.${name} .text.startup.${name})\n")
  endforeach()
  string(APPEND script "  }\n}\nINSERT BEFORE .text;\n")
  set(script_file ${CMAKE_BINARY_DIR}/popup-code-order.ld)
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${script}" @ONLY)
  check_linker_flag(CXX "LINKER:-T,${script_file}" PELLOR_LINKER_ADDS_SCRIPT)
  if(PELLOR_LINKER_ADDS_SCRIPT)
    target_link_options(${target} PRIVATE "LINKER:-T,${script_file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script_file})
  endif()
endfunction()
