# talvern_fuzz_target(NAME SOURCES src... LIBS lib... CORPUS dir)
#
# Every fuzz target is built twice from the same sources:
# - NAME_replay, in every tree: a plain program that runs the target over its
#   seed corpus (CORPUS) and its saved crashes (CORPUS/../crashes-NAME), as
#   the ctest NAME_replay;
# - NAME, in a clang tree configured with -DTALVERN_FUZZ=ON: the libFuzzer
#   program that tools/fuzz/run.sh runs for a bounded time.
# The list of targets for run.sh is written to fuzz_targets.txt in the build
# tree, one "NAME BINARY CORPUS MAX_LEN" line each.
option(TALVERN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set_property(GLOBAL PROPERTY TALVERN_FUZZ_TARGETS "")

function(talvern_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  get_filename_component(crashes ${F_CORPUS}/../crashes-${name} ABSOLUTE)
  add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tools/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS} ${crashes})
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay)
  if(TALVERN_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY TALVERN_FUZZ_TARGETS "${name} $<TARGET_FILE:${name}> ${F_CORPUS} ${F_MAX_LEN}")
  endif()
endfunction()

# Called once every folder is read.
function(talvern_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY TALVERN_FUZZ_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}\n")
endfunction()
