# cmake -DSOURCE_DIR=... -P made_folders.cmake
# The record of the folders an installation makes (loomcast_made_folders, cmake/LoomcastInstall.cmake),
# over a stand-in system in a fresh folder of TMPDIR (a prefix and a polkit folder of its own):
#  - installed on the target: every missing folder on the way to a file's folder, none that was
#    there (an empty one included), the prefix and the folders above it that it makes, and the
#    polkit folder outside the prefix relative to it;
#  - staged (DESTDIR): only the folders that are Loomcast's alone, whatever the staging root lacks.
include(${SOURCE_DIR}/cmake/LoomcastInstall.cmake)
set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 name)
set(root "${tmp}/loomcast-made-folders-${name}")
function(expect name got)
  set(want ${ARGN})
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "${name}:\n  got  ${got}\n  want ${want}")
  endif()
  message(STATUS "PASS: ${name}")
endfunction()
set(folders bin libexec/loomcast share/applications share/icons/hicolor/scalable/apps share/loomcast
            "${root}/usr/share/polkit-1/actions")

# A system with bin, share and an empty libexec and share/applications, and polkit's folder.
file(MAKE_DIRECTORY "${root}/usr/local/bin" "${root}/usr/local/share/applications" "${root}/usr/local/libexec"
     "${root}/usr/share/polkit-1/actions")
loomcast_made_folders("${root}/usr/local" FALSE made ${folders})
expect("installed where bin, share, libexec and share/applications were" "${made}"
       libexec/loomcast share/icons/hicolor/scalable/apps share/icons/hicolor/scalable share/icons/hicolor
       share/icons share/loomcast)

# A prefix that is not there yet, nor the folder above it, nor polkit's.
file(REMOVE_RECURSE "${root}/usr/share/polkit-1")
loomcast_made_folders("${root}/opt/x/y" FALSE made ${folders})
expect("installed under a new prefix" "${made}"
       bin . .. ../.. libexec/loomcast libexec share/applications share share/icons/hicolor/scalable/apps
       share/icons/hicolor/scalable share/icons/hicolor share/icons share/loomcast
       ../../../usr/share/polkit-1/actions ../../../usr/share/polkit-1)

# Staged: the same new prefix, only Loomcast's own folders.
loomcast_made_folders("${root}/opt/x/y" TRUE made ${folders})
expect("staged" "${made}" libexec/loomcast share/loomcast)
file(REMOVE_RECURSE "${root}")
