# Optimised builds are hardened the way Debian hardens its own packages: the
# flags come from dpkg-buildflags with every hardening feature on (stack
# protector, fortified functions, read-only relocations bound at start-up),
# plus control-flow protection, which Debian 12's dpkg does not know yet. The
# tests run these builds, so the binary they check is the one the package
# ships. The sanitizer and fuzzer builds instrument every object themselves and
# stay as they are; a debug build is not optimised, and fortified functions
# need the optimiser.
#
# The optimisation level and debug information stay the build type's, and the
# source and build folders are mapped to fixed names, so that two builds of one
# commit in different folders give the same binary.
if(ZELT_SANITIZE OR ZELT_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

find_program(ZELT_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZELT_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
        "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
        ${ZELT_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
else()
  message(STATUS "dpkg-buildflags not found: the build takes no Debian hardening flags")
endif()

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection ZELT_HAVE_CF_PROTECTION)
if(ZELT_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

# The build folder may lie inside the source folder: the more specific map
# comes last, as the compiler applies the last one that matches.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
