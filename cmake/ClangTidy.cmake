# clang-tidy on every C++ source compiled after this, with the checks of the .clang-tidy at the root;
# a finding is an error. It runs beside the compiler, so each file is checked once per build of it.
find_program(KV_CLANG_TIDY_EXE NAMES clang-tidy clang-tidy-14 REQUIRED)
if(CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
  message(FATAL_ERROR "KV_CLANG_TIDY needs a build folder apart from the sources")
endif()

# moc, uic and rcc write their sources into the build folder, and CMake before 3.27 (SKIP_LINTING)
# checks them too. clang-tidy takes the .clang-tidy nearest a source, so one here leaves them alone;
# it must enable some check, and an Objective-C one never fires on C++.
file(WRITE ${CMAKE_BINARY_DIR}/.clang-tidy
     "# Generated code is not ours to fix.\nChecks: '-*,objc-forbidden-subclassing'\n")

set(CMAKE_CXX_CLANG_TIDY ${KV_CLANG_TIDY_EXE} --quiet --warnings-as-errors=*)
