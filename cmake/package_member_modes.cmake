# Run by cpack after it has made the package (CPACK_POST_BUILD_SCRIPTS). cpack
# gives each member of the .deb's ar archive the mode that the umask gave its
# file in the staging folder; dpkg-deb writes 100644 for every member whatever
# the umask, and so does this script, so that a package made under umask 002 is
# the same as one made under 022.
set(ar_magic_size 8)
set(ar_header_size 60)
set(ar_mode_offset 40)
set(ar_size_offset 48)
foreach(package ${CPACK_PACKAGE_FILES})
  set(mode_file ${package}.member-mode)
  file(WRITE ${mode_file} "100644  ")
  file(SIZE ${package} package_size)
  set(offset ${ar_magic_size})
  while(offset LESS package_size)
    file(READ ${package} header OFFSET ${offset} LIMIT ${ar_header_size})
    string(SUBSTRING "${header}" ${ar_size_offset} 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${offset} + ${ar_mode_offset}")
    execute_process(
      COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
      INPUT_FILE ${mode_file}
      COMMAND_ERROR_IS_FATAL ANY)
    # Members start at even offsets.
    math(EXPR offset "${offset} + ${ar_header_size} + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE ${mode_file})
endforeach()
