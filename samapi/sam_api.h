#pragma once
// The client side of the SAM database interface: install check, samCall, the request
// blocks of functions 2, 3, 22, 4, 21, 23 and 24, the description and feature flags.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run.h"

namespace zelvano {

using SamRegisters = MuxRegisters;

// Segment values loaded into DS and ES for a database call (offsets SI = DI = 0).
inline constexpr uint16_t kRequestSegment = 0x0001;
inline constexpr uint16_t kReplySegment = 0x0002;

// Reads SAMAPI into run.multiplexBase and runs the install check. Not installed: bell,
// "*** Samapi not installed" on the console, then throws RunError{68}.
void detectSamApi(Run& run);

// multiplexBase from the SAMAPI value (decimal number at its start; 9900h when missing,
// empty, not a number or not above 0).
uint16_t multiplexBaseFrom(const std::optional<std::string>& samapi);

// True when an install-check AX means installed: low byte 01h, high byte not zero.
bool installCheckPassed(uint16_t ax);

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

// Request blocks, byte for byte.
std::string lookupCallRequest(std::string_view callsign);  // function 4
std::string countyRequest(std::string_view zip);           // function 21, first 5 characters
std::string callsignKey(std::string_view callsign);        // callsign + 4 NULs, first 6 bytes
std::string newCallRequest(std::string_view callsign);     // function 23
std::string oldCallRequest(std::string_view callsign);     // function 24

}  // namespace zelvano
