# nlohmann/json for the cross build: the header-only library of the build machine, exposed
# through a folder that holds nothing but its headers (the host's /usr/include must not be on
# the target's include path).
set(_vh_json_include "${CMAKE_BINARY_DIR}/cross-include")
if(NOT EXISTS "${_vh_json_include}/nlohmann")
  file(MAKE_DIRECTORY "${_vh_json_include}")
  file(CREATE_LINK /usr/include/nlohmann "${_vh_json_include}/nlohmann" SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vh_json_include}")
endif()
set(nlohmann_json_FOUND TRUE)
