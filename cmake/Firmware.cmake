# The driver as a firmware image. Its own set of commands beside the hosted build (whose flags it
# leaves alone): clang compiles for x86_64-unknown-windows and lld-link links PE32+ images with no
# default library, over the project's freestanding headers (firmware/include), C library
# (firmware/libc) and x86-64 HAL (firmware/hal).
#
#   fwsetup.efi          the boot-service driver: every source of the driver's folders, the C
#                        library, the HAL and the driver's strings as its "HII" resource
#   fwsetup-probe.efi    the same objects with the probe's entry (never shipped)
#   fwload.efi           the application that hands a firmware volume from the boot disk to the
#                        DXE services
#   DemoBoard.fv         the board's volume with fwsetup.efi in the driver's file
#   ProbeBoard.fv        the same with the probe in the driver's file
find_program(FWSETUP_FIRMWARE_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(FWSETUP_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(FWSETUP_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)

# The board's PCI Express configuration base, which the firmware HAL gives the driver. The default
# is the test machine's: QEMU's q35 under OVMF (its ACPI MCFG table says the same at run time).
set(FWSETUP_PCI_EXPRESS_BASE 0xB0000000 CACHE STRING "PCI Express configuration base of the firmware build's board")

set(FWSETUP_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
# FreeType's headers for the graphics kit, from Debian's source package (built at the bottom), with
# the firmware build's own options, module list and view of the C library (firmware/freetype).
set(FWSETUP_FREETYPE_DIR ${FWSETUP_FIRMWARE_DIR}/sources/freetype)
set(FWSETUP_FREETYPE_CONFIG
    -isystem ${FWSETUP_FREETYPE_DIR}/tree/include -I${CMAKE_SOURCE_DIR}/firmware/freetype
    "-DFT_CONFIG_OPTIONS_H=<FwFtOption.h>" "-DFT_CONFIG_STANDARD_LIBRARY_H=<FwFtStdlib.h>"
    "-DFT_CONFIG_MODULES_H=<FwFtModule.h>")
# libpng's headers for the kit's PNG decoder, from Debian's source package, with the firmware
# build's own option header (firmware/libpng/pnglibconf.h); zlib's for libpng itself. zlib is built
# without its file and allocation layer (Z_SOLO): libpng hands it the kit's allocator.
set(FWSETUP_LIBPNG_DIR ${FWSETUP_FIRMWARE_DIR}/sources/libpng1.6)
set(FWSETUP_ZLIB_DIR ${FWSETUP_FIRMWARE_DIR}/sources/zlib)
set(FWSETUP_LIBPNG_CONFIG -isystem ${FWSETUP_LIBPNG_DIR}/tree -I${CMAKE_SOURCE_DIR}/firmware/libpng)
# uthash is one header (Debian's uthash-dev): the firmware build sees it alone in a folder of its
# own, never the host's other headers.
set(FWSETUP_FIRMWARE_UTHASH_DIR ${CMAKE_BINARY_DIR}/firmware/uthash)
configure_file(/usr/include/uthash.h ${FWSETUP_FIRMWARE_UTHASH_DIR}/uthash.h COPYONLY)
# The LZMA decoder's headers (LzmaDec.h, Types.h) from Debian's source package of the decoder the
# firmware image links, seen as <lzma/...> as on the host.
set(FWSETUP_FIRMWARE_LZMA_INCLUDE_DIR ${FWSETUP_FIRMWARE_DIR}/sources/lzma/include)
file(MAKE_DIRECTORY ${FWSETUP_FIRMWARE_LZMA_INCLUDE_DIR})
file(CREATE_LINK ../tree/C ${FWSETUP_FIRMWARE_LZMA_INCLUDE_DIR}/lzma SYMBOLIC)
set(FWSETUP_FIRMWARE_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -Os
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    # Firmware runs interrupts on the caller's stack and has no guard pages to probe.
    -mno-red-zone -mno-stack-arg-probe
    -ffunction-sections -fdata-sections
    -nostdinc++ -nostdlibinc -isystem ${CMAKE_SOURCE_DIR}/firmware/include
    -isystem ${FWSETUP_FIRMWARE_UTHASH_DIR} -isystem ${FWSETUP_FIRMWARE_LZMA_INCLUDE_DIR}
    -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR} -I${FWSETUP_GENERATED_DIR} ${FWSETUP_FREETYPE_CONFIG}
    ${FWSETUP_LIBPNG_CONFIG}
    -Wall -Wextra -Wno-unused-parameter -Werror)
# C sources of the driver's folders get the same target and headers.
set(FWSETUP_FIRMWARE_C_FLAGS
    --target=x86_64-unknown-windows -x c -std=c17 -Os -mno-red-zone -mno-stack-arg-probe
    -ffunction-sections -fdata-sections -nostdlibinc -isystem ${CMAKE_SOURCE_DIR}/firmware/include
    -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR} -Wall -Wextra -Wno-unused-parameter -Werror)
# The C library and the HAL are built freestanding, so that no loop of theirs becomes a call of a
# routine they define; the driver is not, so that its fixed-size copies stay inline.
set(FWSETUP_FIRMWARE_LIBRARY_FLAGS -ffreestanding -DFWSETUP_PCI_EXPRESS_BASE=${FWSETUP_PCI_EXPRESS_BASE})

# fwsetup_firmware_objects(OUT FLAGS SOURCE...): one object per source, under firmware/obj/ by the
# source's path, with its header dependencies.
function(fwsetup_firmware_objects out flags)
  set(objects)
  foreach(source ${ARGN})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${FWSETUP_FIRMWARE_DIR}/obj/${relative}.obj)
    get_filename_component(objectDir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${objectDir})
    set(language ${FWSETUP_FIRMWARE_FLAGS})
    if(source MATCHES "\\.c$")
      set(language ${FWSETUP_FIRMWARE_C_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${FWSETUP_FIRMWARE_CXX} ${language} ${${flags}} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} ${FWSETUP_FREETYPE_DIR}/.unpacked ${FWSETUP_LIBPNG_DIR}/.unpacked
              ${FWSETUP_FIRMWARE_DIR}/sources/lzma/.unpacked
      DEPFILE ${object}.d
      COMMENT "Firmware object ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

set(FWSETUP_NO_FLAGS)
# Every source of the driver's folders, the module entry included.
fwsetup_firmware_objects(FWSETUP_FIRMWARE_DRIVER_OBJECTS FWSETUP_NO_FLAGS
                         ${FWSETUP_DRIVER_SOURCES} ${CMAKE_SOURCE_DIR}/driver/ModuleEntry.cpp)
file(GLOB FWSETUP_FIRMWARE_LIBRARY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/libc/*.cpp
     ${CMAKE_SOURCE_DIR}/firmware/hal/*.cpp)
fwsetup_firmware_objects(FWSETUP_FIRMWARE_LIBRARY_OBJECTS FWSETUP_FIRMWARE_LIBRARY_FLAGS
                         ${FWSETUP_FIRMWARE_LIBRARY_SOURCES})
# What the C library adds for the driver alone: allocation over the boot services' pool, the MS x64
# jumps, floating-point support.
file(GLOB FWSETUP_FIRMWARE_RUNTIME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/runtime/*.cpp)
fwsetup_firmware_objects(FWSETUP_FIRMWARE_RUNTIME_OBJECTS FWSETUP_FIRMWARE_LIBRARY_FLAGS
                         ${FWSETUP_FIRMWARE_RUNTIME_SOURCES})
file(GLOB FWSETUP_FIRMWARE_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/support/*.cpp)
fwsetup_firmware_objects(FWSETUP_FIRMWARE_SUPPORT_OBJECTS FWSETUP_NO_FLAGS ${FWSETUP_FIRMWARE_SUPPORT_SOURCES})
file(GLOB FWSETUP_FIRMWARE_PROBE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/probe/*.cpp)
fwsetup_firmware_objects(FWSETUP_FIRMWARE_PROBE_OBJECTS FWSETUP_NO_FLAGS ${FWSETUP_FIRMWARE_PROBE_SOURCES})
file(GLOB FWSETUP_FIRMWARE_LOADER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/loader/*.cpp)
fwsetup_firmware_objects(FWSETUP_FIRMWARE_LOADER_OBJECTS FWSETUP_NO_FLAGS ${FWSETUP_FIRMWARE_LOADER_SOURCES})

# The driver's string package list as the image's resource of type "HII".
set(FWSETUP_FIRMWARE_RESOURCES ${FWSETUP_FIRMWARE_DIR}/DriverResources.res)
add_custom_command(
  OUTPUT ${FWSETUP_FIRMWARE_RESOURCES}
  COMMAND ${FWSETUP_LLVM_RC} /no-preprocess /I ${CMAKE_BINARY_DIR} /FO ${FWSETUP_FIRMWARE_RESOURCES}
          -- ${CMAKE_SOURCE_DIR}/firmware/DriverResources.rc
  DEPENDS ${CMAKE_SOURCE_DIR}/firmware/DriverResources.rc ${FWSETUP_DRIVER_STRINGS}
  COMMENT "Firmware resources: the driver's HII package list"
  VERBATIM)

# ---- libraries from Debian's source packages ------------------------------------------------------
# The libraries that the driver links (FreeType, libpng, zlib, the LZMA decoder)
# are built for the firmware target from Debian's source package of the version the machine
# offers: fetched and unpacked at build time (scripts/fetch-debian-source, which needs the deb-src
# entries and dpkg-dev of scripts/install-deps), compiled with the firmware target's C flags over
# the project's freestanding headers. Firmware is no Windows, so the target's _WIN32 and _WIN64 are
# taken back, lest a library reach for the Windows API.
set(FWSETUP_FIRMWARE_DEPENDENCY_FLAGS
    --target=x86_64-unknown-windows -U_WIN32 -U_WIN64 -x c -std=gnu17 -Os -mno-red-zone -mno-stack-arg-probe
    -ffunction-sections -fdata-sections -nostdlibinc -isystem ${CMAKE_SOURCE_DIR}/firmware/include -w)

# fwsetup_debian_library(NAME PACKAGE FILE...): NAME_OBJECTS, the firmware objects of the package's
# FILEs (paths in its unpacked tree), compiled with FWSETUP_DEBIAN_FLAGS_<PACKAGE> and after
# FWSETUP_DEBIAN_DEPENDS_<PACKAGE> (another package's stamp, when its headers are needed).
function(fwsetup_debian_library name package)
  set(dir ${FWSETUP_FIRMWARE_DIR}/sources/${package})
  set(stamp ${dir}/.unpacked)
  set(files)
  foreach(file ${ARGN})
    list(APPEND files ${dir}/tree/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${files}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source ${package} ${dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source
    COMMENT "Fetching Debian's source package ${package}"
    VERBATIM)
  set(objects)
  foreach(file ${ARGN})
    set(object ${FWSETUP_FIRMWARE_DIR}/obj/${package}/${file}.obj)
    get_filename_component(objectDir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${objectDir})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${FWSETUP_FIRMWARE_CXX} ${FWSETUP_FIRMWARE_DEPENDENCY_FLAGS} ${FWSETUP_DEBIAN_FLAGS_${package}}
              -MD -MF ${object}.d -c ${dir}/tree/${file} -o ${object}
      DEPENDS ${stamp} ${FWSETUP_DEBIAN_DEPENDS_${package}}
      DEPFILE ${object}.d
      COMMENT "Firmware object ${package}/${file}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${name}_OBJECTS ${objects} PARENT_SCOPE)
endfunction()

# The LZMA decoder, linked into the driver for the firmware image search's LZMA sections (its
# allocator is the engine's pool, update/LzmaData.cpp).
fwsetup_debian_library(FWSETUP_FIRMWARE_LZMA lzma C/LzmaDec.c)

# FreeType under the graphics kit: TrueType faces, the auto-hinter, both rasterizers, the stroker,
# and its system layer of our own (memory over the C library, no files).
set(FWSETUP_DEBIAN_FLAGS_freetype -DFT2_BUILD_LIBRARY -I${CMAKE_SOURCE_DIR} ${FWSETUP_FREETYPE_CONFIG})
fwsetup_debian_library(FWSETUP_FIRMWARE_FREETYPE_LIBRARY freetype
                       src/base/ftbase.c src/base/ftinit.c src/base/ftdebug.c src/base/ftstroke.c
                       src/base/ftglyph.c src/base/ftbitmap.c src/truetype/truetype.c src/sfnt/sfnt.c
                       src/autofit/autofit.c src/smooth/smooth.c src/raster/raster.c)
set(FWSETUP_FREETYPE_SYSTEM_OBJECT ${FWSETUP_FIRMWARE_DIR}/obj/freetype/FtSystem.c.obj)
add_custom_command(
  OUTPUT ${FWSETUP_FREETYPE_SYSTEM_OBJECT}
  COMMAND ${FWSETUP_FIRMWARE_CXX} ${FWSETUP_FIRMWARE_DEPENDENCY_FLAGS} ${FWSETUP_DEBIAN_FLAGS_freetype}
          -MD -MF ${FWSETUP_FREETYPE_SYSTEM_OBJECT}.d
          -c ${CMAKE_SOURCE_DIR}/firmware/freetype/FtSystem.c -o ${FWSETUP_FREETYPE_SYSTEM_OBJECT}
  DEPENDS ${CMAKE_SOURCE_DIR}/firmware/freetype/FtSystem.c ${FWSETUP_FREETYPE_DIR}/.unpacked
  DEPFILE ${FWSETUP_FREETYPE_SYSTEM_OBJECT}.d
  COMMENT "Firmware object freetype/FtSystem.c"
  VERBATIM)
set(FWSETUP_FIRMWARE_FREETYPE_OBJECTS ${FWSETUP_FIRMWARE_FREETYPE_LIBRARY_OBJECTS} ${FWSETUP_FREETYPE_SYSTEM_OBJECT})

# zlib's inflate and checksums under libpng, and libpng's read side under the kit's PNG decoder.
# Their only calls into the C library are the memory routines and malloc/free; libpng's abort
# (reached only when an error callback returns, which the kit's never does) traps.
set(FWSETUP_DEBIAN_FLAGS_zlib -DZ_SOLO)
fwsetup_debian_library(FWSETUP_FIRMWARE_ZLIB zlib adler32.c crc32.c inflate.c inftrees.c inffast.c zutil.c)
set(FWSETUP_DEBIAN_FLAGS_libpng1.6 -DZ_SOLO "-DPNG_ABORT()=__builtin_trap()" -isystem ${FWSETUP_ZLIB_DIR}/tree
    -I${CMAKE_SOURCE_DIR}/firmware/libpng)
set(FWSETUP_DEBIAN_DEPENDS_libpng1.6 ${FWSETUP_ZLIB_DIR}/.unpacked ${CMAKE_SOURCE_DIR}/firmware/libpng/pnglibconf.h)
fwsetup_debian_library(FWSETUP_FIRMWARE_LIBPNG libpng1.6 png.c pngerror.c pngget.c pngmem.c pngread.c pngrio.c
                       pngrtran.c pngrutil.c pngset.c pngtrans.c)
set(FWSETUP_FIRMWARE_PNG_OBJECTS ${FWSETUP_FIRMWARE_LIBPNG_OBJECTS} ${FWSETUP_FIRMWARE_ZLIB_OBJECTS})
add_custom_target(fwsetup_firmware_dependencies ALL
                  DEPENDS ${FWSETUP_FIRMWARE_LZMA_OBJECTS} ${FWSETUP_FIRMWARE_FREETYPE_OBJECTS}
                          ${FWSETUP_FIRMWARE_PNG_OBJECTS})

# fwsetup_firmware_image(OUT SUBSYSTEM ENTRY INPUT...)
function(fwsetup_firmware_image out subsystem entry)
  set(image ${FWSETUP_FIRMWARE_DIR}/${out})
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${FWSETUP_LLD_LINK} /nologo /subsystem:${subsystem} /entry:${entry} /nodefaultlib /opt:ref
            /out:${image} ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "Linking the firmware image ${out}"
    VERBATIM)
endfunction()

set(FWSETUP_FIRMWARE_IMAGE ${FWSETUP_FIRMWARE_DIR}/fwsetup.efi)
set(FWSETUP_FIRMWARE_PROBE ${FWSETUP_FIRMWARE_DIR}/fwsetup-probe.efi)
set(FWSETUP_FIRMWARE_LOADER ${FWSETUP_FIRMWARE_DIR}/fwload.efi)
fwsetup_firmware_image(fwsetup.efi efi_boot_service_driver FwsetupEntryPoint
                       ${FWSETUP_FIRMWARE_DRIVER_OBJECTS} ${FWSETUP_FIRMWARE_FREETYPE_OBJECTS}
                       ${FWSETUP_FIRMWARE_PNG_OBJECTS} ${FWSETUP_FIRMWARE_LZMA_OBJECTS}
                       ${FWSETUP_FIRMWARE_LIBRARY_OBJECTS} ${FWSETUP_FIRMWARE_RUNTIME_OBJECTS}
                       ${FWSETUP_FIRMWARE_RESOURCES})
fwsetup_firmware_image(fwsetup-probe.efi efi_boot_service_driver ProbeEntryPoint
                       ${FWSETUP_FIRMWARE_PROBE_OBJECTS} ${FWSETUP_FIRMWARE_SUPPORT_OBJECTS}
                       ${FWSETUP_FIRMWARE_DRIVER_OBJECTS} ${FWSETUP_FIRMWARE_FREETYPE_OBJECTS}
                       ${FWSETUP_FIRMWARE_PNG_OBJECTS} ${FWSETUP_FIRMWARE_LZMA_OBJECTS}
                       ${FWSETUP_FIRMWARE_LIBRARY_OBJECTS} ${FWSETUP_FIRMWARE_RUNTIME_OBJECTS}
                       ${FWSETUP_FIRMWARE_RESOURCES})
fwsetup_firmware_image(fwload.efi efi_application LoaderEntryPoint
                       ${FWSETUP_FIRMWARE_LOADER_OBJECTS} ${FWSETUP_FIRMWARE_SUPPORT_OBJECTS}
                       ${FWSETUP_FIRMWARE_LIBRARY_OBJECTS})

# The board's volume around each driver image: the image's own resource carries the strings, so
# the volume has no freeform HII section.
set(FWSETUP_FIRMWARE_BOARD_FV ${FWSETUP_FIRMWARE_DIR}/DemoBoard.fv)
set(FWSETUP_FIRMWARE_PROBE_FV ${FWSETUP_FIRMWARE_DIR}/ProbeBoard.fv)
# The probe's volume has a name of its own, so that a machine can take it after the board's.
set(FWSETUP_BOARD_VOLUME_NAME 3e9b61c4-0f5a-4d27-8b13-6ca2915e7d40)
set(FWSETUP_PROBE_VOLUME_NAME 9d0e6f3a-52c8-4b1f-a7e4-1c6b83d2f095)
foreach(triple "${FWSETUP_FIRMWARE_IMAGE}|${FWSETUP_FIRMWARE_BOARD_FV}|${FWSETUP_BOARD_VOLUME_NAME}"
        "${FWSETUP_FIRMWARE_PROBE}|${FWSETUP_FIRMWARE_PROBE_FV}|${FWSETUP_PROBE_VOLUME_NAME}")
  string(REPLACE "|" ";" triple "${triple}")
  list(GET triple 0 image)
  list(GET triple 1 volume)
  list(GET triple 2 name)
  get_filename_component(volumeName ${volume} NAME)
  add_custom_command(
    OUTPUT ${volume}
    COMMAND fwsetup-boardfv --setup-data ${FWSETUP_SETUP_DATA} --driver-image ${image} --volume-name ${name}
            -o ${volume}
    DEPENDS fwsetup-boardfv ${FWSETUP_SETUP_DATA} ${image}
    COMMENT "Building the firmware volume ${volumeName}"
    VERBATIM)
endforeach()

# A stream of our EFI compression encoder for the firmware's own EFI Decompress to read: the
# driver's strings and its firmware image, text and code, several blocks and the whole window.
set(FWSETUP_FIRMWARE_EFI_COMPRESSED ${FWSETUP_FIRMWARE_DIR}/EfiCompressed.bin)
set(FWSETUP_FIRMWARE_EFI_PLAIN ${FWSETUP_FIRMWARE_DIR}/EfiPlain.bin)
add_custom_command(
  OUTPUT ${FWSETUP_FIRMWARE_EFI_COMPRESSED} ${FWSETUP_FIRMWARE_EFI_PLAIN}
  COMMAND fwsetup-eficompress -o ${FWSETUP_FIRMWARE_EFI_COMPRESSED} --plain ${FWSETUP_FIRMWARE_EFI_PLAIN}
          ${FWSETUP_DRIVER_STRINGS} ${FWSETUP_FIRMWARE_IMAGE}
  DEPENDS fwsetup-eficompress ${FWSETUP_DRIVER_STRINGS} ${FWSETUP_FIRMWARE_IMAGE}
  COMMENT "The EFI-compressed fixture of the firmware test"
  VERBATIM)

add_custom_target(fwsetup_firmware ALL
                  DEPENDS ${FWSETUP_FIRMWARE_IMAGE} ${FWSETUP_FIRMWARE_PROBE} ${FWSETUP_FIRMWARE_LOADER}
                          ${FWSETUP_FIRMWARE_BOARD_FV} ${FWSETUP_FIRMWARE_PROBE_FV}
                          ${FWSETUP_FIRMWARE_EFI_COMPRESSED})

