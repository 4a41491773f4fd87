# Every library comes from Debian's packages (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(EXPAT REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
# Flat hash tables for the runs a header fetch assembles: tens of thousands of look-ups and
# inserts a window, where a node-based table misses the cache twice for each.
find_package(absl REQUIRED)
# Pictures are decoded, scaled and encoded with QtGui alone (no display, no widgets).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# Zstandard packs the archive's searched columns.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Volume facts of the archive placement: mounted file systems and volume UUIDs and labels.
pkg_check_modules(LIBMOUNT REQUIRED IMPORTED_TARGET mount)
pkg_check_modules(LIBBLKID REQUIRED IMPORTED_TARGET blkid)

# Asio is header-only; it is compiled once (ASIO_SEPARATE_COMPILATION) into plimsa_asio
# so that every other file only sees declarations.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(plimsa_asio ${PLIMSA_LIBRARY_KIND} ${CMAKE_CURRENT_LIST_DIR}/AsioSeparate.cpp)
target_include_directories(plimsa_asio SYSTEM PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(plimsa_asio PUBLIC ASIO_SEPARATE_COMPILATION ASIO_NO_DEPRECATED ASIO_NO_TS_EXECUTORS)
# Asio 1.22 only looks for the old experimental coroutine header under clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(plimsa_asio PUBLIC ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
target_link_libraries(plimsa_asio PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
