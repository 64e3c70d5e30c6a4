# Build settings shared by every target of the project.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_library(vh_build_settings INTERFACE)
target_compile_features(vh_build_settings INTERFACE cxx_std_20)
target_compile_options(vh_build_settings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)
target_compile_definitions(vh_build_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  $<$<BOOL:${WIN32}>:UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX>)

if(VH_SANITIZE)
  target_compile_options(vh_build_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(vh_build_settings INTERFACE -fsanitize=address,undefined)
endif()

# Shorthand for a subsystem library: vh_library(name SOURCES ... DEPS ...)
function(vh_library name)
  cmake_parse_arguments(VL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${VL_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC vh_build_settings ${VL_DEPS})
endfunction()

# A subsystem folder: every .cpp of the folder belongs to its Qt-free library, except
#   Unit_*.cpp and *_ui.cpp  - windows and main-window methods, added to vh_gui
#   *_linux.cpp / *_win.cpp  - built only on that platform
# vh_subsystem(name DEPS ... [GUI_DEPS ...])
function(vh_subsystem name)
  cmake_parse_arguments(VS "" "" "DEPS;GUI_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(core "")
  set(gui "")
  foreach(f ${all})
    get_filename_component(base "${f}" NAME_WE)
    if(base MATCHES "_win$" AND NOT WIN32)
      continue()
    endif()
    if(base MATCHES "_linux$" AND WIN32)
      continue()
    endif()
    if(base MATCHES "^Unit_" OR base MATCHES "_ui$")
      list(APPEND gui "${f}")
    else()
      list(APPEND core "${f}")
    endif()
  endforeach()
  if(NOT core)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// this subsystem has no Qt-free sources yet\n")
    set(core "${stub}")
  endif()
  vh_library(${name} SOURCES ${core} DEPS ${VS_DEPS})
  if(TARGET vh_gui AND gui)
    target_sources(vh_gui PRIVATE ${gui})
    target_link_libraries(vh_gui PUBLIC ${name} ${VS_GUI_DEPS})
  endif()
endfunction()
