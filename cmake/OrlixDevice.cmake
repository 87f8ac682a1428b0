# The device profile: the SDK's header names (platform/device, installed as include/orlix/device),
# 16-bit wchar_t as a usage requirement, and the entry library that holds main. A program asks for
# it through OrlixService::Device or orlixservice-device.pc; the plain profile does not see it.
add_library(OrlixDeviceMain STATIC ${PROJECT_SOURCE_DIR}/platform/device/devicemain.cpp)
target_compile_options(OrlixDeviceMain PRIVATE -fshort-wchar -Wall -Wextra -Wshadow)
target_include_directories(OrlixDeviceMain PRIVATE ${PROJECT_SOURCE_DIR}/platform/device
    ${ORLIX_GENERATED_INCLUDE_DIR})
target_link_libraries(OrlixDeviceMain PUBLIC OrlixPlatform)

add_library(OrlixDevice INTERFACE)
target_compile_options(OrlixDevice INTERFACE -fshort-wchar)
target_include_directories(OrlixDevice INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/device>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orlix/device>)
target_compile_features(OrlixDevice INTERFACE cxx_std_20)
target_link_libraries(OrlixDevice INTERFACE OrlixDeviceMain OrlixService)
if(NOT TARGET OrlixService::Device)
    add_library(OrlixService::Device ALIAS OrlixDevice)
endif()
set_target_properties(OrlixDevice PROPERTIES EXPORT_NAME Device)
set_target_properties(OrlixDeviceMain PROPERTIES EXPORT_NAME DeviceMain)

install(TARGETS OrlixDevice OrlixDeviceMain EXPORT OrlixServiceTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB ORLIX_DEVICE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/device/*.h)
install(FILES ${ORLIX_DEVICE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orlix/device)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/OrlixDeviceProgram.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrlixService)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orlixservice-device.pc.in
    ${PROJECT_BINARY_DIR}/orlixservice-device.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orlixservice-device.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/OrlixDeviceProgram.cmake)
