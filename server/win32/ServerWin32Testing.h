#pragma once

// Ways for the Windows server tests to make the system's start-up calls fail.
namespace korvane {

// The security package library to load in place of the system's; null for the system's.
void setSecurityLibraryForTesting(const char* name);

// Makes every Winsock start-up fail with `error`; 0 for the real start-up.
void setWinsockStartFailureForTesting(int error);

}  // namespace korvane
