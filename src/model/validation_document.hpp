#pragma once
// The validation result document, as `vyx validate --json` prints it and the
// servers' validate operation returns it.

#include <string_view>

#include "base/writer.hpp"

namespace vyx {
namespace validation {
struct Result;
}

namespace validation_document {

Status writeValidationJson(Writer& w, std::string_view scenarioPath, const validation::Result& result);

}  // namespace validation_document
}  // namespace vyx
