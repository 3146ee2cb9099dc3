# libFuzzer targets: configure a clang build with -DFERROVANE_FUZZ=ON
# (CC=clang CXX=clang++); every target and library is then built with
# ASan + UBSan and coverage for the fuzzer.
#
# ferrovane_fuzz_target(<name> SOURCES ... [LIBS ...] CORPUS <folder>)
#   FERROVANE_FUZZ=ON : <name>, a libFuzzer program (run it on a copy of CORPUS).
#   always            : <name>_replay, the same entry point driven by a plain main
#                       over every file of CORPUS, and the ctest test <name>_corpus.
option(FERROVANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(FERROVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FERROVANE_FUZZ needs clang: CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(FERROVANE_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/FuzzReplayMain.cpp)

function(ferrovane_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(FERROVANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  add_executable(${name}_replay ${ARG_SOURCES} ${FERROVANE_FUZZ_REPLAY_MAIN})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()
