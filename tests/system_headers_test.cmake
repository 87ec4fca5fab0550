cmake_minimum_required(VERSION 3.25)

# system_headers: only src/platform/ (and the Qt layers, which sit on Qt, not
# on our platform layer) may include the operating system's headers. Every
# other layer is portable C++20 with libcurl, so that a second platform twin
# is all another system needs. Also: nothing outside src/platform/ includes a
# twin's private headers (platform/posix/, platform/win32/), and no include
# climbs out of its folder with "..", which would get round the per-layer
# include roots that enforce the arrows.
#
#   cmake -DSOURCE_DIR=<checkout> -P system_headers_test.cmake

# Headers of POSIX and of Windows (matched without regard to case, as
# Windows file names are).
set(system_header_pattern
    "^[ \t]*#[ \t]*include[ \t]*<(unistd\\.h|fcntl\\.h|sys/[^>]*|pthread\\.h|signal\\.h|dirent\\.h|dlfcn\\.h|poll\\.h|termios\\.h|spawn\\.h|sched\\.h|semaphore\\.h|mntent\\.h|langinfo\\.h|iconv\\.h|libgen\\.h|pwd\\.h|grp\\.h|syslog\\.h|netdb\\.h|ifaddrs\\.h|linux/[^>]*|netinet/[^>]*|arpa/[^>]*|windows\\.h|winsock2?\\.h|ws2tcpip\\.h|winbase\\.h|winreg\\.h|winnt\\.h|windef\\.h|winuser\\.h|fileapi\\.h|handleapi\\.h|synchapi\\.h|processthreadsapi\\.h|shlobj\\.h|shellapi\\.h|knownfolders\\.h|tchar\\.h|io\\.h|direct\\.h|process\\.h|conio\\.h|share\\.h)>")
set(private_header_pattern "^[ \t]*#[ \t]*include[ \t]*\"platform/(posix|win32)/")
set(climbing_pattern "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")

# Folders that are not layers of ours on the platform layer:
#   layeredui, webpanel, mainwindow: the Qt layers, which use Qt's own
#     stand-ins and, where Qt has none, the system directly;
#   sysrep: the stand-in for an external report library that is loaded by
#     name, built beside us only so that the tests have one.
set(exempt_folders platform layeredui webpanel mainwindow sysrep)
# Single files that still call the system, each with its reason (none now).
# A listed file that no longer exists fails the test, so the list cannot go
# stale.
set(exempt_files)

function(matches_system_header line out)
  string(TOLOWER "${line}" lower)
  if(lower MATCHES "${system_header_pattern}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The patterns themselves, so that a broken one cannot pass by matching
# nothing.
foreach(line "#include <unistd.h>" "  #  include <sys/stat.h>" "#include <Windows.h>" "#include <winsock2.h>"
             "#include <linux/openat2.h>" "#include <pthread.h>" "#include <io.h>")
  matches_system_header("${line}" hit)
  if(NOT hit)
    message(FATAL_ERROR "the system header pattern misses: ${line}")
  endif()
endforeach()
foreach(line "#include <string>" "#include <csignal>" "#include <curl/curl.h>" "#include \"platform/File.h\""
             "#include <filesystem>" "#include <system_error>")
  matches_system_header("${line}" hit)
  if(hit)
    message(FATAL_ERROR "the system header pattern takes a portable header: ${line}")
  endif()
endforeach()
if(NOT "#include \"platform/posix/UniqueFd.h\"" MATCHES "${private_header_pattern}"
   OR NOT "#include \"../run/X.h\"" MATCHES "${climbing_pattern}")
  message(FATAL_ERROR "the include patterns are broken")
endif()

foreach(file IN LISTS exempt_files)
  if(NOT EXISTS "${SOURCE_DIR}/src/${file}")
    message(FATAL_ERROR "src/${file} is exempt but gone: take it off the list")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hpp"
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.cc")
set(failures "")
set(scanned_layers "")
set(scanned 0)
foreach(relative IN LISTS sources)
  string(REGEX REPLACE "/.*" "" layer "${relative}")
  file(STRINGS "${SOURCE_DIR}/src/${relative}" lines REGEX "^[ \t]*#[ \t]*include")
  set(exempt FALSE)
  if(layer IN_LIST exempt_folders OR relative IN_LIST exempt_files)
    set(exempt TRUE)
  endif()
  if(NOT exempt)
    math(EXPR scanned "${scanned} + 1")
    list(APPEND scanned_layers ${layer})
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "${climbing_pattern}")
      string(APPEND failures "  src/${relative}: climbs out of its folder: ${line}\n")
    endif()
    if(layer STREQUAL "platform")
      continue()
    endif()
    if(line MATCHES "${private_header_pattern}" AND NOT relative IN_LIST exempt_files)
      string(APPEND failures "  src/${relative}: a platform twin's private header: ${line}\n")
    endif()
    if(NOT exempt)
      matches_system_header("${line}" hit)
      if(hit)
        string(APPEND failures "  src/${relative}: ${line}\n")
      endif()
    endif()
  endforeach()
endforeach()

# Not vacuous: every layer on the platform layer was found and read.
list(REMOVE_DUPLICATES scanned_layers)
foreach(layer transfer planning app run cli)
  if(NOT layer IN_LIST scanned_layers)
    message(FATAL_ERROR "no source of src/${layer}/ was scanned (SOURCE_DIR=${SOURCE_DIR})")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "system headers outside src/platform/:\n${failures}")
endif()
message(STATUS "${scanned} files of ${scanned_layers} include no system header")
