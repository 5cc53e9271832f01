# Read by CPack before it packs. CPack gives each archive it writes (the
# .tar.gz, the .zip, the .deb and the archives inside it) the time in
# SOURCE_DATE_EPOCH where that is set: the last commit's time unless the
# caller set another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUORVANE_SOURCE_DATE_EPOCH}")
endif()
