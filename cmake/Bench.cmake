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
# Benchmarks of the graphical runtime derive from the driver's classes, which carry no type information.
if(TARGET bench_EventLoop)
  target_compile_options(bench_EventLoop PRIVATE -fno-rtti)
endif()

# The photographs of the image decoders' benchmark, made at build time (tools/benchimages).
if(TARGET bench_ImageDecoders)
  add_executable(fwsetup-benchimages ${CMAKE_SOURCE_DIR}/tools/benchimages/MakeBenchImages.cpp)
  target_link_libraries(fwsetup-benchimages PRIVATE fwsetup_tools)
  set(FWSETUP_BENCH_IMAGES ${CMAKE_BINARY_DIR}/bench-images)
  add_custom_command(
    OUTPUT ${FWSETUP_BENCH_IMAGES}/Photo1080p420.jpg ${FWSETUP_BENCH_IMAGES}/Photo1080p444.jpg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FWSETUP_BENCH_IMAGES}
    COMMAND fwsetup-benchimages ${FWSETUP_BENCH_IMAGES}
    DEPENDS fwsetup-benchimages
    COMMENT "The benchmarks' photographs"
    VERBATIM)
  add_custom_target(fwsetup_bench_images DEPENDS ${FWSETUP_BENCH_IMAGES}/Photo1080p420.jpg
                                                 ${FWSETUP_BENCH_IMAGES}/Photo1080p444.jpg)
  add_dependencies(bench_ImageDecoders fwsetup_bench_images)
  target_compile_definitions(bench_ImageDecoders PRIVATE FWSETUP_BENCH_IMAGES="${FWSETUP_BENCH_IMAGES}")
  # libjpeg-turbo's TurboJPEG API is the JPEG decoder's peer.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FWSETUP_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  target_link_libraries(bench_ImageDecoders PRIVATE PkgConfig::FWSETUP_TURBOJPEG)
endif()

# The update's raw-deflate decoder runs beside zlib's, its peer.
find_package(ZLIB REQUIRED)
foreach(target bench_InflateRaw bench_UpdateDownload)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
  endif()
endforeach()

# liblzma (xz-utils) is the peer of the driver's LZMA decoder in the firmware update's benchmark.
if(TARGET bench_FirmwareUpdate)
  find_package(LibLZMA REQUIRED)
  target_link_libraries(bench_FirmwareUpdate PRIVATE LibLZMA::LibLZMA)
endif()

# The advanced page's walks run over a board driver's form set: the tests' Config Access double.
if(TARGET bench_AdvancedPage)
  target_link_libraries(bench_AdvancedPage PRIVATE fwsetup_test_support)
endif()
