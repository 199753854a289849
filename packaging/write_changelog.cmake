# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): writes the changelog signed by the
# package's maintainer, which may be given only then (cpack -D CPACK_DEBIAN_PACKAGE_MAINTAINER=...),
# compressed as Debian wants it: maximum compression and no timestamp.
set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/larkpost")
file(MAKE_DIRECTORY "${doc}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9 -n -f "${doc}/changelog" RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "could not compress the changelog")
endif()
