// The values of the registry key that the archiver and the client share, as the tests set and read
// them (texts; the key is created when missing).
#pragma once

#include <string>

namespace testutil {

void SetClientSetting(const std::string& name, const std::string& value);
// The stored text, or "<absent>".
std::string ClientSetting(const std::string& name);

} // namespace testutil
