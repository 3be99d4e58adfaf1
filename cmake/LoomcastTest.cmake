# Every test runs through this: a fresh, empty HOME and XDG folders (data, configuration, cache,
# state, runtime) removed afterwards, so tests never touch the files of whoever runs them.
# Use it before the command of every add_test: add_test(NAME x COMMAND ${LOOMCAST_TEST_COMMAND} prog …).
set(LOOMCAST_TEST_COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../tests/support/private-home.sh)

# loomcast_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s] [COST s]
#                   [ENV K=V ...] [WRAP command ...])
# Builds one QtTest executable and registers it with ctest: offscreen platform, C.UTF-8,
# a private home (LOOMCAST_TEST_COMMAND), a timeout and labels. WRAP runs the test through a
# further command (inside the private home), e.g. tests/support/account-home-overlay.sh. COST: see
# loomcast_test_cost.
function(loomcast_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENV;WRAP" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  add_test(NAME ${T_NAME} COMMAND ${LOOMCAST_TEST_COMMAND} ${T_WRAP} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8;QT_LOGGING_RULES=*.debug=false;${T_ENV}")
  if(T_COST)
    loomcast_test_cost(${T_NAME} ${T_COST})
  endif()
endfunction()

# loomcast_test_cost(TEST SECONDS): TEST takes about SECONDS (measured on an idle machine), far more
# than most. ctest starts the tests of the highest COST first; a fresh build folder has no record of
# earlier runs, so without it every test would cost the same and start in the order of its number,
# and the longest ones, added last, would run on alone at the end of the pass while the other
# processors idle.
function(loomcast_test_cost test seconds)
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endfunction()

# loomcast_changes_system_folders(TEST LOCK): TEST changes a folder of the system (/etc ...) that
# the resource lock LOCK stands for, so ctest never runs two tests holding LOCK at once. A test that
# reads such folders as a whole takes every one of these locks (loomcast_system_folder_locks).
function(loomcast_changes_system_folders test lock)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK ${lock})
  set_property(GLOBAL APPEND PROPERTY LOOMCAST_SYSTEM_FOLDER_LOCKS ${lock})
endfunction()

# loomcast_system_folder_locks(OUT): every lock named so far (the test folders that change system
# folders are added before tests/install).
function(loomcast_system_folder_locks out)
  get_property(locks GLOBAL PROPERTY LOOMCAST_SYSTEM_FOLDER_LOCKS)
  list(REMOVE_DUPLICATES locks)
  set(${out} ${locks} PARENT_SCOPE)
endfunction()
