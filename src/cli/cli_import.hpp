#pragma once
// `vyx import flow-yaml <flow.yaml> --out <scenario.json> [--name <name>]
// [--app-id <id>] [--force] [--json]`.

#include "base/errors.hpp"
#include "cli/args.hpp"

namespace vyx::cli_import {

Status run(ArgIterator& it);

}  // namespace vyx::cli_import
