# Libraries cross-built by deps/build.sh into the machine-local cache, and the
# ones Debian ships for mingw. Each becomes an imported target dep::<name>.
set(QV_CACHE "$ENV{QUORVANE_CACHE}")
if(NOT QV_CACHE)
  set(QV_CACHE "$ENV{HOME}/.cache/quorvane")
endif()
set(QV_DEPS_FILE "${QV_CACHE}/deps/${CMAKE_SYSTEM_PROCESSOR}/deps.cmake")
if(EXISTS "${QV_DEPS_FILE}")
  include("${QV_DEPS_FILE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QV_DEPS_FILE}")
elseif(NOT QV_DEP_MINIZIP)
  message(FATAL_ERROR "No dependency cache for ${CMAKE_SYSTEM_PROCESSOR}: run deps/build.sh ${CMAKE_SYSTEM_PROCESSOR} (make deps), or pass the QV_DEP_<LIB> prefixes")
endif()

# deps.cmake is shared by every checkout on the machine: the last run of
# deps/build.sh wrote it from its own recipes. Each library's prefix is
# found again from this checkout's recipe (the key deps/build.sh computes),
# so a checkout builds with its own recipes whichever wrote the file.
file(GLOB QV_RECIPES "${CMAKE_CURRENT_LIST_DIR}/../deps/recipes/*.sh")
file(READ "${CMAKE_CURRENT_LIST_DIR}/mingw-${CMAKE_SYSTEM_PROCESSOR}.cmake" QV_TOOLCHAIN_TEXT)
foreach(recipe ${QV_RECIPES})
  get_filename_component(lib "${recipe}" NAME_WE)
  string(TOUPPER "${lib}" up)
  string(REPLACE "-" "_" up "${up}")
  file(READ "${recipe}" recipe_text)
  string(SHA256 key "${recipe_text}${QV_TOOLCHAIN_TEXT}")
  string(SUBSTRING "${key}" 0 12 key)
  set(prefix "${QV_CACHE}/deps/${CMAKE_SYSTEM_PROCESSOR}/${lib}-${key}")
  if(EXISTS "${prefix}/.done")
    set(QV_DEP_${up} "${prefix}")
  endif()
endforeach()

set(QV_TRIPLE_ROOT "/usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32")

# qv_dep(<name> <prefix> [LIBS files...] [DEFINES ...] [SYSLIBS ...] [INCLUDES ...])
# Each library file becomes an imported static library, linked in the order
# given and followed by SYSLIBS, so the linker always sees a library before
# the ones it needs (static link order matters with GNU ld).
function(qv_dep name prefix)
  cmake_parse_arguments(A "" "" "LIBS;DEFINES;SYSLIBS;INCLUDES" ${ARGN})
  if(NOT prefix)
    return()
  endif()
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  set(next ${A_SYSLIBS})
  list(REVERSE A_LIBS)
  foreach(l ${A_LIBS})
    string(MAKE_C_IDENTIFIER "${name}_${l}" id)
    add_library(dep_file::${id} STATIC IMPORTED GLOBAL)
    set_target_properties(dep_file::${id} PROPERTIES
      IMPORTED_LOCATION "${prefix}/lib/${l}" INTERFACE_LINK_LIBRARIES "${next}")
    set(next dep_file::${id})
  endforeach()
  target_include_directories(dep::${name} SYSTEM INTERFACE "${prefix}/include" ${A_INCLUDES})
  target_link_libraries(dep::${name} INTERFACE ${next})
  target_compile_definitions(dep::${name} INTERFACE ${A_DEFINES})
endfunction()

add_library(dep::zlib STATIC IMPORTED GLOBAL)
set_target_properties(dep::zlib PROPERTIES IMPORTED_LOCATION "${QV_TRIPLE_ROOT}/lib/libz.a")

qv_dep(minizip "${QV_DEP_MINIZIP}" LIBS libminizip.a SYSLIBS dep::zlib)
qv_dep(jsoncpp "${QV_DEP_JSONCPP}" LIBS libjsoncpp.a)
qv_dep(curl "${QV_DEP_CURL}" LIBS libcurl.a DEFINES CURL_STATICLIB
       SYSLIBS dep::zlib ws2_32 bcrypt advapi32 crypt32)
qv_dep(quickjs "${QV_DEP_QUICKJS}" LIBS libquickjs.a)
qv_dep(libwebp "${QV_DEP_LIBWEBP}" LIBS libwebpdemux.a libwebp.a)
qv_dep(libsodium "${QV_DEP_LIBSODIUM}" LIBS libsodium.a DEFINES SODIUM_STATIC SYSLIBS advapi32)
# libtorrent: consumers compile with the library's defines (defines.txt) and,
# like the library, with -fno-ipa-ra (without it the first add_torrent
# crashes in libtorrent::random()) and with stddef.h included first (one
# max_align_t for every file; see deps/recipes/libtorrent.sh).
if(QV_DEP_LIBTORRENT)
  file(STRINGS "${QV_DEP_LIBTORRENT}/defines.txt" QV_LIBTORRENT_DEFINES)
  qv_dep(libtorrent "${QV_DEP_LIBTORRENT}" LIBS libtorrent-rasterbar.a
         DEFINES ${QV_LIBTORRENT_DEFINES} INCLUDES "${QV_DEP_LIBTORRENT}/boost-include"
         SYSLIBS bcrypt mswsock ws2_32 iphlpapi crypt32)
  target_compile_options(dep::libtorrent INTERFACE -fno-ipa-ra "SHELL:-include stddef.h")
endif()
# libarchive: headers only; the archive plugin loads its DLL at run time.
qv_dep(libarchive "${QV_DEP_LIBARCHIVE}" DEFINES LIBARCHIVE_STATIC)
# libdeflate: whole-entry inflate and CRC-32 for unzip (optional: without it
# every entry streams through zlib).
qv_dep(libdeflate "${QV_DEP_LIBDEFLATE}" LIBS libdeflate.a)
# liblzma: the archive plugin's own LZMA2 decoding (7z.dll has its own copy).
qv_dep(liblzma "${QV_DEP_LIBLZMA}" LIBS liblzma.a DEFINES LZMA_API_STATIC)
# gumbo: the HTML parser of the engine.
qv_dep(gumbo "${QV_DEP_GUMBO}" LIBS libgumbo.a)
# WOFF 2 fonts: Google's decoder on brotli's.
qv_dep(brotli "${QV_DEP_BROTLI}" LIBS libbrotlidec.a)
if(TARGET dep::brotli)
  qv_dep(woff2 "${QV_DEP_WOFF2}" LIBS libwoff2dec.a SYSLIBS dep::brotli)
endif()
# nanosvg: headers only (the engine compiles the implementation).
qv_dep(nanosvg "${QV_DEP_NANOSVG}")
# expat: the XML parser of the engine.
qv_dep(expat "${QV_DEP_EXPAT}" LIBS libexpat.a DEFINES XML_STATIC XML_DTD XML_NS)
qv_dep(gtest "${QV_DEP_GOOGLETEST}" LIBS libgmock.a libgtest.a)
