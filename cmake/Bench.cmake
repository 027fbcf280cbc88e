# Google Benchmark programs, one per bench/NAME.cpp; `make bench` runs them in a release build.
find_package(benchmark REQUIRED)
file(GLOB FWSETUP_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
set(FWSETUP_BENCH_TARGETS)
foreach(source ${FWSETUP_BENCH_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE fwsetup_hosted benchmark::benchmark_main)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  list(APPEND FWSETUP_BENCH_TARGETS bench_${name})
endforeach()

# Cairo is a peer of the graphics kit in its benchmark only: no part of the driver links it.
if(TARGET bench_Graphics)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FWSETUP_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft)
  target_link_libraries(bench_Graphics PRIVATE PkgConfig::FWSETUP_CAIRO)
endif()
