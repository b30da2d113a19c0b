# The Windows zip: cpack -G ZIP (cmake --workflow --preset mingw), a flat
# folder as the Windows install rules lay it out. Its check is
# tests/ship/check-zip.sh.
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
