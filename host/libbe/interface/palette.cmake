# The palette's inverse table: made by make_palette_table (never part of a
# normal build; `cmake --build build --target palette_table` remakes it in
# the source tree, `--target palette_table_check` searches again and
# compares) and embedded in libbe from host/palette/palette-runs.bin.
set(MOSSVANE_PALETTE_DIR "${CMAKE_SOURCE_DIR}/host/palette")
set(MOSSVANE_PALETTE_RUNS "${MOSSVANE_PALETTE_DIR}/palette-runs.bin")
list(APPEND LIBBE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/PaletteTable.S")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/PaletteTable.S"
  PROPERTIES
  COMPILE_DEFINITIONS "MOSSVANE_PALETTE_RUNS=\"${MOSSVANE_PALETTE_RUNS}\""
  OBJECT_DEPENDS "${MOSSVANE_PALETTE_RUNS}")

find_package(Threads REQUIRED)
add_executable(make_palette_table EXCLUDE_FROM_ALL
  "${MOSSVANE_PALETTE_DIR}/MakePaletteTable.cpp")
mossvane_host_target(make_palette_table)
target_include_directories(make_palette_table PRIVATE "${MOSSVANE_PALETTE_DIR}")
target_link_libraries(make_palette_table PRIVATE Threads::Threads)
add_custom_target(palette_table
  COMMAND $<TARGET_FILE:make_palette_table> "${MOSSVANE_PALETTE_RUNS}"
  DEPENDS make_palette_table VERBATIM)
add_custom_target(palette_table_check
  COMMAND $<TARGET_FILE:make_palette_table> --check "${MOSSVANE_PALETTE_RUNS}"
  DEPENDS make_palette_table VERBATIM)
