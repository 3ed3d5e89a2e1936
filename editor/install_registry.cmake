# Install step: the editor's App Paths key and the installation key of the
# file-backed registry: the root the programs read (for the prefix /usr,
# /etc/klregistry) when installing to the configured prefix, else
# <prefix>/etc/klregistry. Run by cmake --install after KL_REG_TOOL,
# KL_BINDIR, KL_DATADIR, KL_CONFIGURED_PREFIX and KL_CONFIGURED_ROOT are set.
if(CMAKE_INSTALL_PREFIX STREQUAL KL_CONFIGURED_PREFIX)
  set(_root "$ENV{DESTDIR}${KL_CONFIGURED_ROOT}")
else()
  set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/etc/klregistry")
endif()
set(_bin "${CMAKE_INSTALL_PREFIX}/${KL_BINDIR}")
# The installation folder ends in a separator: the editor appends "Presets".
set(_data "${CMAKE_INSTALL_PREFIX}/${KL_DATADIR}/")

message(STATUS "Registry keys: ${_root}")
execute_process(COMMAND "${KL_REG_TOOL}" --root "${_root}" set
  "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\klmosvel4_x64.exe"
  Path --text "${_bin}"
  RESULT_VARIABLE _rc1)
execute_process(COMMAND "${KL_REG_TOOL}" --root "${_root}" set
  "HKLM\\SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath"
  "" --text "${_data}"
  RESULT_VARIABLE _rc2)
if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
  message(FATAL_ERROR "Could not write the registry keys under ${_root}")
endif()

# The programs read the root fixed when the project was configured.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL KL_CONFIGURED_PREFIX)
  message(WARNING "Installed to ${CMAKE_INSTALL_PREFIX} but configured for "
    "${KL_CONFIGURED_PREFIX}: run the programs with "
    "KL_REGISTRY_ROOT=${CMAKE_INSTALL_PREFIX}/etc/klregistry")
endif()
