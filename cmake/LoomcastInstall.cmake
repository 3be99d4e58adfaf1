# What the install rules share with the install-time code: usable at configure time and, included
# from install(CODE), with CMAKE_INSTALL_PREFIX as `cmake --install --prefix` gives it.

# loomcast_helper_polkit_action(HELPER_PATH OUT): the polkit action of the helper installed at
# HELPER_PATH. One action (and one action file) per installed helper, so that installations under
# different prefixes never share an action file, nor take over each other's: the helper of the
# default prefix (/usr/local) keeps the plain name, any other's gets ".p" and the first 12 hex
# digits of the SHA-256 of its path (HelperProtocol::polkitActionFor says the same).
function(loomcast_helper_polkit_action helper_path out)
  set(action com.loomcast.macos.loomcasthelper)
  if(NOT helper_path STREQUAL "/usr/local/libexec/loomcast/loomcast-helper")
    string(SHA256 hash "${helper_path}")
    string(SUBSTRING "${hash}" 0 12 hash)
    string(APPEND action ".p${hash}")
  endif()
  set(${out} ${action} PARENT_SCOPE)
endfunction()

# loomcast_made_folders(PREFIX STAGED OUT FOLDER...): the folders an installation under PREFIX
# makes for files in the FOLDERs (below PREFIX, or absolute), as the lines of its record: relative
# to PREFIX ("bin", "libexec/loomcast", ".", "..", "../share/polkit-1/actions"). Installed on the
# target itself (STAGED false), each missing folder on the way to a FOLDER is made by it. Staged
# for a package (STAGED true: DESTDIR), which folders the target lacks is not known, so only the
# folders that are Loomcast's alone (named "loomcast") count, never those of the staging root.
function(loomcast_made_folders prefix staged out)
  set(made "")
  foreach(folder IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${prefix}/${folder}")
    endif()
    while(NOT folder MATCHES "^/*$")
      get_filename_component(name "${folder}" NAME)
      if(staged)
        if(NOT name STREQUAL "loomcast")
          break()
        endif()
      elseif(IS_DIRECTORY "${folder}")
        break()
      endif()
      file(RELATIVE_PATH line "${prefix}" "${folder}")
      string(REGEX REPLACE "/+$" "" line "${line}")
      if(line STREQUAL "")
        set(line ".")
      endif()
      list(APPEND made "${line}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  set(${out} ${made} PARENT_SCOPE)
endfunction()
