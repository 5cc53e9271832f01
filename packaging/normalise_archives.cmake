# Run by CPack after it has made the packages and before it copies them out
# (and writes their checksums): the owner that the archives record becomes
# root, whoever built them. The .tar.gz is written again with GNU tar, in
# name order, every entry owned by 0:0 and timed at SOURCE_DATE_EPOCH,
# folders and programs 0755 and other files 0644 whatever the umask,
# gzipped without a time; the .zip's Unix owner fields are set to 0 in
# place. The .deb already records root for everything; its ar members get
# the mode 100644, whatever the umask. Where the static-pie
# program is built (CPACK_QUORVANE_STATIC_PROGRAM), the .tar.gz's
# bin/quorvane is that program, stripped, in place of the dynamically
# linked one that the .deb keeps.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    get_filename_component(folder "${package}" DIRECTORY)
    set(unpacked "${folder}/normalise")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(COMMAND tar -xzf "${package}" -C "${unpacked}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not unpack ${package}")
    endif()
    file(GLOB top RELATIVE "${unpacked}" "${unpacked}/*")
    if(CPACK_QUORVANE_STATIC_PROGRAM)
      set(program "${unpacked}/${top}/bin/quorvane")
      if(NOT EXISTS "${program}" OR NOT EXISTS "${CPACK_QUORVANE_STATIC_PROGRAM}")
        message(FATAL_ERROR "no bin/quorvane in ${package}, or no ${CPACK_QUORVANE_STATIC_PROGRAM}")
      endif()
      file(COPY_FILE "${CPACK_QUORVANE_STATIC_PROGRAM}" "${program}")
      execute_process(COMMAND "${CPACK_QUORVANE_STRIP}" "${program}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not strip ${program}")
      endif()
    endif()
    execute_process(
      COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
              --mode=u=rwX,go=rX
              --format=gnu -C "${unpacked}" -cf - ${top}
      COMMAND gzip -9n
      OUTPUT_FILE "${package}"
      RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
      message(FATAL_ERROR "could not pack ${package} again")
    endif()
    file(REMOVE_RECURSE "${unpacked}")
  elseif(package MATCHES "\\.deb$")
    execute_process(COMMAND perl "${CMAKE_CURRENT_LIST_DIR}/normalise_deb.pl" "${package}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the member modes in ${package}")
    endif()
  elseif(package MATCHES "\\.zip$")
    execute_process(COMMAND perl "${CMAKE_CURRENT_LIST_DIR}/normalise_archives.pl" "${package}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the owners in ${package}")
    endif()
  endif()
endforeach()
