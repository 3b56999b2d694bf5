# The kits' calls under the platform's own names and conventions, for
# images built for the platform.
list(APPEND LIBBE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/AppEntries.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/InterfaceEntries.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StorageEntries.cpp")
