# The command contract committed beside the page's bridge must be, byte for byte, the one this
# build wrote from the command table: the page's command types are derived from the committed copy.
#   cmake -DWRITTEN=<the build's file> -DCOMMITTED=<web/src/native/command-contract.json> -P committed_contract.cmake
set(regenerate "regenerate it from the table with: cd web && npm run contract")
if(NOT EXISTS "${COMMITTED}")
  message(FATAL_ERROR "no committed command contract at ${COMMITTED}; ${regenerate}")
endif()
file(READ "${WRITTEN}" written)
file(READ "${COMMITTED}" committed)
if(NOT written STREQUAL committed)
  execute_process(COMMAND diff -u "${COMMITTED}" "${WRITTEN}" OUTPUT_VARIABLE difference)
  string(SUBSTRING "${difference}" 0 6000 difference)
  message("${difference}")
  message(FATAL_ERROR "${COMMITTED} is not the contract the command table writes; ${regenerate}")
endif()
