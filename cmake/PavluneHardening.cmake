# The hardening flags a distribution builds with: stack protector, fortified C library calls,
# read-only relocations bound at start, position-independent executables.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# The fortified calls need the optimiser; a build that brings its own level keeps it.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
