# Fuzz targets: each fuzz/NAME.cpp is one libFuzzer entry point. In the test build it is linked
# with a replay main and run over its seed corpus fuzz/corpus/NAME/ under the sanitizers; with
# FWSETUP_FUZZ it is built with clang's libFuzzer for `make fuzz`. fuzz/support holds what the
# targets share: the machine they run inputs in and the seeds made with the builders.
file(GLOB FWSETUP_FUZZ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/support/*.cpp)
list(REMOVE_ITEM FWSETUP_FUZZ_SUPPORT_SOURCES ${CMAKE_SOURCE_DIR}/fuzz/support/MakeFuzzSeeds.cpp)
add_library(fwsetup_fuzz_support STATIC ${FWSETUP_FUZZ_SUPPORT_SOURCES})
target_link_libraries(fwsetup_fuzz_support PUBLIC fwsetup_hosted)

file(GLOB FWSETUP_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(source ${FWSETUP_FUZZ_TARGETS})
  get_filename_component(name ${source} NAME_WE)
  if(FWSETUP_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay/ReplayMain.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    # The firmware update's platform decoders carry the label of its tests.
    if(name STREQUAL "EfiDecompress" OR name STREQUAL "GuidedSection")
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS update-platform)
    endif()
    # The firmware update's own parsers carry the label of its tests.
    if(name STREQUAL "ImageSearch")
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS update)
    endif()
  endif()
  target_link_libraries(fuzz_${name} PRIVATE fwsetup_fuzz_support fwsetup_hosted)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()

add_executable(fwsetup-fuzzseeds ${CMAKE_SOURCE_DIR}/fuzz/support/MakeFuzzSeeds.cpp)
target_link_libraries(fwsetup-fuzzseeds PRIVATE fwsetup_fuzz_support fwsetup_hosted)
set_target_properties(fwsetup-fuzzseeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

# The update's network parsers carry the label of its tests; the decoder's target takes zlib as its
# oracle.
foreach(name DnsReply HttpResponseHead ZipHeader InflateRaw UpdateIndex)
  if(TEST fuzz_replay.${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS update-net)
  endif()
endforeach()
find_package(ZLIB REQUIRED)
target_link_libraries(fuzz_InflateRaw PRIVATE ZLIB::ZLIB)
# The graphical setup's parsers of outside input carry the label of its tests.
if(TEST fuzz_replay.StoredEventLog)
  set_tests_properties(fuzz_replay.StoredEventLog PROPERTIES LABELS setupapp)
endif()
