# Run by CPack after it has installed into its staging folder and before it
# packs: every file and folder there gets the time of the project's last
# commit, and the modes Debian wants whatever the builder's umask (folders
# and programs 0755, other files 0644), so that two builds of one commit
# pack the same bytes.
set(epoch "${CPACK_QUORVANE_SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  set(epoch 0)
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@${epoch}" {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not set the staged files' times")
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ( -type d -o -type f -perm /111 )
          -exec chmod 0755 {} +
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -type f ! -perm /111 -exec chmod 0644 {} +
  COMMAND_ERROR_IS_FATAL ANY)
