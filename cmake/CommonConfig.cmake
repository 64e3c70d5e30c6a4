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

# The include check of tools/check-layers runs before any library compiles, again whenever a
# source of src/ changes: an include that points up a layer, written relative to its file or
# not, fails the build. The rules about single files of app/ and about mutable globals are
# printed here and enforced by the test Layout.IncludesPointDown. Called once Qt is found:
# session/'s QtCore-only rule looks headers up in QtCore's include folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(vh_add_layer_check)
  set(qtcore "")
  if(TARGET Qt6::Core)
    get_target_property(dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
    list(FILTER dirs INCLUDE REGEX "/QtCore/?$")
    if(dirs)
      list(GET dirs 0 qtcore)
    endif()
  endif()
  set(VH_CHECK_LAYERS_COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/check-layers")
  if(qtcore)
    list(APPEND VH_CHECK_LAYERS_COMMAND "--qtcore=${qtcore}")
  endif()
  set(VH_CHECK_LAYERS_COMMAND "${VH_CHECK_LAYERS_COMMAND}" PARENT_SCOPE)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/*.h" "${PROJECT_SOURCE_DIR}/src/*.cpp")
  set(stamp "${PROJECT_BINARY_DIR}/layers/check.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${VH_CHECK_LAYERS_COMMAND} --quiet "${PROJECT_SOURCE_DIR}/src"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/check-layers" ${sources}
    COMMENT "Checking the includes of src/ against its layers" VERBATIM)
  add_custom_target(vh_check_layers DEPENDS "${stamp}")
endfunction()

# A library's own include root, <build>/layers/<library>/: one link per header of its folder
# (not of its subfolders: gui's root holds no gui/main_window header), under the folder's
# path in src/, so that sources keep including "folder/file.h". It is PUBLIC, so a library
# sees its own layer and the layers it links, and an include of a layer above does not
# compile. The links keep edits to headers live; a header added or removed re-runs the glob.
function(vh_layer_include_root name)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/layers/${name}")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  foreach(header ${headers})
    get_filename_component(file "${header}" NAME)
    file(CREATE_LINK "${header}" "${root}/${folder}/${file}" SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${name} PUBLIC "${root}")
endfunction()

# A folder's library: vh_library(name SOURCES ... DEPS ...). Every folder of src/ is one
# library, its sources listed in its CMakeLists.txt; per-OS files are chosen with if(WIN32).
function(vh_library name)
  cmake_parse_arguments(VL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${VL_SOURCES})
  vh_layer_include_root(${name})
  target_link_libraries(${name} PUBLIC vh_build_settings ${VL_DEPS})
  add_dependencies(${name} vh_check_layers)
endfunction()
