# The four outside libraries come from a prefix that scripts/setup-deps.sh
# fills; the build never looks for them elsewhere, so a system copy of a
# different version cannot slip in.
set(ZOLT_DEPS_PREFIX "$ENV{HOME}/.cache/zolt-deps/v1" CACHE PATH "Prefix that holds SDL3, mbedtls, miniaudio and stb")
if(DEFINED ENV{ZOLT_DEPS_ROOT})
  set(ZOLT_DEPS_PREFIX "$ENV{ZOLT_DEPS_ROOT}/v1" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${ZOLT_DEPS_PREFIX}/.stamp")
  message(FATAL_ERROR "Dependencies missing in ${ZOLT_DEPS_PREFIX}: run scripts/setup-deps.sh first")
endif()

find_package(SDL3 3.2.10 EXACT CONFIG REQUIRED PATHS "${ZOLT_DEPS_PREFIX}" NO_DEFAULT_PATH)
find_package(MbedTLS 3.6.6 CONFIG REQUIRED PATHS "${ZOLT_DEPS_PREFIX}" NO_DEFAULT_PATH)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# miniaudio: header-only, compiled once into its own library.
add_library(zolt_miniaudio STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/audiodec/third_party_miniaudio.c)
target_include_directories(zolt_miniaudio SYSTEM PUBLIC "${ZOLT_DEPS_PREFIX}/include/miniaudio")
target_compile_definitions(zolt_miniaudio PUBLIC MA_NO_DEVICE_IO MA_NO_ENGINE MA_NO_NODE_GRAPH MA_NO_RESOURCE_MANAGER MA_NO_GENERATION MA_NO_ENCODING)
target_compile_options(zolt_miniaudio PRIVATE -w)
target_link_libraries(zolt_miniaudio PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})

# stb_vorbis (the .c file is its own implementation) and stb_image_write.
add_library(zolt_stb STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/audiodec/third_party_stb.c)
target_include_directories(zolt_stb SYSTEM PUBLIC "${ZOLT_DEPS_PREFIX}/include/stb")
target_compile_options(zolt_stb PRIVATE -w)
target_link_libraries(zolt_stb PUBLIC m)

add_library(zolt_mbedtls INTERFACE)
target_link_libraries(zolt_mbedtls INTERFACE MbedTLS::mbedtls MbedTLS::mbedx509 MbedTLS::mbedcrypto)
