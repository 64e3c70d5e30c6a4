# File version of our executables, from the project version (1.0.0.0).
#   Linux: an ELF note "Vidharbor" in section .note.vidharbor.version holding the two 32-bit
#          fixed-version words, which platform::fileVersionText reads.
#   Windows: a VERSIONINFO resource (FILEVERSION a,b,c,d).
# vh_add_version_info(target) compiles the matching source into an executable.

set(VH_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(VH_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(VH_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(VH_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
foreach(part MAJOR MINOR PATCH TWEAK)
  if(NOT VH_VERSION_${part})
    set(VH_VERSION_${part} 0)
  endif()
endforeach()
set(VH_VERSION_TEXT
    "${VH_VERSION_MAJOR}.${VH_VERSION_MINOR}.${VH_VERSION_PATCH}.${VH_VERSION_TWEAK}")

set(VH_VERSION_INFO_DIR "${CMAKE_CURRENT_LIST_DIR}/version")
if(WIN32)
  enable_language(RC)
endif()

function(vh_add_version_info target)
  if(WIN32)
    set(VH_VERSION_ORIGINAL_NAME "${target}.exe")
    set(VH_VERSION_INTERNAL_NAME "${target}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    configure_file("${VH_VERSION_INFO_DIR}/version.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
  elseif(NOT APPLE)
    set(src "${PROJECT_BINARY_DIR}/version_note.c")
    configure_file("${VH_VERSION_INFO_DIR}/version_note.c.in" "${src}" @ONLY)
    target_sources(${target} PRIVATE "${src}")
  endif()
endfunction()
