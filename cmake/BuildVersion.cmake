# Run at every build (cmake -P): writes OUT, a C++ file defining kvd::buildVersion(), the version
# the Debian package of this build carries: VERSION, then "+git" and the commit's time (UTC) and
# hash; a tree with uncommitted changes takes the build's time and ends in ".local"; without git,
# "+build" and the build's time. OUT is rewritten only when the text changes.
string(TIMESTAMP now "%Y%m%d%H%M%S" UTC)
set(build_version "${VERSION}+build${now}")
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git
                ERROR_QUIET)
if(NOT no_git)
  execute_process(COMMAND git status --porcelain --untracked-files=no
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE changes ERROR_QUIET)
  if(changes)
    set(build_version "${VERSION}+git${now}.${sha}.local")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                            git log -1 --date=format-local:%Y%m%d%H%M%S --format=%cd
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(build_version "${VERSION}+git${stamp}.${sha}")
  endif()
endif()
set(text "// Written by cmake/BuildVersion.cmake at build time.\n#include \"BuildVersion.h\"\n\nconst char* kvd::buildVersion() {\n    return \"${build_version}\";\n}\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
