# Writes OUTPUT, a header defining QW_BUILD_COMMIT: the commit quillwork is
# built from, for `quillwork --version`. In this order: COMMIT when given
# (-DQW_BUILD_COMMIT=... for a packager's own builds); git, when SOURCE_DIR is
# the top of a git checkout ("-dirty" after it when the tree has changes);
# cmake/source_commit.txt, which `git archive` fills in (export-subst), for a
# tree unpacked from such an archive; else "unknown". The header is rewritten
# only when its text changes, so an unchanged commit rebuilds nothing.
set(commit "${COMMIT}")

if(NOT commit)
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A tree unpacked inside another project's checkout is not that project.
    if(NOT failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(NOT failed AND top STREQUAL source)
      execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12 --exclude=*
                      OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(failed)
        set(commit "")
      endif()
    endif()
  endif()
endif()

if(NOT commit AND EXISTS ${SOURCE_DIR}/cmake/source_commit.txt)
  file(STRINGS ${SOURCE_DIR}/cmake/source_commit.txt archived LIMIT_COUNT 1)
  # Outside an archive the file holds its placeholder.
  if(archived MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${archived}" 0 12 commit)
  endif()
endif()

# Into a C string as it is: only what a commit name holds.
string(REGEX REPLACE "[^0-9A-Za-z._+-]" "" commit "${commit}")
if(NOT commit)
  set(commit "unknown")
endif()

set(text "// Made by cmake/build_commit.cmake at build time.\n#define QW_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
