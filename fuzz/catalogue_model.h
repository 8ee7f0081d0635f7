// The record walk written once more, plainly, over the bytes in memory: what
// the catalogue must list for a file, and the code its opening must return.
#pragma once
#include <cstdint>
#include <string>

#include "catalogue/catalogue.h"
#include "common/result_code.h"

namespace ombrex::fuzz {

// Opens the file at path, which holds bytes, into archive, and checks the
// result and the whole entry list against the model walked from `start`. The
// archive stays open (when the opening succeeded) for the caller.
ResultCode openAndCheckCatalogue(Archive* archive, const std::string& path, const std::string& bytes,
                                 uint32_t start);

}  // namespace ombrex::fuzz
