# Run by cmake --install before anything is laid out: notes which of the
# installation's folders (MOSSVANE_INSTALL_FOLDERS, relative to the prefix)
# and which of the prefix's own folders do not exist yet, one path a line in
# MOSSVANE_FOLDER_RECORD. The target uninstall removes these folders, when
# they are empty, and no other: a folder that was there before stays.
#
# Installing again into the same place keeps what the first install noted,
# as long as those folders are still there: they were made by it.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(root "${root}" ABSOLUTE)

set(made)
if(EXISTS "${MOSSVANE_FOLDER_RECORD}")
  file(STRINGS "${MOSSVANE_FOLDER_RECORD}" recorded)
  list(POP_FRONT recorded recordedRoot)
  if(recordedRoot STREQUAL "root ${root}")
    foreach(folder IN LISTS recorded)
      if(IS_DIRECTORY "${folder}")
        list(APPEND made "${folder}")
      endif()
    endforeach()
  endif()
endif()

foreach(folder IN LISTS MOSSVANE_INSTALL_FOLDERS)
  set(path "${root}/${folder}")
  # Up to the first folder that exists: install makes every one on the way.
  while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND made "${path}")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)

set(text "root ${root}\n")
foreach(folder IN LISTS made)
  string(APPEND text "${folder}\n")
endforeach()
file(WRITE "${MOSSVANE_FOLDER_RECORD}" "${text}")
