# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The time stamps
# in the package are SOURCE_DATE_EPOCH; like Debian's own tools, cpack takes it
# from the date of the changelog's latest entry unless the caller has set it,
# so that a package made twice from one commit is the same byte for byte.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
find_program(ZELT_DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(NOT ZELT_DPKG_PARSECHANGELOG)
  message(WARNING "dpkg-parsechangelog not found: the package takes the time of the build")
  return()
endif()
execute_process(
  COMMAND ${ZELT_DPKG_PARSECHANGELOG} -l ${CPACK_ZELT_CHANGELOG} -S Timestamp
  OUTPUT_VARIABLE timestamp
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} ${timestamp})
