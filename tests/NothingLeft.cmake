# Fails when FOLDER, the folder of the built programs, holds what a program writes into its program
# folder: a test that took it for one (or started a program from it) left that behind.
#   cmake -DFOLDER=<build>/bin -P NothingLeft.cmake
set(left)
foreach(name logs data archs.ini archivator.lock)
  if(EXISTS "${FOLDER}/${name}")
    list(APPEND left "${name}")
  endif()
endforeach()
if(left)
  list(JOIN left ", " names)
  message(FATAL_ERROR "Tests left ${names} in ${FOLDER}: each test must use a program folder of its own "
                      "(remove them before the next run).")
endif()
