# The program's name and version as app/version.h spells them, so that the
# launcher and the Windows builds never type them a second time.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../app/version.h" _name_line ENCODING UTF-8 REGEX "APP_NAME = QStringLiteral")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../app/version.h" _version_line ENCODING UTF-8 REGEX "APP_VERSION = QStringLiteral")
string(REGEX REPLACE ".*QStringLiteral\\(\"([^\"]+)\"\\).*" "\\1" TALLIMER_APP_NAME "${_name_line}")
string(REGEX REPLACE ".*QStringLiteral\\(\"([^\"]+)\"\\).*" "\\1" TALLIMER_APP_VERSION "${_version_line}")
if(TALLIMER_APP_NAME STREQUAL "" OR TALLIMER_APP_VERSION STREQUAL "" OR TALLIMER_APP_NAME MATCHES "APP_NAME"
   OR TALLIMER_APP_VERSION MATCHES "APP_VERSION")
  message(FATAL_ERROR "app/version.h: APP_NAME or APP_VERSION not found")
endif()
