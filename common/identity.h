// The client identifier written to installDir\config.ini.
#pragma once
#include <string>

void WriteClientIdentity();
std::string ComputeSerialGuid(const std::string& versionText, const std::string& fileName);
