# Warnings and sanitizers shared by every target of the project.
add_library(velcrest_options INTERFACE)
target_compile_options(velcrest_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(velcrest_options INTERFACE
  QT_NO_KEYWORDS QT_DISABLE_DEPRECATED_BEFORE=0x060000)

option(VELCREST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELCREST_SANITIZE)
  target_compile_options(velcrest_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velcrest_options INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build (clang only): every library carries libFuzzer's coverage instrumentation and both
# sanitizers; the targets in fuzz/ link libFuzzer itself.
option(VELCREST_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)
if(VELCREST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (cmake --preset fuzz)")
  endif()
  target_compile_options(velcrest_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(velcrest_options INTERFACE -fsanitize=address,undefined)
endif()

option(VELCREST_TSAN "Build with ThreadSanitizer (the tsan preset; the tests labelled tsan)" OFF)
if(VELCREST_TSAN)
  target_compile_options(velcrest_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velcrest_options INTERFACE -fsanitize=thread)
endif()

# velcrest_library(NAME DIR [LIBS ...]): a static library from every source file under DIR
# (sources in a "gui" subfolder are left to the caller).
function(velcrest_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui ${dir}/*.qrc)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC velcrest_options ${ARG_LIBS})
endfunction()
