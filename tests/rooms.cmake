# What each folder of src/ may include, checked line by line:
#   cmake -DSOURCE_DIR=<checkout> -P tests/rooms.cmake
# Each folder's rule is in ARCHITECTURE.md; this is the part of it that a
# file's first lines show. A quoted include must start with one of the
# folder's allowed prefixes. "standard only" means that every <...> include
# is of the C++ standard library (no ".h") or <immintrin.h>, the vector
# methods' intrinsics, so nothing there can reach the system.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -P rooms.cmake")
endif()

set(faults "")
set(checked 0)

# check_room(<glob> <standard only: ON/OFF> <allowed prefixes>...)
function(check_room glob standard_only)
  file(GLOB files LIST_DIRECTORIES false "${SOURCE_DIR}/${glob}")
  if(NOT files)
    set(faults "${faults}\n  no file matches ${glob}" PARENT_SCOPE)
    return()
  endif()
  list(LENGTH files count)
  math(EXPR checked "${checked} + ${count}")
  set(checked ${checked} PARENT_SCOPE)
  string(JOIN ", " prefixes ${ARGN})
  foreach(path IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(included "${CMAKE_MATCH_1}")
        set(allowed FALSE)
        foreach(prefix IN LISTS ARGN)
          string(FIND "${included}" "${prefix}" at)
          if(at EQUAL 0)
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          set(faults "${faults}\n  ${name}: \"${included}\" is not under ${prefixes}")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(included "${CMAKE_MATCH_1}")
        if(standard_only AND included MATCHES "\\.h$" AND NOT included STREQUAL "immintrin.h")
          set(faults "${faults}\n  ${name}: <${included}> is not of the C++ standard library")
        endif()
      else()
        set(faults "${faults}\n  ${name}: cannot read \"${line}\"")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

# The scan: pure, no system call; the error value is its only outside word.
check_room("src/demo_patcher/scan/*" ON "demo_patcher/scan/" "common/io_error.h")
# The file layer: the only code of src/demo_patcher that meets the system.
check_room("src/demo_patcher/file/*" OFF "demo_patcher/file/" "common/")
# The run: the scan and the file layer, never the system itself.
check_room("src/demo_patcher/*" ON "demo_patcher/" "common/")
# The console and entry point: the run only through demo_patcher.h.
check_room("src/main/*" OFF "main/" "common/" "demo_patcher/demo_patcher.h")
# Plain values and text: nothing of the tool above them.
check_room("src/common/*" OFF "common/")

if(faults)
  message(FATAL_ERROR "An include crosses a folder's rule:${faults}")
endif()
message(STATUS "${checked} files keep their folder's rule")
