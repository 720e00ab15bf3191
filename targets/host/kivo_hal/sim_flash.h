#pragma once
/* The simulated flash's firmware image: only its version record is kept, as
 * a JSON file beside the retained registers ("<card folder>/.flash_firmware.json").
 * The updater stage writes it; at start it replaces the build's own record. */
#include <string>

namespace sim {

std::string flash_firmware_path();
/* Checks a firmware payload (a JSON object with at least "version") and
 * writes it into the flash; false when it is not a version record. */
bool flash_write_firmware(const std::string& payload);
/* Puts the flash's record, if any, in place of the build's own. */
void flash_load_version_record();

} // namespace sim
