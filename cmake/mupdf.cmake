# MuPDF, optional (AGPL): renders the first page of an uploaded PDF pattern as SVG. The option is
# on when the library and the libraries its static archives need are found; without it PDF
# patterns are stored and reported as not converted. Targets link `vellumark_mupdf` either way:
# when the option is on it carries the include folder, the link line and
# VELLUMARK_HAVE_MUPDF=1; when it is off it is empty.
include_guard(GLOBAL)

find_path(VM_MUPDF_INCLUDE_DIR mupdf/fitz.h)
set(VM_MUPDF_LIBRARIES)
set(VM_MUPDF_FOUND ON)
if(NOT VM_MUPDF_INCLUDE_DIR)
  set(VM_MUPDF_FOUND OFF)
endif()
# Debian 12 ships MuPDF as static archives; these are what they need at link time.
foreach(lib mupdf mupdf-third mujs gumbo openjp2 jbig2dec jpeg harfbuzz freetype z)
  string(MAKE_C_IDENTIFIER "VM_MUPDF_LIB_${lib}" var)
  find_library(${var} ${lib})
  if(${var})
    list(APPEND VM_MUPDF_LIBRARIES ${${var}})
  else()
    set(VM_MUPDF_FOUND OFF)
  endif()
endforeach()

option(VELLUMARK_MUPDF "Convert PDF patterns with MuPDF (libmupdf-dev)" ${VM_MUPDF_FOUND})

if(NOT TARGET vellumark_mupdf)
  add_library(vellumark_mupdf INTERFACE)
  if(VELLUMARK_MUPDF)
    if(NOT VM_MUPDF_FOUND)
      message(FATAL_ERROR "VELLUMARK_MUPDF is on but MuPDF or a library it needs was not found "
                          "(install libmupdf-dev and the packages scripts/install-deps names)")
    endif()
    target_include_directories(vellumark_mupdf INTERFACE ${VM_MUPDF_INCLUDE_DIR})
    target_link_libraries(vellumark_mupdf INTERFACE ${VM_MUPDF_LIBRARIES} m)
    target_compile_definitions(vellumark_mupdf INTERFACE VELLUMARK_HAVE_MUPDF=1)
  endif()
endif()
message(STATUS "MuPDF PDF conversion: ${VELLUMARK_MUPDF}")
