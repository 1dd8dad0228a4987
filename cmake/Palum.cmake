# Helpers shared by every folder's CMakeLists.txt.

set(PALUM_WARNINGS -Wall -Wextra -Werror)

# palum_library(NAME DIR dir [DEPS targets...])
# A static library of every .cpp in DIR (not recursive). With no .cpp yet it is an interface
# library, so folders can depend on each other before their code exists.
function(palum_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${PALUM_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# palum_test(NAME DIR dir [TSAN] [DEPS targets...] [TIMEOUT seconds])
# One GoogleTest executable of every .cpp in DIR, run by CTest as one test, in the C locale (the
# system's own Korean texts on screen) whatever the caller's language. TSAN marks it for the
# ThreadSanitizer pass of scripts/test.
function(palum_test name)
  cmake_parse_arguments(A "TSAN" "DIR;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PALUM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${A_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set(labels unit)
  if(A_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY PALUM_TSAN_TESTS ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "PALUM_SOURCE_DIR=${PROJECT_SOURCE_DIR};PALUM_BINARY_DIR=${PROJECT_BINARY_DIR};LC_ALL=C.UTF-8;LANGUAGE=")
endfunction()

# The target "tsan_tests" builds only the executables that the ThreadSanitizer pass runs.
function(palum_finish_tsan_target)
  get_property(tests GLOBAL PROPERTY PALUM_TSAN_TESTS)
  add_custom_target(tsan_tests)
  if(tests)
    add_dependencies(tsan_tests ${tests})
  endif()
endfunction()
