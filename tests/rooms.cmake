# Checks the part of each folder's rule (ARCHITECTURE.md) that can be read
# off its files and its library:
#   cmake -DSOURCE_DIR=<checkout> [-DSCAN_LIBRARY=<libquorvane_scan.a>
#         -DNM=<nm>] -P tests/rooms.cmake
# Every file under src/ belongs to one folder, and every include of it
# keeps to that folder's list: a quoted include names a header of an
# allowed folder (no ".."), an angled one, in the folders that may not
# meet the system, one of the C++ standard library's headers that do no
# I/O. With SCAN_LIBRARY, the symbols the scan's library takes from
# outside it are looked at too: only the C++ runtime's, the compiler's and
# the C library's memory and string functions, so it calls nothing of the
# system, whatever its includes.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -P rooms.cmake")
endif()

# The standard headers that the scan and the run may include: none of
# them reads or writes a file, a stream or the environment.
set(pure_headers algorithm array bit cctype cerrno climits cstddef cstdint cstring
    functional immintrin.h initializer_list iterator limits memory new optional span
    string string_view type_traits utility vector)

# The folders, most specific first: a file belongs to the first whose path
# starts its own. Each: path, may it meet the system (ON/OFF), then the
# prefixes of the quoted includes it may have.
set(folder_names scan file run main common)
set(scan_folder src/demo_patcher/scan/ OFF demo_patcher/scan/ common/io_error.h)
set(file_folder src/demo_patcher/file/ ON demo_patcher/file/ common/)
set(run_folder src/demo_patcher/ OFF demo_patcher/ common/)
set(main_folder src/main/ ON main/ common/ demo_patcher/demo_patcher.h)
set(common_folder src/common/ ON common/)

set(faults "")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*")
set(checked 0)
foreach(name IN LISTS files)
  if(NOT name MATCHES "\\.(h|cpp)$")
    continue()  # the .exe's manifest and resource script
  endif()
  set(owner "")
  foreach(folder IN LISTS folder_names)
    list(GET ${folder}_folder 0 path)
    string(FIND "${name}" "${path}" at)
    if(at EQUAL 0)
      set(owner ${folder})
      break()
    endif()
  endforeach()
  # The run is src/demo_patcher's own files; a folder of its own below it
  # needs a rule of its own.
  if(owner STREQUAL "run" AND name MATCHES "^src/demo_patcher/.*/")
    set(owner "")
  endif()
  set(rule ${${owner}_folder})
  if(owner STREQUAL "")
    string(APPEND faults "\n  ${name}: in no folder with a rule")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  list(GET rule 1 meets_system)
  list(SUBLIST rule 2 -1 prefixes)
  string(JOIN ", " prefix_text ${prefixes})
  # A line that continues with a backslash is joined to the next first.
  file(READ "${SOURCE_DIR}/${name}" text)
  string(REPLACE "\\\n" "" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include")
      continue()
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      set(allowed FALSE)
      foreach(prefix IN LISTS prefixes)
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
      if(included MATCHES "(^|/)\\.\\.?(/|$)")
        string(APPEND faults "\n  ${name}: \"${included}\" has a . or .. in its path")
      elseif(NOT allowed)
        string(APPEND faults "\n  ${name}: \"${included}\" is not under ${prefix_text}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(included "${CMAKE_MATCH_1}")
      if(NOT meets_system AND NOT included IN_LIST pure_headers)
        string(APPEND faults
               "\n  ${name}: <${included}> is not a standard header that does no I/O")
      endif()
    else()
      string(APPEND faults "\n  ${name}: cannot read \"${line}\"")
    endif()
  endforeach()
endforeach()

if(SCAN_LIBRARY)
  # Undefined in one of the library's objects and defined in none.
  execute_process(COMMAND "${NM}" -u -C "${SCAN_LIBRARY}" OUTPUT_VARIABLE undefined
                  RESULT_VARIABLE status)
  execute_process(COMMAND "${NM}" --defined-only -C "${SCAN_LIBRARY}" OUTPUT_VARIABLE defined)
  if(NOT status EQUAL 0)
    string(APPEND faults "\n  ${NM} could not read ${SCAN_LIBRARY}")
  endif()
  string(REPLACE ";" "," undefined "${undefined}")
  string(REPLACE "\n" ";" undefined "${undefined}")
  set(taken "")
  foreach(line IN LISTS undefined)
    if(line MATCHES "^ +[A-Za-z] (.+)$")
      set(symbol "${CMAKE_MATCH_1}")
      string(FIND "${defined}" " ${symbol}\n" at)
      if(at EQUAL -1 AND NOT symbol IN_LIST taken)
        list(APPEND taken "${symbol}")
      endif()
    endif()
  endforeach()
  # The C++ runtime, the compiler's helpers, the sanitizers' and coverage
  # hooks of the instrumented builds, and memory and string functions.
  set(runtime "^(std::|operator new|operator delete|__cxa_|__gxx_personality|_Unwind_|__stack_chk_fail|__cpu_model|__cpu_indicator_init|__asan_|__ubsan_|__sanitizer_|__sancov_|__start___sancov_|__stop___sancov_|__aarch64_|__llvm_|__gcov|__msan_|_GLOBAL_OFFSET_TABLE_|__dso_handle|typeinfo |vtable for __cxxabiv1::|(mem(chr|cmp|cpy|move|set)|strlen)$)")
  list(LENGTH taken count)
  foreach(symbol IN LISTS taken)
    if(NOT symbol MATCHES "${runtime}")
      string(APPEND faults "\n  the scan's library takes ${symbol} from outside it")
    endif()
  endforeach()
endif()

if(faults)
  message(FATAL_ERROR "A folder's rule is broken:${faults}")
endif()
message(STATUS "${checked} files keep their folder's rule")
if(SCAN_LIBRARY)
  message(STATUS "the scan's library takes ${count} symbols from outside it, all of the runtime")
endif()
