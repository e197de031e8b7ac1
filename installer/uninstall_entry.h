// The entry of the application in the system's list of installed programs.
#pragma once

int RegisterUninstallEntry();
