# Run at build time (cmake -DSOURCE_DIR= -DOUTPUT= -DBASE_VERSION= -P version.cmake), so a new
# commit shows in --version without configuring again; OUTPUT is rewritten only when it changes.
# The version comes from the tags:
#   a tag vX.Y.Z on the commit                  X.Y.Z
#   N commits after the newest such tag         X.Y.Z+N.gCOMMIT
#   no such tag                                 BASE_VERSION+N.gCOMMIT (N: commits in the history)
#   uncommitted changes                         the above and ".dirty"
#   no git history (a source archive)           BASE_VERSION
# The date is SOURCE_DATE_EPOCH when set, else the commit's: never the clock, so that the
# same sources give the same bytes.
cmake_minimum_required(VERSION 3.25)
find_package(Git QUIET)

function(git_output out)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(version ${BASE_VERSION})
set(commit "")
set(epoch "")
if(GIT_EXECUTABLE)
  git_output(commit rev-parse --short HEAD)
endif()
if(commit)
  git_output(described describe --tags --long --match "v[0-9]*.[0-9]*.[0-9]*" HEAD)
  if(described MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)-([0-9]+)-g[0-9a-f]+$")
    set(version ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 EQUAL 0)
      string(APPEND version "+${CMAKE_MATCH_2}.g${commit}")
    endif()
  else()
    git_output(count rev-list --count HEAD)
    set(version "${BASE_VERSION}+${count}.g${commit}")
  endif()
  git_output(changes status --porcelain --untracked-files=no)
  if(changes)
    string(APPEND version ".dirty")
  endif()
  git_output(epoch log -1 --format=%ct HEAD)
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
endif()
set(date "")
if(epoch MATCHES "^[0-9]+$")
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # string(TIMESTAMP) reads it in place of the clock
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()

file(CONFIGURE OUTPUT ${OUTPUT}.new CONTENT
"// Written by cmake/version.cmake at build time.
#define QEL_VERSION \"${version}\"
#define QEL_VERSION_COMMIT \"${commit}\"
#define QEL_VERSION_DATE \"${date}\"
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
