# Versions and export lists of the two shared libraries, and the installed package: libraries with
# versioned names, headers under include (OrlixService.h, the rest in include/orlix), a CMake
# package and a pkg-config file. Everything
# installed finds what it needs relative to itself, so the tree may be moved as a whole.
include(CMakePackageConfigHelpers)

foreach(pair "OrlixService:OrlixService.map" "OrlixPlatform:OrlixPlatform.map"
        "OrlixPlatformTesting:OrlixPlatformTesting.map")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 map)
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${map})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/${map}")
endforeach()
# Callers' code compiles the headers too. The classes hold std::time_t, so on a 32-bit host a
# caller takes the 64-bit times (and file offsets) that the libraries are built with.
target_compile_features(OrlixPlatformHeaders INTERFACE cxx_std_20)
set(ORLIX_PC_CFLAGS "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_definitions(OrlixPlatformHeaders INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
    set(ORLIX_PC_CFLAGS " -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
endif()
set_target_properties(OrlixService OrlixPlatformTesting PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(OrlixPlatform PROPERTIES EXPORT_NAME Platform)
set_target_properties(OrlixPlatformHeaders PROPERTIES EXPORT_NAME PlatformHeaders)
# The hooks, for a program's tests only: orlix/nmssystest.h, in libOrlixPlatformTesting.so.
set_target_properties(OrlixPlatformTesting PROPERTIES EXPORT_NAME Testing)

install(TARGETS OrlixService OrlixPlatform OrlixPlatformHeaders OrlixPlatformTesting
    EXPORT OrlixServiceTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Only the faces: OrlixService.h at the top of the include folder, so that a program's own header
# of a name like inifile.h or services.h meets none of ours; every other face, the hooks' header
# included, in orlix/ beside it, where they include each other by their bare names. internal/
# folders, sources and tests stay behind.
install(FILES ${PROJECT_SOURCE_DIR}/include/OrlixService.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
file(GLOB ORLIX_PUBLIC_HEADERS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/include/orlix/*.h
    ${PROJECT_SOURCE_DIR}/platform/core/*.h
    ${PROJECT_SOURCE_DIR}/platform/framework/*.h
    ${PROJECT_SOURCE_DIR}/platform/testing/*.h)
install(FILES ${ORLIX_PUBLIC_HEADERS} ${ORLIX_GENERATED_INCLUDE_DIR}/orlix/orlixversion.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orlix)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A build that takes this tree in (add_subdirectory, FetchContent) links the names an installed
# package gives.
add_library(OrlixService::OrlixService ALIAS OrlixService)
add_library(OrlixService::Platform ALIAS OrlixPlatform)
add_library(OrlixService::PlatformHeaders ALIAS OrlixPlatformHeaders)
add_library(OrlixService::Testing ALIAS OrlixPlatformTesting)

set(ORLIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrlixService)
set(ORLIX_LICENSE_FILE ${CMAKE_INSTALL_DOCDIR}/LICENSE)
install(EXPORT OrlixServiceTargets NAMESPACE OrlixService:: DESTINATION ${ORLIX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrlixServiceConfig.cmake.in
    ${PROJECT_BINARY_DIR}/OrlixServiceConfig.cmake INSTALL_DESTINATION ${ORLIX_CMAKE_DIR}
    PATH_VARS ORLIX_LICENSE_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrlixServiceConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrlixServiceConfig.cmake
    ${PROJECT_BINARY_DIR}/OrlixServiceConfigVersion.cmake DESTINATION ${ORLIX_CMAKE_DIR})

# pkg-config: the prefix found from the file's own place while the folders are relative to it;
# absolute folders are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ORLIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(ORLIX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(ORLIX_PC_PREFIX "\${pcfiledir}/${up}")
    set(ORLIX_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ORLIX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(ORLIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
    set(ORLIX_PC_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
else()
    set(ORLIX_PC_DOCDIR "\${prefix}/${CMAKE_INSTALL_DOCDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orlixservice.pc.in ${PROJECT_BINARY_DIR}/orlixservice.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orlixservice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs a program of the package (one line per program), finding the libraries from bindir.
function(orlix_install_program target)
    file(RELATIVE_PATH rel ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
