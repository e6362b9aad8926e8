// The one way the service makes its files and directories on disk: each
// appears whole or not at all, and is on disk once the call returns, so a
// start killed at any point leaves nothing a later start refuses.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::service {

enum class Made { Created, Existed };

// Creates `path` holding `contents`, private to its owner: written to a file
// without a name in the same directory, synced, linked into place and the
// directory synced. An existing `path` is left as it is (Existed), so of two
// starts racing to create it, both go on with the one that won.
Result<Made> CreateWholeFile(const std::string& path, std::string_view contents);

// Creates `dir` and its missing parents, private to their owner, each synced
// into its parent.
Status CreateDirs(const std::string& dir);

// The directory part of `path` ("." when it has none).
std::string DirName(const std::string& path);

}  // namespace quarn::service
