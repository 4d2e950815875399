# Refuses at configure time a folder whose C or C++ sources would not be
# built: every folder holding them must be listed in ROUTER_DIRS (its *.cpp
# files go into routercore), except the top-level folders named in
# ROUTER_UNBUILT_DIRS, which have builds of their own or hold no program
# code. Without this, a new subsystem folder missing from the list, or a
# subfolder of a listed one, compiles nothing and its services silently
# stay no-ops.
set(ROUTER_UNBUILT_DIRS tests bench fuzz build cmake scripts data)

file(GLOB _router_top LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}
     CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*)
foreach(_top ${_router_top})
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${_top} OR _top MATCHES "^\\."
     OR _top IN_LIST ROUTER_UNBUILT_DIRS OR EXISTS ${CMAKE_SOURCE_DIR}/${_top}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE _router_files RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${_top}/*.cpp ${CMAKE_SOURCE_DIR}/${_top}/*.cc
       ${CMAKE_SOURCE_DIR}/${_top}/*.cxx ${CMAKE_SOURCE_DIR}/${_top}/*.c)
  foreach(_f ${_router_files})
    get_filename_component(_dir ${_f} DIRECTORY)
    if(NOT _dir IN_LIST ROUTER_DIRS)
      message(FATAL_ERROR "${_f}: the folder ${_dir} is not built. Add it to ROUTER_DIRS "
              "in CMakeLists.txt (or, for a top-level folder with a build of its own, "
              "to ROUTER_UNBUILT_DIRS in cmake/source_dirs.cmake).")
    elseif(NOT _f MATCHES "\\.cpp$")
      message(FATAL_ERROR "${_f}: only .cpp files of ${_dir} are built; rename it.")
    endif()
  endforeach()
endforeach()
