# Runs the build's install step into a fresh folder and checks that a desktop finds the tool there: the program,
# its desktop entry in the applications folder, and the icon the entry names in the icon theme.
# cmake -D BUILD=<build folder> -D PREFIX=<folder> -D BINDIR=<bin> -D DATADIR=<share> -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE result
                OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install step failed: ${result}")
endif()

set(program "${PREFIX}/${BINDIR}/quarlend-sql-vellamont")
set(entry "${PREFIX}/${DATADIR}/applications/quarlend-sql-vellamont.desktop")
set(icon "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/quarlend-sql-vellamont.svg")
foreach(installed IN ITEMS "${program}" "${entry}" "${icon}")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(STRINGS "${entry}" lines)
foreach(expected IN ITEMS "[Desktop Entry]" "Type=Application" "Name=Quarlend SQL Vellamont"
                          "Exec=quarlend-sql-vellamont" "Icon=quarlend-sql-vellamont")
  if(NOT expected IN_LIST lines)
    message(FATAL_ERROR "the desktop entry has no line ${expected}")
  endif()
endforeach()
file(READ "${icon}" picture)
if(NOT picture MATCHES "<svg")
  message(FATAL_ERROR "the icon is no SVG picture")
endif()
file(REMOVE_RECURSE "${PREFIX}")
