# GoogleTest programs: one per folder of tests/ (support, rules and fixtures excepted); every case
# runs in its own process, and every program also runs once whole in a shuffled order
# ("shuffled.test_NAME"), so that a case that leaves state behind for the next one fails there.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB FWSETUP_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(fwsetup_test_support STATIC ${FWSETUP_TEST_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/Empty.cpp)
target_link_libraries(fwsetup_test_support PUBLIC fwsetup_sim fwsetup_hosted GTest::gtest GTest::gmock)
# The graphical session host derives from the runtime's classes, which carry no type information.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/GraphicalSessionHost.cpp
                            ${CMAKE_SOURCE_DIR}/tests/support/WidgetHarness.cpp PROPERTIES COMPILE_OPTIONS -fno-rtti)
target_compile_definitions(fwsetup_test_support PUBLIC FWSETUP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           FWSETUP_BINARY_DIR="${CMAKE_BINARY_DIR}"
                           FWSETUP_DRIVER_ARCHIVE="$<TARGET_FILE:fwsetup_driver>")

file(GLOB FWSETUP_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${FWSETUP_TEST_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "support" OR name STREQUAL "rules" OR name STREQUAL "fixtures")
    continue()
  endif()
  if(name STREQUAL "firmware" AND NOT FWSETUP_FIRMWARE)
    continue()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE fwsetup_test_support GTest::gtest_main)
  # The namespace tests (label netns) wait for real peers: each has a short wall-clock bound of
  # its own, well inside CI's time.
  set(case_timeout 120)
  if(name STREQUAL "netns")
    set(case_timeout 60)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES LABELS ${name} TIMEOUT ${case_timeout})
  # The window's X server cases run on their own only: after SDL has loaded and unloaded its X
  # libraries in a process, the leak checker's tracer faults at the exit of a long shuffled run.
  set(shuffle_filter "")
  if(name STREQUAL "sim")
    set(shuffle_filter "--gtest_filter=-WindowOnXServer.*")
  endif()
  add_test(NAME shuffled.test_${name} COMMAND test_${name} --gtest_shuffle --gtest_random_seed=1 ${shuffle_filter}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # The whole programs are the longest tests: started first on a clean checkout (no timings yet),
  # with room for a loaded machine.
  set_tests_properties(shuffled.test_${name} PROPERTIES LABELS "${name};shuffled" TIMEOUT 1500 COST 10000)
endforeach()

if(TARGET test_tools)
  add_dependencies(test_tools fwsetup_driver_strings)
endif()
# The update platform's scenarios run the simulator on images the capsule tool makes.
if(TARGET test_update-platform)
  add_dependencies(test_update-platform fwsetup-sim fwsetup-capsule)
endif()
# The internet update's namespace scenarios run the simulator on the test network.
if(TARGET test_netns)
  add_dependencies(test_netns fwsetup-sim)
endif()
# The runtime's, the widgets' and the graphical setup's tests derive from the driver's classes, which carry no type
# information.
foreach(target test_gui test_widgets test_setupapp)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -fno-rtti)
  endif()
endforeach()
# The window's tests talk to the X server (Xvfb) the window is on.
if(TARGET test_sim)
  find_package(X11 REQUIRED)
  target_link_libraries(test_sim PRIVATE X11::X11)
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
            ${CMAKE_SOURCE_DIR}/tests/rules/UsesFileIo.cpp ${CMAKE_SOURCE_DIR}/tests/rules/StaticDestructor.cpp
            ${CMAKE_SOURCE_DIR}/tests/rules/DynamicInitialiser.cpp ${CMAKE_SOURCE_DIR}/tests/rules/HostCall.cpp)
target_compile_options(fwsetup_rules_fixtures PRIVATE ${FWSETUP_DRIVER_FLAGS})
add_test(NAME driver_rules.offenders_rejected
         COMMAND ${FWSETUP_RULES_CHECK} --expect-each-rejected $<TARGET_OBJECTS:fwsetup_rules_fixtures>
         COMMAND_EXPAND_LISTS)

# The table `make bench` ends with, over a fixture of the benchmarks' JSON output.
add_test(NAME tools.bench_table COMMAND ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/tests/tools/BenchTableTest.py)
set_tests_properties(tools.bench_table PROPERTIES LABELS tools)

