// The registry values that the manifest names.
#pragma once

void ApplyRegistryEntries();
