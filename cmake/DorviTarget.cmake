# Per-target compile settings: warnings, sanitizers, the shell's log domain. Nothing directory-wide.
function(dorvi_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(DORVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # The shell's targets log in one domain: G_MESSAGES_DEBUG=shell shows all their messages.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/shell/" at)
  if(at EQUAL 0)
    target_compile_definitions(${target} PRIVATE G_LOG_DOMAIN="shell")
  endif()
  if(DORVI_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# Adds every CMakeLists.txt found one level below the current directory.
function(dorvi_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# dorvi_include_root(<target> [<folder>])
#   Makes <folder> (relative to the project's root; default: the current source folder)
#   the one header folder <target> shows to itself and to whoever links it. Headers are
#   named from src/ (or from the project's root for folders outside src/):
#   src/shell/acl is included as "shell/acl/authority.h", config as "config/context.h".
#   Each target gets a root of its own in the build tree holding a single link to its
#   folder, so a layer sees exactly the folders of the targets it links: a header from a
#   layer above does not compile below. Never add src/ itself as an include folder.
function(dorvi_include_root target)
  if(ARGC GREATER 1)
    set(folder "${ARGV1}")
  else()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  string(REGEX REPLACE "^src/" "" name "${folder}")
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  # A fresh root each time: a link left from a folder the target no longer has would
  # otherwise keep that folder's headers in view. (Links are removed, not followed.)
  file(REMOVE_RECURSE "${root}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${name}" SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
