# Reads context/values.json (the values we chose, shared by the program and the web interface)
# and writes generated/context/values.hpp.
file(READ ${CMAKE_CURRENT_LIST_DIR}/values.json VISTREL_VALUES_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/values.json)
set(_vistrel_values_body "")
foreach(key product_name program_name version identifier asset_scheme asset_origin ipc_origin
        deep_link_scheme platform_domain preview_nonce runner_registry_host signin_client_id session_key)
  string(JSON _v GET "${VISTREL_VALUES_JSON}" ${key})
  string(APPEND _vistrel_values_body "inline constexpr std::string_view ${key} = \"${_v}\";\n")
endforeach()
# The page's background in each theme: the window shows it until the page paints.
string(APPEND _vistrel_values_body "\nnamespace page_background {\n")
foreach(key light dark)
  string(JSON _v GET "${VISTREL_VALUES_JSON}" page_background ${key})
  string(APPEND _vistrel_values_body "inline constexpr std::string_view ${key} = \"${_v}\";\n")
endforeach()
string(APPEND _vistrel_values_body "}  // namespace page_background\n")
string(APPEND _vistrel_values_body "\nnamespace release {\n")
foreach(key platform_api_base core_api workflow_api stream signin web_app updater_endpoint)
  string(JSON _v GET "${VISTREL_VALUES_JSON}" services ${key})
  string(APPEND _vistrel_values_body "inline constexpr std::string_view ${key} = \"${_v}\";\n")
endforeach()
string(APPEND _vistrel_values_body "}  // namespace release\n")
file(WRITE ${CMAKE_BINARY_DIR}/generated/context/values.hpp.new
"#pragma once
// Generated from context/values.json: the values we chose, shared with the web interface.
#include <string_view>

namespace vistrel::values {
${_vistrel_values_body}}  // namespace vistrel::values
")
file(COPY_FILE ${CMAKE_BINARY_DIR}/generated/context/values.hpp.new
     ${CMAKE_BINARY_DIR}/generated/context/values.hpp ONLY_IF_DIFFERENT)
