# Helpers shared by the folders: one static library per src/ folder, one test executable per file.

# doruvura_layer(<target> DEPS <libs...>): a static library of every source in the calling folder
# (files named in EXCLUDE left out).
function(doruvura_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _all ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  set(_code ${_all})
  list(FILTER _code INCLUDE REGEX "\\.cpp$")
  if(NOT _code)
    # A layer that has no code yet still carries its dependencies for the layers above it.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${_all})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# doruvura_test(<name> SOURCES <files...> LIBS <libs...> [ARGS <arguments...>] [GSTREAMER]): a QtTest
# executable run by ctest (with the arguments) under the offscreen platform, with its own machine
# store, config and runtime folders so that tests never touch the real machine's files and can run
# in parallel.
function(doruvura_test name)
  cmake_parse_arguments(ARG "GSTREAMER" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set(_home ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${_home}/config ${_home}/runtime)
  file(CHMOD ${_home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${_home}/config;XDG_RUNTIME_DIR=${_home}/runtime;DORUVURA_MACHINE_STORE=${_home}/machine.ini;DORUVURA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;DORUVURA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # A test that loads GStreamer (GSTREAMER) records whole allocation stacks, which GLib's own
  # block needs to be told apart (tests/sanitizers/lsan.supp); slower, so only there.
  set(_lsan_unwind "")
  if(ARG_GSTREAMER)
    set(_lsan_unwind " fast_unwind_on_malloc=0")
  endif()
  # Sanitizer builds: any report fails the test. The suppressions cover third-party code only.
  if("thread" IN_LIST DORUVURA_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
  elseif("address" IN_LIST DORUVURA_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1 detect_stack_use_after_return=1 check_initialization_order=1 strict_init_order=1"
      "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp print_suppressions=0${_lsan_unwind}")
  endif()
endfunction()
