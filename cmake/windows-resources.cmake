# What makes zelvorine.exe a Windows program a user can double-click: the GUI subsystem (no
# console window beside the desktop window, none to close by mistake and take a download with
# it), and the resources Explorer and the loader read: icon, version and manifest.
enable_language(RC)
set_target_properties(zelvorine PROPERTIES WIN32_EXECUTABLE TRUE)

set(ZELVORINE_ICON ${PROJECT_SOURCE_DIR}/assets/zelvorine.ico)
set(ZELVORINE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/zelvorine.manifest)
set(ZELVORINE_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(ZELVORINE_COPYRIGHT_YEARS 2026)
configure_file(packaging/windows/zelvorine.manifest ${ZELVORINE_MANIFEST} @ONLY)
configure_file(packaging/windows/zelvorine.rc.in ${CMAKE_CURRENT_BINARY_DIR}/zelvorine.rc @ONLY)
target_sources(zelvorine PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zelvorine.rc)
# windres reads the icon and the manifest itself; CMake does not see them as inputs.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/zelvorine.rc PROPERTIES
  OBJECT_DEPENDS "${ZELVORINE_ICON};${ZELVORINE_MANIFEST}")

# The linker's map names every archive a member was taken from: the list of libraries whose
# notices the release ZIP must carry (scripts/third-party-notices.py reads it).
target_link_options(zelvorine PRIVATE "LINKER:-Map=${CMAKE_CURRENT_BINARY_DIR}/zelvorine.map")
