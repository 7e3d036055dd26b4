#pragma once

// What the Windows serial backend shows its own tests.
#include "pad/SerialPortDevice.h"

#include <windows.h>

#include <cstddef>

namespace korvane {

// The settings record SetCommState is given for `line`, starting from
// `current` as GetCommState read it. False when the line is not supported.
bool commSettingsFor(const DCB& current, const SerialLineSettings& line, DCB& settings);

// Makes every write look as if the driver never completed it, cancelled or not.
void setWritesNeverCompleteForTesting(bool never);

// Write records given up while the driver may still own them: kept for the
// process's life. `abandonedWriteBytes` is the start of one's buffer.
std::size_t abandonedWriteCount();
const char* abandonedWriteBytes(std::size_t index);

}  // namespace korvane
