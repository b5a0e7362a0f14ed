# The Embryo interpreter for velkirc-host --script: libembryo.so.1 from
# libembryo1 (libembryo1:i386 for the 32-bit build) and its header, which
# scripts/embryo-header.sh takes out of Debian's libefl-all-dev into the
# build folder once. Sets VELKIRC_EMBRYO_FOUND and makes the target
# velkirc_embryo. Without either part velkirc-host is built without --script.
set(VELKIRC_EMBRYO_FOUND OFF)
if(WIN32)
  return()
endif()
find_library(VELKIRC_EMBRYO_LIBRARY NAMES libembryo.so.1 embryo)
set(VELKIRC_EMBRYO_INCLUDE ${CMAKE_BINARY_DIR}/embryo-include)
if(NOT EXISTS ${VELKIRC_EMBRYO_INCLUDE}/Embryo.h)
  execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/embryo-header.sh ${VELKIRC_EMBRYO_INCLUDE}
                  RESULT_VARIABLE embryo_header_result)
endif()
if(NOT VELKIRC_EMBRYO_LIBRARY OR NOT EXISTS ${VELKIRC_EMBRYO_INCLUDE}/Embryo.h)
  message(STATUS "Embryo interpreter not found (library: ${VELKIRC_EMBRYO_LIBRARY}): velkirc-host without --script")
  return()
endif()
message(STATUS "Embryo interpreter: ${VELKIRC_EMBRYO_LIBRARY}")
add_library(velkirc_embryo INTERFACE)
target_include_directories(velkirc_embryo SYSTEM INTERFACE ${VELKIRC_EMBRYO_INCLUDE})
target_link_libraries(velkirc_embryo INTERFACE ${VELKIRC_EMBRYO_LIBRARY})
set(VELKIRC_EMBRYO_FOUND ON)
