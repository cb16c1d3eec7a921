# clang-tidy on every C++ source of the programs compiled after this (the tests and benchmarks turn
# it off for theirs), with the checks of the .clang-tidy at the root; a finding is an error. It runs
# beside the compiler through cmake/clang-tidy-cached, which skips a source whose exact preprocessed
# form it has found clean before, in this checkout or any other.
find_program(KV_CLANG_TIDY_EXE NAMES clang-tidy clang-tidy-14 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
  message(FATAL_ERROR "KV_CLANG_TIDY needs a build folder apart from the sources")
endif()

# moc, uic and rcc write their sources into the build folder, and CMake before 3.27 (SKIP_LINTING)
# checks them too. clang-tidy takes the .clang-tidy nearest a source, so one here leaves them alone;
# it must enable some check, and an Objective-C one never fires on C++.
file(WRITE ${CMAKE_BINARY_DIR}/.clang-tidy
     "# Generated code is not ours to fix.\nChecks: '-*,objc-forbidden-subclassing'\n")

set(CMAKE_CXX_CLANG_TIDY ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/clang-tidy-cached ${CMAKE_SOURCE_DIR}
                         ${CMAKE_BINARY_DIR} ${KV_CLANG_TIDY_EXE} --quiet --warnings-as-errors=*)
