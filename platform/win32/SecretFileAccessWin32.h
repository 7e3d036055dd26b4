#pragma once

#include "platform/SecretFileAccess.h"

#include <string>
#include <windows.h>

namespace korvane {

// The judgement of judgeSecretFileAccess() on a security descriptor already
// read (its owner and access list); `path` only goes into the remedy.
SecretFileAccess judgeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, const std::string& path);

}  // namespace korvane
