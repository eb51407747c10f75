# The upstream part of a package build's Debian version, made afresh by every
# cpack run so that apt takes a rebuilt package for an upgrade:
#
#   <project version>+<UTC date and time>[.git<commits>.<commit>]
#   8.3.1+20261217T224300.git1234.1a2b3c4
#
# The date and time come first: they alone order two builds, whatever the
# checkout. A commit count does not (a shallow clone counts 1, another branch
# counts differently), so it and the commit only say what was built (the
# commit in git's seven digits: the package files' names stay within the 80
# characters Debian's archive tools ask for). A tree
# that is no git checkout of its own (an unpacked archive, git missing, or a
# checkout git refuses to read) gets the date and time alone. Each sorts
# above the bare project version, the packages' version before this rule.
# SOURCE_DATE_EPOCH, when set, is the date and time (string(TIMESTAMP) reads
# it), for a build that must be reproduced.
#
# include()d: ravelo_deb_upstream_version(<out> <source dir> <project version>).
# Run as a script, it prints the version:
#   cmake -DSOURCE_DIR=<dir> -DPROJECT_VERSION=<x.y.z> -P deb-version.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(ravelo_deb_upstream_version out source_dir project_version)
  string(TIMESTAMP stamp "%Y%m%dT%H%M%S" UTC)
  set(version "${project_version}+${stamp}")
  find_program(RAVELO_GIT git)
  if(RAVELO_GIT)
    # Only the source folder's own checkout: an archive unpacked inside some
    # other repository must not take that repository's commits.
    execute_process(COMMAND "${RAVELO_GIT}" -C "${source_dir}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE top_status ERROR_QUIET)
    if(top_status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" source_real)
    endif()
    if(top_status EQUAL 0 AND top STREQUAL source_real)
      execute_process(COMMAND "${RAVELO_GIT}" -C "${source_dir}" rev-list --count HEAD
                      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE count_status ERROR_QUIET)
      execute_process(COMMAND "${RAVELO_GIT}" -C "${source_dir}" rev-parse --short=7 HEAD
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE commit_status ERROR_QUIET)
      if(count_status EQUAL 0 AND commit_status EQUAL 0 AND count MATCHES "^[0-9]+$"
         AND commit MATCHES "^[0-9a-f]+$")
        string(APPEND version ".git${count}.${commit}")
      endif()
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# ravelo_deb_changelog(<template> <folder> <package> <version> <date>): the
# package's Debian changelog, for that version, as <folder>/changelog.Debian.gz
# (gzip -n: no name or time stamp, the same bytes for the same entry).
function(ravelo_deb_changelog template folder package version date)
  set(RAVELO_DEB_PACKAGE "${package}")
  set(RAVELO_DEB_VERSION "${version}")
  set(RAVELO_DEB_DATE "${date}")
  configure_file("${template}" "${folder}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nc "${folder}/changelog.Debian"
                  OUTPUT_FILE "${folder}/changelog.Debian.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog of ${package} failed")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SOURCE_DIR OR NOT PROJECT_VERSION)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -DPROJECT_VERSION=<x.y.z> -P deb-version.cmake")
  endif()
  ravelo_deb_upstream_version(version "${SOURCE_DIR}" "${PROJECT_VERSION}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
endif()
