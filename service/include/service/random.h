// Random identifiers and keys from the kernel's generator.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace quarn::service {

// `bytes` random bytes as lower-case hex (twice as many characters).
Result<std::string> RandomHex(size_t bytes);

}  // namespace quarn::service
