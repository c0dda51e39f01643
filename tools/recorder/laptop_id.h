// Which laptop a recording is of, told without writing anything that identifies the
// machine outside the recordings: a short hash of the installation's own id.
#pragma once

#include <string>

namespace korvarec {

// SHA-256 (FIPS 180-4) of the bytes, as 64 lowercase hex digits.
std::string Sha256Hex(const std::string& bytes);

// The name a recording gives its laptop when the person recording gave none: the first
// 16 hex digits of the SHA-256 of the machine's installation id (its MachineGuid, UTF-8)
// behind a prefix of the recorder's own, so that the name matches no other program's
// hash of the same id and the id cannot be looked up from it.
std::string LaptopId(const std::string& installationId);

}  // namespace korvarec
