# The usual hardening of a Linux program, on by default: bounds-checked
# library calls (_FORTIFY_SOURCE=3, which needs an optimised build), stack
# protector and stack-clash probes, branch and return protection (CET on
# x86-64, BTI and PAC on 64-bit ARM), and a position-independent executable
# linked with full RELRO. The Windows
# .exe has its own: ASLR with high entropy and DEP, which MinGW's linker
# sets by default. Off for the sanitizer and fuzzer builds, whose runtimes
# do these checks their own way.
option(QUORVANE_HARDENING "Build with the usual hardening flags (Linux)" ON)

if(QUORVANE_HARDENING AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(
    -fstack-protector-strong
    -fstack-clash-protection
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    add_compile_options(-fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    # Branch target identification and return address signing.
    add_compile_options(-mbranch-protection=standard)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Reproducible output: no build folder's path in the files, and on Windows
# no link time in the .exe's header.
if(NOT MSVC)
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
if(WIN32 AND MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
