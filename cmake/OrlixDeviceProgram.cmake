# orlix_add_device_program(NAME SOURCES...): a program written for the device, built with the
# device profile as NAME.exe (device executables end in .exe; the product location functions take
# the product's name from it).
function(orlix_add_device_program NAME)
    add_executable(${NAME} ${ARGN})
    set_target_properties(${NAME} PROPERTIES SUFFIX ".exe")
    target_link_libraries(${NAME} PRIVATE OrlixService::Device)
endfunction()
