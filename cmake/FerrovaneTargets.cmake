# Helpers shared by the test folders' CMakeLists.txt (BUILD_TESTING only:
# a build of the programs alone needs no GTest).
if(BUILD_TESTING)
  include(GoogleTest)
  find_package(GTest REQUIRED)
endif()

# ferrovane_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest program; ctest runs each of its cases as a process of its own,
# so process-wide state (the event hub, glog, the program folder) never leaks
# from one case into the next.
function(ferrovane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Cases are read from the sources at configure time, so a list of labels
  # can be set on them directly.
  gtest_add_tests(TARGET ${name} SOURCES ${ARG_SOURCES} TEST_LIST cases)
  set_tests_properties(${cases} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
