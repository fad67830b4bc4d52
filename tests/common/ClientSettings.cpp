/*
 * Stores and reads text values under one fixed registry key through the platform wrappers, opening
 * and closing the key on each call. A missing key or value reads back as "<absent>".
 */
#include "ClientSettings.h"

#include <gtest/gtest.h>

#include "Registry.h"

namespace testutil {

namespace {
constexpr const char* kKey = "Software\\Quillmark\\Quor\\5.0\\";
}

void SetClientSetting(const std::string& name, const std::string& value)
{
    plat::HKEY key = nullptr;
    // ASSERT_EQ returns from this void function when the key cannot be created, so no value is
    // written.
    ASSERT_EQ(plat::RegCreateKey(kKey, &key), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::RegSetTextValue(key, name, value), plat::ERROR_SUCCESS) << name;
    plat::RegCloseKey(key);
}

std::string ClientSetting(const std::string& name)
{
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(kKey, &key) != plat::ERROR_SUCCESS)
        return "<absent>";
    char buf[1024] = {};
    uint32_t size = sizeof buf;
    const long rc = plat::RegQueryValue(key, name, buf, &size);
    plat::RegCloseKey(key);
    // The value is read into a zeroed 1024-byte buffer and taken up to its first NUL.
    return rc == plat::ERROR_SUCCESS ? std::string(buf) : "<absent>";
}

} // namespace testutil
