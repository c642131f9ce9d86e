# Batched compiles: each target's C++ files compiled a few at a time, a batch
# being one file that includes them. The standard library, nlohmann-json,
# GoogleTest and the project's own headers are then read, and their templates
# generated, once per batch instead of once per file: that was most of a
# sanitized tree's build. tools/test.sh turns it on; a build for working on
# the code leaves it off, so a change recompiles one file.
#
# CMake's own unity build names the files by absolute path, which a compiler
# cache shared by checkouts in other folders would never find again; these
# batches name them relative to the checkout.
option(ZELTO_UNITY "Compile the C++ files of each target in batches" OFF)
set(ZELTO_UNITY_BATCH 8 CACHE STRING "C++ files per batch (ZELTO_UNITY)")

# Every file of a batch shares one translation unit, so names a file keeps to
# itself (an anonymous namespace, a static function) must differ between the
# files of one target.
function(zelto_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(batch "")
  set(count 0)
  set(index 0)
  set(made "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(path ${source})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${dir}/${path})
    endif()
    cmake_path(NORMAL_PATH path)
    cmake_path(IS_PREFIX ZELTO_SOURCE_ROOT ${path} NORMALIZE inside)
    # A file with flags of its own keeps its own compile.
    get_source_file_property(defines ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(NOT inside OR defines OR options)
      continue()
    endif()
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${ZELTO_SOURCE_ROOT} OUTPUT_VARIABLE relative)
    string(APPEND batch "#include \"${relative}\"\n")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR count "${count} + 1")
    if(count EQUAL ZELTO_UNITY_BATCH)
      _zelto_unity_write(${target} ${index} "${batch}" file)
      list(APPEND made ${file})
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _zelto_unity_write(${target} ${index} "${batch}" file)
    list(APPEND made ${file})
  endif()
  if(made)
    target_sources(${target} PRIVATE ${made})
    target_include_directories(${target} AFTER PRIVATE ${ZELTO_SOURCE_ROOT})
    # GCC takes an included file for a header and warns of a class there with
    # a member of a type of the file's own; in a batch that is as intended.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(_zelto_unity_write target index text out)
  set(file ${CMAKE_BINARY_DIR}/unity/${target}_${index}.cpp)
  # Written only when it changes, so that a new configuration rebuilds nothing.
  file(CONFIGURE OUTPUT ${file} CONTENT "// Made by cmake/Unity.cmake.\n${text}")
  set(${out} ${file} PARENT_SCOPE)
endfunction()

# Every target defined under `directory`, depth first.
function(zelto_unity_directory directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    zelto_unity_target(${target})
  endforeach()
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    zelto_unity_directory(${child})
  endforeach()
endfunction()
