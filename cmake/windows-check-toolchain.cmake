# Configures the project as a 64-bit Windows build with Debian's MinGW-w64 cross compiler, to compile
# (never link) the sources a Windows build compiles; tools/windows-check drives it. Qt for Windows is
# not packaged on Debian, so Qt's headers and its code generators (moc, uic, rcc) come from the Linux
# Qt 5 packages; the Windows branches of those headers are the ones parsed, since the compiler defines
# _WIN32. Other packages are found the Linux way too, only so that configuring succeeds: nothing the
# check builds links against them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
set(Qt5_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/Qt5)
# Found libraries are Linux shared objects: give them the import-library property that a Windows
# link line asks for, once every directory has found its packages.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-check-imports.cmake)
