// The name a recording gives its laptop.
#include <gtest/gtest.h>

#include <string>

#include "laptop_id.h"

namespace {

// The laptop's name is a hash no other program's hash of the same id matches: SHA-256 as
// its standard's own examples give it, and 16 hex digits of it over a prefix.
TEST(RecorderLaptopId, IsAShortSha256OfTheInstallationIdBehindAPrefix) {
    EXPECT_EQ(korvarec::Sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(korvarec::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: 56 bytes leave no room for the length in the first.
    EXPECT_EQ(korvarec::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(korvarec::Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const std::string id = "4f3c2a10-8d7e-4b6a-9c21-5e0f7a9b3d11";
    EXPECT_EQ(korvarec::LaptopId(id),
              korvarec::Sha256Hex("korva-record laptop " + id).substr(0, 16));
    EXPECT_NE(korvarec::LaptopId(id), korvarec::Sha256Hex(id).substr(0, 16));
}

}  // namespace
