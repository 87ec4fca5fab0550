cmake_minimum_required(VERSION 3.25)

# include_arrows: a layer can include only its own headers and those of the
# layers its library links (src/CMakeLists.txt: per-layer include roots
# handed on along target_link_libraries). Compiles one line,
# #include "HEADER", with the include directories CMake gives the layer's own
# sources, and expects it to build or to fail as the arrows say.
#
#   cmake -DCXX=<compiler> -DCASES=<layer>|<header>|<yes or no>,... -DINCLUDES_<layer>=<dir>|<dir>... -DWORK=<dir>
#         -P include_arrows_test.cmake

file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "," ";" cases "${CASES}")
set(failures "")
set(count 0)
set(kinds "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 layer)
  list(GET parts 1 header)
  list(GET parts 2 allowed)
  string(REPLACE "|" ";" dirs "${INCLUDES_${layer}}")
  if(NOT dirs)
    message(FATAL_ERROR "no include directories for ${layer}")
  endif()
  set(flags "")
  foreach(dir IN LISTS dirs)
    list(APPEND flags "-I${dir}")
  endforeach()
  math(EXPR count "${count} + 1")
  list(APPEND kinds ${allowed})
  set(probe "${WORK}/probe${count}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only ${flags} "${probe}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(allowed STREQUAL "yes" AND NOT result EQUAL 0)
    string(APPEND failures "  ${layer} cannot include ${header}:\n${output}\n")
  elseif(allowed STREQUAL "no")
    if(result EQUAL 0)
      string(APPEND failures "  ${layer} can include ${header}, against the arrows\n")
    elseif(NOT output MATCHES "No such file")
      string(APPEND failures "  ${layer} including ${header} failed for another reason:\n${output}\n")
    endif()
  endif()
endforeach()
# Not vacuous: includes that must build and includes that must fail.
if(NOT "yes" IN_LIST kinds OR NOT "no" IN_LIST kinds)
  message(FATAL_ERROR "the cases name no include that builds or none that fails: ${CASES}")
endif()
if(failures)
  message(FATAL_ERROR "include arrows:\n${failures}")
endif()
message(STATUS "${count} includes built or failed as the arrows say")
