# The Windows build (mingw-w64, see cmake/mingw-w64-x86_64.cmake): the Win32 libraries, the
# manifest in every program, the test helpers without fork, and the native desktop program.
# Included at the end of CMakeLists.txt when WIN32, after every target exists.

# libsodium is linked statically; its headers must not ask for a DLL.
# The C99 printf of mingw (%zu, %lld, %hhd) rather than the system runtime's older one.
add_compile_definitions(SODIUM_STATIC _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000007 __USE_MINGW_ANSI_STDIO=1)
set(ORU_WIN_LIBS ws2_32 iphlpapi shell32 ole32 advapi32)
target_link_libraries(oru_objects PUBLIC ${ORU_WIN_LIBS})
target_link_libraries(oru_static PUBLIC ${ORU_WIN_LIBS})
target_link_libraries(oru PRIVATE ${ORU_WIN_LIBS})

set(ORU_WIN_RC ${CMAKE_SOURCE_DIR}/cmake/windows/manifest.rc)
set_source_files_properties(${ORU_WIN_RC} PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/oru.manifest)

# The native desktop program: gui/win32 (and gui/common) over the embedding interface.
file(GLOB ORU_WIN_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/gui/win32/*.cpp
     ${CMAKE_SOURCE_DIR}/gui/common/*.cpp)
if(ORU_WIN_GUI_SOURCES)
  add_executable(oru-gui WIN32 ${ORU_WIN_GUI_SOURCES})
  target_include_directories(oru-gui PRIVATE ${CMAKE_SOURCE_DIR}/gui ${CMAKE_SOURCE_DIR}/gui/win32
    ${ORU_LIB_INCLUDES})
  target_link_libraries(oru-gui PRIVATE oru_static comctl32 comdlg32 gdi32 user32 shell32 ole32 uuid)
  install(TARGETS oru-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(ORU_TESTS)
  # The helpers' Windows form replaces the fork and pseudo-terminal ones.
  set_property(TARGET oru_test_support PROPERTY SOURCES
    ${CMAKE_SOURCE_DIR}/tests/win32/support_win32.cpp ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)

  # The test programs' main leaves out, and reports as skipped, the tests that name a platform
  # difference (the table in tests/win32/test_main_win32.cpp).
  add_library(oru_win_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/win32/test_main_win32.cpp)
  target_link_libraries(oru_win_test_main PUBLIC GTest::gtest)
  target_include_directories(oru_win_test_main PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)

  # Suites written against POSIX calls (terminal settings, signals, fork, modes) cannot be
  # compiled for Windows; each is replaced by one skipped test that says why.
  set(ORU_WIN_LEFT_OUT_SUITES
    "platform_test: it drives POSIX terminals (termios) and descriptors; platform_win32_test covers the Windows forms"
    "locate_test: it builds paths from std::filesystem::path::c_str(), which is wide on Windows"
    "sync_lan_test: it polls descriptors and ignores SIGPIPE with POSIX calls; platform_win32_test covers Winsock"
    "reliability_concurrency_test: its helpers wait for signals (pause, fork)"
    "heap_canary_test: it replaces malloc and free with wrappers around the glibc allocator (__libc_malloc), which a Windows program cannot do"
    "reliability_secrets_lan_test: it counts the temporary files the engine opens by replacing the POSIX open and mkostemp calls (syscall, O_TMPFILE)"
    "reliability_fullfs_test: it mounts a small tmpfs in a private mount namespace (unshare, mount), which only Linux has"
    "private_files_test: it reads and sets POSIX mode bits and the umask; Windows keeps access in ACLs"
  )

  foreach(name ${ORU_TEST_NAMES_CXX})
    get_target_property(libs ${name} LINK_LIBRARIES)
    list(TRANSFORM libs REPLACE "^GTest::gtest_main$" "oru_win_test_main")
    set_target_properties(${name} PROPERTIES LINK_LIBRARIES "${libs}")
    target_compile_options(${name} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/win32/posix_compat.h")
    foreach(line ${ORU_WIN_LEFT_OUT_SUITES})
      if(line MATCHES "^${name}: (.*)$")
        set_property(TARGET ${name} PROPERTY SOURCES ${CMAKE_SOURCE_DIR}/tests/win32/left_out_win32.cpp)
        target_compile_definitions(${name} PRIVATE ORU_WIN_LEFT_OUT="${CMAKE_MATCH_1}"
          ORU_WIN_SUITE=${name})
      endif()
    endforeach()
  endforeach()

  # C programs written against POSIX sockets, directory walks and processes.
  set(ORU_WIN_LEFT_OUT_C
    "embed_upkeep_test: it uses BSD sockets, nftw and fork"
  )
  file(GLOB ORU_WIN_TESTS_C CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/c_api/*_test.c)
  foreach(src ${ORU_WIN_TESTS_C})
    get_filename_component(name ${src} NAME_WE)
    target_compile_options(${name}_c PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/win32/posix_compat.h")
    foreach(line ${ORU_WIN_LEFT_OUT_C})
      if(line MATCHES "^${name}: (.*)$")
        set_property(TARGET ${name}_c PROPERTY SOURCES ${CMAKE_SOURCE_DIR}/tests/win32/left_out_win32.c)
        target_compile_definitions(${name}_c PRIVATE ORU_WIN_LEFT_OUT="${CMAKE_MATCH_1}")
        # ctest counts exit code 77 as skipped.
        set_tests_properties(${name}_c PROPERTIES SKIP_RETURN_CODE 77)
      endif()
    endforeach()
  endforeach()

  # The desktop smoke test's typist for letters the X keyboard under Wine lacks.
  add_executable(oru_type_text ${CMAKE_SOURCE_DIR}/tests/win32/type_text.cpp)

  # Tests of the Windows forms themselves.
  file(GLOB ORU_WIN_OWN_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*_test.cpp)
  foreach(src ${ORU_WIN_OWN_TESTS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE oru_test_support oru_win_test_main)
    target_compile_definitions(${name} PRIVATE
      ORU_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORU_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endforeach()
endif()

# Every program gets the manifest; every compiled target the runtime's spellings.
get_property(ORU_WIN_TARGETS DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${ORU_WIN_TARGETS})
  get_target_property(type ${t} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${t} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/windows/compat.h")
  endif()
  if(type STREQUAL "EXECUTABLE")
    target_sources(${t} PRIVATE ${ORU_WIN_RC})
  endif()
endforeach()
