# GoogleTest programs: one per folder of tests/ (support, rules and fixtures excepted); every case
# runs in its own process, and every program also runs once whole in a shuffled order
# ("shuffled.test_NAME"), so that a case that leaves state behind for the next one fails there.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB FWSETUP_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(fwsetup_test_support STATIC ${FWSETUP_TEST_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/Empty.cpp)
target_link_libraries(fwsetup_test_support PUBLIC fwsetup_sim fwsetup_hosted GTest::gtest GTest::gmock)
target_compile_definitions(fwsetup_test_support PUBLIC FWSETUP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           FWSETUP_BINARY_DIR="${CMAKE_BINARY_DIR}"
                           FWSETUP_DRIVER_ARCHIVE="$<TARGET_FILE:fwsetup_driver>")

file(GLOB FWSETUP_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${FWSETUP_TEST_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "support" OR name STREQUAL "rules" OR name STREQUAL "fixtures")
    continue()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE fwsetup_test_support GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES LABELS ${name} TIMEOUT 120)
  add_test(NAME shuffled.test_${name} COMMAND test_${name} --gtest_shuffle --gtest_random_seed=1
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(shuffled.test_${name} PROPERTIES LABELS "${name};shuffled" TIMEOUT 600)
endforeach()

if(TARGET test_tools)
  add_dependencies(test_tools fwsetup_driver_strings)
endif()

# The driver's code rules: every undefined symbol of the driver's objects is on the allow-list.
# Helpers in Python run with the system interpreter and its Debian packages.
set(FWSETUP_PYTHON /usr/bin/python3)
set(FWSETUP_RULES_CHECK ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-driver-symbols
    --allow ${CMAKE_SOURCE_DIR}/scripts/driver-symbols.allow)
add_test(NAME driver_rules.driver_passes
         COMMAND ${FWSETUP_RULES_CHECK} $<TARGET_FILE:fwsetup_driver> $<TARGET_OBJECTS:fwsetup_entry>
         COMMAND_EXPAND_LISTS)
add_library(fwsetup_rules_fixtures OBJECT ${CMAKE_SOURCE_DIR}/tests/rules/UsesVector.cpp
            ${CMAKE_SOURCE_DIR}/tests/rules/UsesFileIo.cpp ${CMAKE_SOURCE_DIR}/tests/rules/StaticDestructor.cpp)
target_compile_options(fwsetup_rules_fixtures PRIVATE ${FWSETUP_DRIVER_FLAGS})
add_test(NAME driver_rules.offenders_rejected
         COMMAND ${FWSETUP_RULES_CHECK} --expect-each-rejected $<TARGET_OBJECTS:fwsetup_rules_fixtures>
         COMMAND_EXPAND_LISTS)
