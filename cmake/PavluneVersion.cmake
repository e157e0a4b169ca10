# Version strings embedded into every program and library of the system, so that
# mdlFileInfo.GetFileInfo can read them back from the file.
set(PAVLUNE_COMPANY_NAME "Pavlune")
set(PAVLUNE_PRODUCT_NAME "Pavlune Agent")
set(PAVLUNE_LEGAL_COPYRIGHT "Copyright (C) 2026 Pavlune")

# pavlune_version_info(<target> FILE_DESCRIPTION <text> [ORIGINAL_FILENAME <name>])
function(pavlune_version_info target)
  cmake_parse_arguments(PVI "" "FILE_DESCRIPTION;ORIGINAL_FILENAME" "" ${ARGN})
  # filled in by the version-information layer
endfunction()
