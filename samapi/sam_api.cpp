/*
 * Finds the database server and carries the client's calls to it. samApiInstalled sets the
 * multiplex base in the run, which samCall uses for each later call, so detection comes first. The
 * description and feature replies are then kept in the run, and the edition text is drawn from
 * there.
 */
#include "samapi/sam_api.h"

#include "protocol/interface.h"
#include "protocol/run_errors.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"

namespace zelvano {

bool samApiInstalled(Run& run) {
  // The number becomes the high byte of AX: 99h gives 9900h.
  run.multiplexBase = static_cast<uint16_t>(mux::multiplexNumber(run.platform.environment("SAMAPI")) << 8);
  SamRegisters regs = sam::installCheckRegisters(run.multiplexBase);
  std::string noReply;
  run.platform.multiplex(regs, {}, noReply);
  return sam::installCheckPassed(regs.ax);
}

void detectSamApi(Run& run) {
  if (!samApiInstalled(run)) {
    run.platform.bell();
    run.platform.consoleLine("*** Samapi not installed");
    throw RunError{run_error::kDeviceUnavailable};
  }
}

std::string samCall(Run& run, std::string_view request, std::string reply) {
  SamRegisters regs = sam::callRegisters(run.multiplexBase);
  run.platform.multiplex(regs, request, reply);
  return reply;
}

void readDatabaseInfo(Run& run) {
  run.databaseInfo = samCall(run, sam::descriptionRequest(), std::string(sam::kShortReply, ' '));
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
  // If neither call is answered, byte 4 stays a blank, 20h, which has none of the four feature
  // bits set.
  std::string reply = samCall(run, sam::startRequest(), std::string(sam::kShortReply, ' '));
  // Function 22 is handed the reply of function 2 as it came back.
  reply = samCall(run, sam::featuresRequest(), std::move(reply));
  run.features = featureFlagsFrom(sam::readFeaturesReply(reply));
}

std::string databaseEdition(const Run& run) { return sam::readDescriptionReply(run.databaseInfo); }

std::string informationSourceLine(const Run& run) {
  return "Information source is the " + databaseEdition(run) + " SAM CallSign database";
}

}  // namespace zelvano
