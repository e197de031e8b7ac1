// The client identifier written to installDir\config.ini.
#pragma once
#include <functional>
#include <string>

void WriteClientIdentity();
std::string ComputeSerialGuid(const std::string& versionText, const std::string& fileName);

// What the identifier takes from the first network adapter.
struct AdapterFacts {
    std::string name;                // as the system reports it, "{xxxxxxxx-...}"
    unsigned char address[6] = {};  // first six bytes of the hardware address
};

// The identifier from its inputs alone: empty without an adapter; the machine part comes
// from the braced adapter name, or from 32 draws of random (each taken modulo 16) when
// the name does not have that form.
std::string ComposeSerialGuid(const AdapterFacts* adapter, const std::string& fileName,
                              const std::string& versionText, const std::function<int()>& random);