# ---- the firmware image ----------------------------------------------------------------------------
if(FWSETUP_FIRMWARE)
  target_compile_definitions(test_firmware PRIVATE FWSETUP_FIRMWARE_DIR="${FWSETUP_FIRMWARE_DIR}")
  add_dependencies(test_firmware fwsetup_firmware)

  # The firmware C library from its own sources for this machine, every routine renamed with a
  # fwlibc_ prefix, so that its tests run beside the host's C library.
  set(FWSETUP_LIBC_NAMES memcpy memmove memset memcmp memchr strlen strnlen strcmp strncmp strstr qsort)
  set(redefine)
  foreach(name ${FWSETUP_LIBC_NAMES})
    list(APPEND redefine --redefine-sym ${name}=fwlibc_${name})
  endforeach()
  file(GLOB FWSETUP_LIBC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/libc/*.cpp)
  set(FWSETUP_LIBC_HOST_OBJECTS)
  foreach(source ${FWSETUP_LIBC_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    set(object ${FWSETUP_FIRMWARE_DIR}/host/${name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${FWSETUP_FIRMWARE_CXX} --target=x86_64-linux-gnu -std=c++20 -O2 -fPIE -ffreestanding
              -nostdinc++ -nostdlibinc -isystem ${CMAKE_SOURCE_DIR}/firmware/include -I${CMAKE_SOURCE_DIR}/include
              -c ${source} -o ${object}.raw
      COMMAND objcopy ${redefine} ${object}.raw ${object}
      DEPENDS ${source}
      COMMENT "Firmware C library for the host: ${name}"
      VERBATIM)
    list(APPEND FWSETUP_LIBC_HOST_OBJECTS ${object})
  endforeach()
  file(MAKE_DIRECTORY ${FWSETUP_FIRMWARE_DIR}/host)
  target_sources(test_firmware PRIVATE ${FWSETUP_LIBC_HOST_OBJECTS})
  set_source_files_properties(${FWSETUP_LIBC_HOST_OBJECTS} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

  # The same rules over the firmware objects, with the COFF allow-list.
  set(FWSETUP_FIRMWARE_RULES_CHECK ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-driver-symbols
      --allow ${CMAKE_SOURCE_DIR}/scripts/driver-symbols-coff.allow)
  add_test(NAME driver_rules.firmware_passes COMMAND ${FWSETUP_FIRMWARE_RULES_CHECK} ${FWSETUP_FIRMWARE_DRIVER_OBJECTS})
  fwsetup_firmware_objects(FWSETUP_FIRMWARE_RULES_FIXTURES FWSETUP_NO_FLAGS
                           ${CMAKE_SOURCE_DIR}/tests/rules/DynamicInitialiser.cpp
                           ${CMAKE_SOURCE_DIR}/tests/rules/HostCall.cpp
                           ${CMAKE_SOURCE_DIR}/tests/rules/StaticDestructor.cpp)
  add_custom_target(fwsetup_firmware_rules_fixtures ALL DEPENDS ${FWSETUP_FIRMWARE_RULES_FIXTURES})
  add_test(NAME driver_rules.firmware_offenders_rejected
           COMMAND ${FWSETUP_FIRMWARE_RULES_CHECK} --expect-each-rejected ${FWSETUP_FIRMWARE_RULES_FIXTURES})

  # A library from Debian's source package, built for the firmware target, needs nothing beyond
  # the firmware C library.
  add_test(NAME driver_rules.firmware_source_package_lzma
           COMMAND ${FWSETUP_FIRMWARE_RULES_CHECK} ${FWSETUP_FIRMWARE_LZMA_OBJECTS})
  add_test(NAME driver_rules.firmware_source_package_freetype
           COMMAND ${FWSETUP_FIRMWARE_RULES_CHECK} ${FWSETUP_FIRMWARE_FREETYPE_OBJECTS})
  add_test(NAME driver_rules.firmware_source_package_png
           COMMAND ${FWSETUP_FIRMWARE_RULES_CHECK} ${FWSETUP_FIRMWARE_PNG_OBJECTS})

  # The driver in real firmware: OVMF under QEMU (TCG) starts it from a firmware volume. The
  # script stops a machine that runs past its limit; ctest's own timeout lies well above that.
  set(FWSETUP_OVMF_CODE /usr/share/OVMF/OVMF_CODE.fd CACHE FILEPATH "OVMF code image (read-only pflash)")
  set(FWSETUP_OVMF_VARS /usr/share/OVMF/OVMF_VARS.fd CACHE FILEPATH "OVMF variable store template")
  find_program(FWSETUP_QEMU NAMES qemu-system-x86_64 REQUIRED)
  set(FWSETUP_OVMF_LIMIT 240)
  add_test(NAME firmware.ovmf_smoke
           COMMAND ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/tests/firmware/OvmfSmoke.py
                   --qemu ${FWSETUP_QEMU} --code ${FWSETUP_OVMF_CODE} --vars ${FWSETUP_OVMF_VARS}
                   --loader ${FWSETUP_FIRMWARE_LOADER} --board-volume ${FWSETUP_FIRMWARE_BOARD_FV}
                   --probe-volume ${FWSETUP_FIRMWARE_PROBE_FV} --strings ${FWSETUP_DRIVER_STRINGS}
                   --catalogue ${CMAKE_SOURCE_DIR}/engine/hii/strings/DriverStrings.tsv
                   --setup-data ${FWSETUP_SETUP_DATA} --log ${FWSETUP_FIRMWARE_DIR}/ovmf-serial.log
                   --compressed ${FWSETUP_FIRMWARE_EFI_COMPRESSED} --plain ${FWSETUP_FIRMWARE_EFI_PLAIN}
                   --limit ${FWSETUP_OVMF_LIMIT})
  # The slowest test starts first (COST), so that it runs beside the others.
  set_tests_properties(firmware.ovmf_smoke PROPERTIES TIMEOUT 900 LABELS firmware COST 10000)

  # The boot manager in OVMF boots Debian's Linux kernel (scripts/fetch-linux-kernel caches it
  # outside the clone; FWSETUP_LINUX_KERNEL names another). Skipped, saying why, without a kernel.
  set(FWSETUP_LINUX_KERNEL "" CACHE FILEPATH "EFI stub kernel the firmware boot test boots (empty: the cached one)")
  set(FWSETUP_LINUX_BOOT_ARGS)
  if(FWSETUP_LINUX_KERNEL)
    set(FWSETUP_LINUX_BOOT_ARGS --kernel ${FWSETUP_LINUX_KERNEL})
  endif()
  add_test(NAME firmware.ovmf_linux_boot
           COMMAND ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/tests/firmware/OvmfLinuxBoot.py
                   --qemu ${FWSETUP_QEMU} --code ${FWSETUP_OVMF_CODE} --vars ${FWSETUP_OVMF_VARS}
                   --loader ${FWSETUP_FIRMWARE_LOADER} --board-volume ${FWSETUP_FIRMWARE_BOARD_FV}
                   --kernel-script ${CMAKE_SOURCE_DIR}/scripts/fetch-linux-kernel
                   --work ${FWSETUP_FIRMWARE_DIR}/linux-boot --limit ${FWSETUP_OVMF_LIMIT} ${FWSETUP_LINUX_BOOT_ARGS})
  set_tests_properties(firmware.ovmf_linux_boot PROPERTIES TIMEOUT 900 LABELS firmware COST 9000 SKIP_RETURN_CODE 77)
endif()

# Every source of the project is in the house style (.clang-format, Debian's clang-format).
add_test(NAME style.clang_format COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-format)
set_tests_properties(style.clang_format PROPERTIES LABELS style)

# The driver's folders include only their own floor and those below (scripts/check-layers); the
# fixture tree under tests/rules/layers proves the check rejects exactly its marked includes.
add_test(NAME layers.driver_passes COMMAND ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-layers)
add_test(NAME layers.offender_rejected COMMAND ${FWSETUP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-layers
                                               --root ${CMAKE_SOURCE_DIR}/tests/rules/layers --expect-offences 7)
set_tests_properties(layers.driver_passes layers.offender_rejected PROPERTIES LABELS style)

# The update's network tests take zlib as the oracle of the raw-deflate decoder and as the maker of
# their archives.
find_package(ZLIB REQUIRED)
foreach(target test_update-net test_netns)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
  endif()
endforeach()

# The platform's own short-data CRC-32 is checked against zlib's.
if(TARGET test_platform)
  target_link_libraries(test_platform PRIVATE ZLIB::ZLIB)
endif()
