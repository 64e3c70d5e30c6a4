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

# A folder's library: vh_library(name SOURCES ... DEPS ...). Every folder of src/ is one
# library, its sources listed in its CMakeLists.txt; per-OS files are chosen with if(WIN32).
function(vh_library name)
  cmake_parse_arguments(VL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${VL_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC vh_build_settings ${VL_DEPS})
endfunction()
