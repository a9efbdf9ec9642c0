# What the Windows build takes from the host in place of packages that mingw-w64 lacks.

# CLI11 is header-only: its headers are used as Debian installs them, through a folder of the
# build tree that holds only them (the host's /usr/include on mingw's include path would hide
# mingw's own headers).
if(NOT TARGET CLI11::CLI11)
    find_path(ZELVO_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    if(NOT ZELVO_CLI11_HEADERS)
        message(FATAL_ERROR "CLI11's headers (Debian package libcli11-dev) are missing")
    endif()
    set(ZELVO_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/include-cli11)
    file(MAKE_DIRECTORY ${ZELVO_CLI11_INCLUDE})
    file(CREATE_LINK ${ZELVO_CLI11_HEADERS}/CLI ${ZELVO_CLI11_INCLUDE}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZELVO_CLI11_INCLUDE})
endif()

# nlohmann/json is header-only too, and comes the same way (Debian package nlohmann-json3-dev).
if(NOT TARGET nlohmann_json::nlohmann_json)
    find_path(ZELVO_NLOHMANN_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include
        NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    if(NOT ZELVO_NLOHMANN_JSON_HEADERS)
        message(FATAL_ERROR "nlohmann/json's headers (Debian package nlohmann-json3-dev) are missing")
    endif()
    set(ZELVO_NLOHMANN_JSON_INCLUDE ${CMAKE_BINARY_DIR}/include-nlohmann-json)
    file(MAKE_DIRECTORY ${ZELVO_NLOHMANN_JSON_INCLUDE})
    file(CREATE_LINK ${ZELVO_NLOHMANN_JSON_HEADERS}/nlohmann ${ZELVO_NLOHMANN_JSON_INCLUDE}/nlohmann
        SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${ZELVO_NLOHMANN_JSON_INCLUDE})
endif()

# A path of this machine as a program under Wine names it (Wine's drive Z: is the root).
function(zelvo_wine_path out path)
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
