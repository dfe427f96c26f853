#pragma once
// The framework's operation tables and argument readers, under the names this folder uses.
#include "framework/core/operations.hpp"

namespace vistrel::plugins {

using fw::args_of;
using fw::bool_arg;
using fw::missing_arg;
using fw::not_supported_text;
using fw::op_arg;
using fw::Operations;
using fw::OperationsPlugin;
using fw::OpName;
using fw::read_operation;
using fw::string_arg;
using fw::u64_arg;

}  // namespace vistrel::plugins
