// The client identifier written to installDir\config.ini.
#pragma once
#include <functional>
#include <string>

void WriteClientIdentity();
// The two halves of WriteClientIdentity, for a caller that works the identifier out
// ahead (the adapter query costs tens of milliseconds, more with many adapters).
// MakeClientIdentity gives 0 when the installer's own file name cannot be had; the
// write is then given null and writes nothing, after the same check of the path.
int MakeClientIdentity(std::wstring* identity);
void WriteClientIdentity(const std::wstring* identity);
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
