# Link checks for the libraries that other programs link alone.
#
# loomcast_link_closure(<target> <out-var>) lists every library <target> links, directly or
# through the project's own libraries (targets named loomcast*), public or private, as the link
# properties name them. Other libraries (Qt, zlib, ...) are listed but not entered.
#
# loomcast_check_links(<target> [ONLY lib ...] [NONE_MATCHING regex ...]) stops the configuration
# when the closure holds a library outside ONLY or one matching a NONE_MATCHING pattern.

function(loomcast_link_closure target out)
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo current)
    set(libs "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${current} ${property})
      if(value)
        list(APPEND libs ${value})
      endif()
    endforeach()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib STREQUAL "" OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      if(TARGET ${lib} AND lib MATCHES "^loomcast")
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(loomcast_check_links target)
  cmake_parse_arguments(C "" "" "ONLY;NONE_MATCHING" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  loomcast_link_closure(${target} closure)
  foreach(lib IN LISTS closure)
    if(C_ONLY AND NOT lib IN_LIST C_ONLY)
      message(FATAL_ERROR "${target} must link only ${C_ONLY}, but links ${lib} (all: ${closure})")
    endif()
    foreach(pattern IN LISTS C_NONE_MATCHING)
      if(lib MATCHES "${pattern}")
        message(FATAL_ERROR "${target} must link nothing matching '${pattern}', but links ${lib} (all: ${closure})")
      endif()
    endforeach()
  endforeach()
endfunction()

# loomcast_check_includes(<target> NONE_MATCHING regex ...) stops the configuration when a source or
# header listed in <target> has an #include line naming a file that matches a pattern (say, a
# header of a library it must not know, even where the link would still succeed through another).
function(loomcast_check_includes target)
  cmake_parse_arguments(C "" "" "NONE_MATCHING" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  if(NOT sources)
    return()
  endif()
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    if(NOT EXISTS "${source}")
      continue()
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
      foreach(pattern IN LISTS C_NONE_MATCHING)
        if(included MATCHES "${pattern}")
          message(FATAL_ERROR "${target} must include nothing matching '${pattern}', but ${source} includes ${included}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The project's own rules; called once every library exists.
function(loomcast_check_project_links)
  # The root helper: its protocol, zlib and Qt Core, nothing else.
  loomcast_check_links(loomcast-helper
    ONLY loomcast_helper_core loomcast_helper_protocol Qt6::Core ZLIB::ZLIB Threads::Threads)
  # What the application shares with the helper.
  loomcast_check_links(loomcast_helper_protocol ONLY Qt6::Core)
  # The formats: plain C++ for the thumbnailer, the preview service and the fuzzers.
  loomcast_check_links(loomcast_embroidery NONE_MATCHING "^Qt" "^QCoro" "^loomcast_(common|devices|adapter_api)")
  # The app-group folders: for the share command, without the store and its network stack.
  loomcast_check_links(loomcast_appgroup
    NONE_MATCHING "Network" "^loomcast_(devices|adapter_api|embroidery|platform)$")
  # The renderer and the file-manager companions: the formats, the renderer and Qt, no stores,
  # no network, no settings; only the preview window uses widgets.
  set(_companion_forbidden "Network" "^QCoro" "Keychain" "^loomcast_(common|devices|adapter_api|platform|previews)$")
  loomcast_check_links(loomcast_preview_render NONE_MATCHING "Widgets" ${_companion_forbidden})
  loomcast_check_links(loomcast-thumbnailer NONE_MATCHING "Widgets" ${_companion_forbidden})
  loomcast_check_links(loomcast-preview NONE_MATCHING ${_companion_forbidden})
  # The preview service renders and caches; its files come through a download it is given
  # (loomcast_preview_download), so neither it nor the renderer knows the adapter client.
  set(_rendering loomcast_thin_render loomcast_preview_render loomcast_previews loomcast_preview_ui)
  foreach(library IN LISTS _rendering)
    loomcast_check_links(${library}
      NONE_MATCHING "Network" "^loomcast_(adapter_api|devices|platform|preview_download)$")
    loomcast_check_includes(${library} NONE_MATCHING "^(adapter_api|devices|platform)/" "^previews/download/")
  endforeach()
  loomcast_check_links(loomcast-share
    NONE_MATCHING "Network" "^loomcast_(devices|adapter_api|embroidery|platform|previews)$")
  # The uninstaller: the screen toolkit and the helper's constants, never a store.
  loomcast_check_links(loomcast-uninstall
    NONE_MATCHING "^loomcast_(devices|adapter_api|embroidery|platform|previews|flashing|flash_store|helper_core)$")
endfunction()
