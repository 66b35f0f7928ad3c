# Fails unless the Windows DLL exports exactly plugMain and SetLogCallback, under those undecorated
# names, and imports only DLLs that every Windows has (no MinGW runtime such as libstdc++-6.dll,
# libgcc_s_seh-1.dll or libwinpthread-1.dll, no C++ redistributable). Reads `objdump -p`.
cmake_policy(VERSION 3.24)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

# Exported names: the lines "[   n] name" of the name pointer table.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([\t ]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${out}")
# (No list operations on the raw lines: CMake lists give brackets a meaning.)
string(REGEX REPLACE "[\t ]*\\[ *[0-9]+\\] " "" names "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[^\n]+" exports "${names}")
list(SORT exports)
if(NOT exports STREQUAL "SetLogCallback;plugMain")
  message(FATAL_ERROR "exported: '${exports}'")
endif()

# Imported DLLs, compared without case.
set(system kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll ntdll.dll ws2_32.dll
  opengl32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${out}")
set(imports)
foreach(line ${lines})
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
  if(NOT dll IN_LIST system AND NOT dll MATCHES "^api-ms-win-crt-")
    message(FATAL_ERROR "imports '${dll}', which Windows does not ship")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
