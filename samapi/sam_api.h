#pragma once
// The client side of the SAM database interface: install check, samCall, the database
// description and the feature flags. Request blocks and replies are built and read
// with protocol/sam_calls.h.

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run.h"

namespace zelvano {

using SamRegisters = MuxRegisters;

// Reads SAMAPI into run.multiplexBase and runs the install check: true when a server
// answered it.
bool samApiInstalled(Run& run);

// samApiInstalled, and when not installed: bell,
// "*** Samapi not installed" on the console, then throws RunError{run_error::kDeviceUnavailable} (68).
void detectSamApi(Run& run);

// One database call: AX = multiplexBase + 1, DS:SI the request, ES:DI the reply as the
// caller prepared it. Returns the reply as the interface left it (unchanged when the
// call was not answered). Reports no error of its own.
std::string samCall(Run& run, std::string_view request, std::string reply);

// Function 3 into run.databaseInfo; functions 2 then 22 into run.features.
void readDatabaseInfo(Run& run);
void readFeatureFlags(Run& run);
FeatureFlags featureFlagsFrom(unsigned char bits);

// The 9 characters of databaseInfo from offset 4.
std::string databaseEdition(const Run& run);
// "Information source is the " + edition + " SAM CallSign database".
std::string informationSourceLine(const Run& run);

}  // namespace zelvano
