#include "samapi/sam_api.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "samapi/sam_layout.h"

namespace zelvano {

namespace {

// The value of the decimal number at the start of text, as a numeric conversion of
// text reads it: leading blanks skipped, stops at the first character that cannot
// continue the number, 0 when there is none.
double leadingNumber(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  // strtod also reads hexadecimal, infinity and NaN; take only sign, digits, point, exponent.
  std::string number;
  const char* q = p;
  if (*q == '+' || *q == '-') number += *q++;
  while (std::isdigit(static_cast<unsigned char>(*q))) number += *q++;
  if (*q == '.') {
    number += *q++;
    while (std::isdigit(static_cast<unsigned char>(*q))) number += *q++;
  }
  if ((*q == 'E' || *q == 'e' || *q == 'D' || *q == 'd') && number.find_first_of("0123456789") != std::string::npos) {
    std::string exponent = "e";
    const char* r = q + 1;
    if (*r == '+' || *r == '-') exponent += *r++;
    if (std::isdigit(static_cast<unsigned char>(*r))) {
      while (std::isdigit(static_cast<unsigned char>(*r))) exponent += *r++;
      number += exponent;
    }
  }
  if (number.find_first_of("0123456789") == std::string::npos) return 0;
  return std::strtod(number.c_str(), nullptr);
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

}  // namespace

uint16_t multiplexBaseFrom(const std::optional<std::string>& samapi) {
  double value = samapi ? leadingNumber(*samapi) : 0;
  if (!(value > 0)) return 0x9900;
  // Rounded to the nearest whole number, halves to even. A value above 255 names no
  // multiplex number; the default stands in for it.
  double n = std::nearbyint(value);
  if (n > 255) return 0x9900;
  return static_cast<uint16_t>(static_cast<uint16_t>(n) << 8);
}

bool installCheckPassed(uint16_t ax) { return (ax & 0xFF) == 0x01 && (ax >> 8) != 0; }

void detectSamApi(Run& run) {
  run.multiplexBase = multiplexBaseFrom(run.platform.environment("SAMAPI"));
  SamRegisters regs;
  regs.ax = run.multiplexBase;
  std::string noReply;
  run.platform.multiplex(regs, {}, noReply);
  if (!installCheckPassed(regs.ax)) {
    run.platform.bell();
    run.platform.consoleLine("*** Samapi not installed");
    throw RunError{68};
  }
}

std::string samCall(Run& run, std::string_view request, std::string reply) {
  SamRegisters regs;
  regs.ax = static_cast<uint16_t>(run.multiplexBase + 1);
  regs.ds = kRequestSegment;
  regs.si = 0;
  regs.es = kReplySegment;
  regs.di = 0;
  run.platform.multiplex(regs, request, reply);
  return reply;
}

void readDatabaseInfo(Run& run) {
  run.databaseInfo = samCall(run, std::string(1, static_cast<char>(sam::kFnDescription)),
                             blanks(sam::kShortReply));
}

FeatureFlags featureFlagsFrom(unsigned char bits) {
  FeatureFlags f;
  f.hasBirthDay = bits & sam::kBirthDayBit;
  f.hasLicenseDate = bits & sam::kLicenseDateBit;
  f.hasExpiryDate = bits & sam::kExpiryDateBit;
  f.hasCallChanges = bits & sam::kCallChangesBit;
  return f;
}

void readFeatureFlags(Run& run) {
  std::string reply = samCall(run, std::string(1, static_cast<char>(sam::kFnStart)),
                              blanks(sam::kShortReply));
  // Function 22 is handed the reply of function 2 as it came back.
  reply = samCall(run, std::string(1, static_cast<char>(sam::kFnFeatures)), std::move(reply));
  unsigned char bits = reply.size() > sam::kShortResult
                           ? static_cast<unsigned char>(reply[sam::kShortResult])
                           : 0x20;
  run.features = featureFlagsFrom(bits);
}

std::string databaseEdition(const Run& run) {
  std::string edition = run.databaseInfo.size() > sam::kShortResult
                            ? run.databaseInfo.substr(sam::kShortResult, sam::kEditionLength)
                            : std::string();
  return edition;
}

std::string informationSourceLine(const Run& run) {
  return "Information source is the " + databaseEdition(run) + " SAM CallSign database";
}

std::string lookupCallRequest(std::string_view callsign) {
  std::string r;
  r += static_cast<char>(sam::kFnLookupCall);
  r.append(4, '\0');
  r += static_cast<char>(0x3F);
  r.append(callsign);
  r.append(500, ' ');
  r += '\0';
  return r;
}

std::string countyRequest(std::string_view zip) {
  std::string r;
  r += static_cast<char>(sam::kFnCounty);
  r.append(3, '\0');
  r.append(zip.substr(0, 5));
  r.append(3, '\0');
  r += '\0';
  r.append(50, ' ');
  r += '\0';
  return r;
}

std::string callsignKey(std::string_view callsign) {
  std::string key(callsign);
  key.append(4, '\0');
  return key.substr(0, 6);
}

std::string newCallRequest(std::string_view callsign) {
  std::string r;
  r += static_cast<char>(sam::kFnNewCall);
  r.append(3, '\0');
  r += callsignKey(callsign);
  r += '\0';
  r.append(50, ' ');
  r += '\0';
  return r;
}

std::string oldCallRequest(std::string_view callsign) {
  std::string r;
  r += static_cast<char>(sam::kFnOldCall);
  r.append(3, '\0');
  r += "10";
  r += callsignKey(callsign);
  r += '\0';
  r.append(50, ' ');
  r += '\0';
  return r;
}

}  // namespace zelvano
