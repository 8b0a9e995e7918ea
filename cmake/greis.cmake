# greis_include_folder(TARGET SCOPE DIR...): makes the given source folders
# (relative to the current source folder) includable by TARGET, and with
# PUBLIC or INTERFACE by whatever links it, under their paths from the
# repository root ("decode/X.h", "platform/kernel/X.h") and nothing else.
# The include folder is generated in the build tree, one per target, holding
# a link per source folder; the repository root is never an include folder,
# so a header of a library that is not linked is not found.
function(greis_include_folder target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(dir ${ARGN})
    get_filename_component(source ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(parent ${root}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${relative} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# greis_library(NAME TYPE DIR...): a library of every .cpp directly under the
# given folders, whose headers are includable by itself and its users (see
# greis_include_folder). New source files are picked up at the next build.
function(greis_library name type)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} ${type} ${sources})
  greis_include_folder(${name} PUBLIC ${ARGN})
endfunction()
