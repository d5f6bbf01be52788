# The agent's code is built as layers, each a static library that links only
# the layers below it:
#
#   platform  <-  qol  <-  codec, config  <-  relay  <-  host, local  <-  service
#
# Every layer compiles against a view of the source tree that holds only its
# own folder and the folders below it (symbolic links under the build tree),
# so an include of a header from a layer above fails to compile instead of
# slipping through. Programs, tools and tests sit on top and see everything.

set(ZUR_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layer-views)

# zur_layer(NAME FOLDERS folder... BELOW layer...)
# FOLDERS are the layer's own source folders (relative to the source root);
# BELOW are the layers it builds on, whose folders join its view.
function(zur_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;BELOW" ${ARGN})
  set(view ${ZUR_LAYER_VIEWS}/${name})
  set(folders ${L_FOLDERS})
  foreach(below ${L_BELOW})
    get_property(below_folders GLOBAL PROPERTY ZUR_LAYER_FOLDERS_${below})
    list(APPEND folders ${below_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY ZUR_LAYER_FOLDERS_${name} ${folders})

  file(REMOVE_RECURSE ${view})
  foreach(folder ${folders})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()

  set(sources)
  foreach(folder ${L_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  add_library(zur_${name} STATIC ${sources})
  target_include_directories(zur_${name} PRIVATE ${view})
  # The in-house library's headers are also included by their bare names.
  if(NOT name STREQUAL "platform")
    target_include_directories(zur_${name} PRIVATE ${view}/libqol-1.0)
  endif()
  foreach(below ${L_BELOW})
    target_link_libraries(zur_${name} PUBLIC zur_${below})
  endforeach()
  target_link_libraries(zur_${name} PRIVATE zur_warnings)
endfunction()
