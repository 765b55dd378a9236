# The fuzz targets and the sources of their bodies, shared by the fuzz build
# and the regression unit test.
set(PELLOR_FUZZ_TARGETS
  fuzz_ics_document fuzz_ics_values fuzz_instance_request fuzz_recurrence_json
  fuzz_config_toml fuzz_hyprctl fuzz_events_switch)
file(GLOB PELLOR_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
# Pure placement arithmetic; the rest of the popup's GTK code stays out.
list(APPEND PELLOR_FUZZ_TARGET_SOURCES ${PROJECT_SOURCE_DIR}/src/ui/gtk/placement.cpp)
