# The Translation Kit and its translators, each on a Debian library where a
# good one exists; PNM, XPM and the kit's own stream are small enough to read
# here.
set(_t "${CMAKE_CURRENT_LIST_DIR}")
list(APPEND LIBTRANSLATION_SOURCES
  "${_t}/BitsTranslator.cpp"
  "${_t}/BMPTranslator.cpp"
  "${_t}/ColorConversion.cpp"
  "${_t}/DecoderLibrary.cpp"
  "${_t}/GIFTranslator.cpp"
  "${_t}/HEIFTranslator.cpp"
  "${_t}/ICOTranslator.cpp"
  "${_t}/JPEG2000Translator.cpp"
  "${_t}/JPEGHuffman.cpp"
  "${_t}/JPEGTranslator.cpp"
  "${_t}/JPEGXLTranslator.cpp"
  "${_t}/QuietStandardError.cpp"
  "${_t}/LosslessWebP.cpp"
  "${_t}/Picture.cpp"
  "${_t}/PNGTranslator.cpp"
  "${_t}/PNMTranslator.cpp"
  "${_t}/PSDTranslator.cpp"
  "${_t}/SGITranslator.cpp"
  "${_t}/StbImage.cpp"
  "${_t}/StbPicture.cpp"
  "${_t}/SVGTranslator.cpp"
  "${_t}/TGATranslator.cpp"
  "${_t}/TIFFLibrary.cpp"
  "${_t}/TIFFTranslator.cpp"
  "${_t}/TranslationEntries.cpp"
  "${_t}/TranslationUtils.cpp"
  "${_t}/TranslatorRoster.cpp"
  "${_t}/WebPTranslator.cpp"
  "${_t}/XPMTranslator.cpp")

find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSSVANE_DECODERS REQUIRED IMPORTED_TARGET
  libpng libjpeg libwebp libwebpdemux libopenjp2 lcms2 zlib libdeflate)
pkg_check_modules(MOSSVANE_SVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo gio-2.0)
find_package(GIF REQUIRED)
list(APPEND LIBTRANSLATION_LIBRARIES PkgConfig::MOSSVANE_DECODERS GIF::GIF)

# Decoders whose loading and start-up cost more than most conversions take
# are not linked: their translators open them by soname on first use
# (DecoderLibrary.h). Only their headers are needed here.
pkg_check_modules(MOSSVANE_LOADED_DECODERS REQUIRED libheif libjxl libtiff-4)
add_library(mossvane_loaded_decoder_headers INTERFACE)
target_include_directories(mossvane_loaded_decoder_headers INTERFACE
  ${MOSSVANE_LOADED_DECODERS_INCLUDE_DIRS})
target_compile_options(mossvane_loaded_decoder_headers INTERFACE
  ${MOSSVANE_LOADED_DECODERS_CFLAGS_OTHER})
list(APPEND LIBTRANSLATION_LIBRARIES mossvane_loaded_decoder_headers ${CMAKE_DL_LIBS})
# A call left to one of them directly would link and then fail where the
# library is not loaded: every symbol must resolve at link time. Not in the
# fuzz build, whose instrumented library leaves the fuzzer's and clang's
# sanitizer runtimes to the program.
if(NOT MOSSVANE_FUZZ)
  cmake_language(DEFER CALL target_link_options translation PRIVATE -Wl,-z,defs)
endif()

# svgrender: librsvg in a process of its own, under limits, started by the
# SVG translator from the directory libtranslation.so is in (installed
# beside it too). Built without the sanitizers, whose shadow memory does not
# fit under the address-space limit it sets itself.
add_executable(svgrender "${_t}/SVGRenderer.cpp")
set_target_properties(svgrender PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
target_compile_options(svgrender PRIVATE ${MOSSVANE_WARNINGS})
target_link_libraries(svgrender PRIVATE PkgConfig::MOSSVANE_SVG m)
cmake_language(DEFER CALL add_dependencies translation svgrender)
