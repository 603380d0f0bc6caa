# Provides KIT_TOOL_<name> for every build-time tool of tools/.
# Native builds build the tools in this tree; cross builds build them with the
# build machine's compiler as an external project.
set(KIT_HOST_TOOL_NAMES scramble make_fpga_image make_firmware_hex embed_firmware make_icon)

if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(tools)
  foreach(tool ${KIT_HOST_TOOL_NAMES})
    set(KIT_TOOL_${tool} $<TARGET_FILE:${tool}>)
    set(KIT_TOOL_DEP_${tool} ${tool})
  endforeach()
else()
  include(ExternalProject)
  set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
  set(host_tool_files)
  foreach(tool ${KIT_HOST_TOOL_NAMES})
    list(APPEND host_tool_files ${host_tools_dir}/${tool})
  endforeach()
  ExternalProject_Add(host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
    BINARY_DIR ${host_tools_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKIT_SOURCE_ROOT=${CMAKE_SOURCE_DIR}
    CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH=
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_tool_files})
  foreach(tool ${KIT_HOST_TOOL_NAMES})
    set(KIT_TOOL_${tool} ${host_tools_dir}/${tool})
    set(KIT_TOOL_DEP_${tool} host_tools)
  endforeach()
endif()
