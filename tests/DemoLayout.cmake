# Lays out a demo in FOLDER with the demo tool, as scripts/run.sh does: the tool must succeed and
# keep its own log beside the demo (the built programs' folder is checked by NothingLeft.cmake).
#   cmake -DTOOL=<build>/bin/demo_layout -DFOLDER=<scratch folder> -P DemoLayout.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/registry" "${FOLDER}/archives")
set(ENV{QUOR_REGISTRY_ROOT} "${FOLDER}/registry")
execute_process(COMMAND "${TOOL}" "${FOLDER}/client" "${FOLDER}/archives" "12:00:00" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo_layout ended with ${rc}")
endif()
if(NOT EXISTS "${FOLDER}/client/data/db_quor.qdb")
  message(FATAL_ERROR "demo_layout laid out no working database in ${FOLDER}/client")
endif()
file(GLOB logs "${FOLDER}/logs/*.log")
if(NOT logs)
  message(FATAL_ERROR "demo_layout kept no log in ${FOLDER}/logs")
endif()
file(REMOVE_RECURSE "${FOLDER}")
