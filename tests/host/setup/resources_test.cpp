// The resources of the built Setup.exe of each Windows build, read back from the file:
// both manifests, the version block and the icon group. A build that was not made is
// skipped with a note; scripts/test.sh builds both before the tests run.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/pe_resources.h"

namespace {

using test::pe::Image;
using test::pe::Resource;

constexpr uint32_t kIcon = 3;
constexpr uint32_t kIconGroup = 14;
constexpr uint32_t kVersion = 16;
constexpr uint32_t kManifest = 24;

// The value of an attribute of the first element of that name, or "(missing)".
std::string Attribute(const std::string& xml, const std::string& element,
                      const std::string& attribute) {
    size_t start = xml.find("<" + element);
    size_t end = xml.find('>', start);
    if (start == std::string::npos || end == std::string::npos) {
        return "(missing)";
    }
    std::string tag = xml.substr(start, end - start);
    size_t at = tag.find(" " + attribute + "=\"");
    if (at == std::string::npos) {
        return "(missing)";
    }
    at += attribute.size() + 3;
    return tag.substr(at, tag.find('"', at) - at);
}

// The text inside the first element of that name, or "(missing)".
std::string ElementText(const std::string& xml, const std::string& element) {
    size_t start = xml.find("<" + element);
    size_t open = xml.find('>', start);
    size_t close = xml.find("</" + element + ">", open);
    if (start == std::string::npos || open == std::string::npos || close == std::string::npos) {
        return "(missing)";
    }
    return xml.substr(open + 1, close - open - 1);
}

std::vector<const Resource*> OfType(const Image& image, uint32_t type) {
    std::vector<const Resource*> out;
    for (const Resource& r : image.resources) {
        if (r.type == type) {
            out.push_back(&r);
        }
    }
    return out;
}

struct Build {
    const char* name;
    const char* preset;
    const char* path;
    uint16_t machine;
};

void PrintTo(const Build& build, std::ostream* os) {
    *os << build.path;
}

class SetupResources : public testing::TestWithParam<Build> {};

TEST_P(SetupResources, HoldsBothManifestsTheVersionAndTheIcon) {
    const Build& build = GetParam();
    auto bytes = test::pe::ReadBytes(build.path);
    if (!bytes) {
        GTEST_SKIP() << build.path << " is not built; to check it run: cmake --preset "
                     << build.preset << " && cmake --build --preset " << build.preset;
    }
    auto image = test::pe::ReadImage(*bytes);
    ASSERT_TRUE(image.has_value()) << "not a readable PE file";
    EXPECT_EQ(image->machine, build.machine);

    // Exactly our two manifests under identifier 1: nothing that the toolchain added.
    std::map<uint16_t, std::string> manifests;
    for (const Resource* r : OfType(*image, kManifest)) {
        EXPECT_EQ(r->id, 1u);
        manifests[r->language] = std::string(r->data.begin(), r->data.end());
    }
    ASSERT_EQ(manifests.size(), 2u);
    ASSERT_EQ(OfType(*image, kManifest).size(), 2u);
    const std::string& admin = manifests[1028];
    EXPECT_EQ(Attribute(admin, "requestedExecutionLevel", "level"), "requireAdministrator");
    EXPECT_EQ(Attribute(admin, "requestedExecutionLevel", "uiAccess"), "false");
    EXPECT_EQ(ElementText(admin, "dpiAware"), "(missing)");
    const std::string& invoker = manifests[1033];
    EXPECT_EQ(Attribute(invoker, "requestedExecutionLevel", "level"), "asInvoker");
    EXPECT_EQ(Attribute(invoker, "requestedExecutionLevel", "uiAccess"), "false");
    EXPECT_EQ(ElementText(invoker, "dpiAware"), "true");

    std::vector<const Resource*> versions = OfType(*image, kVersion);
    ASSERT_EQ(versions.size(), 1u);
    auto version = test::pe::ReadVersion(versions[0]->data);
    ASSERT_TRUE(version.has_value()) << "malformed version block";
    EXPECT_EQ(version->fileVersionMS, 0x00010000u);
    EXPECT_EQ(version->fileVersionLS, 0x00020000u);
    EXPECT_EQ(version->productVersionMS, 0x00010000u);
    EXPECT_EQ(version->productVersionLS, 0x00020000u);
    EXPECT_EQ(version->fileType, 1u);  // an application
    std::map<std::string, std::map<std::string, std::string>> strings = {
        {"040904B0",
         {{"FileDescription", "Installer Application"},
          {"FileVersion", "1.0.2.0"},
          {"InternalName", "Setup"},
          {"OriginalFilename", "Setup.exe"},
          {"ProductVersion", "1.0.2.0"}}}};
    EXPECT_EQ(version->strings, strings);
    EXPECT_EQ(version->translations, (std::vector<uint16_t>{0x0409, 0x04B0}));

    // Icon group 128, each of its images present at the size the group gives.
    std::vector<const Resource*> groups = OfType(*image, kIconGroup);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->id, 128u);
    const std::vector<uint8_t>& g = groups[0]->data;
    ASSERT_GE(g.size(), 6u);
    size_t count = g[4] | g[5] << 8;
    EXPECT_GE(count, 1u);
    ASSERT_EQ(g.size(), 6 + 14 * count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &g[6 + 14 * i];
        uint32_t bytesInImage = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint32_t>(e[11]) << 24;
        uint32_t id = e[12] | e[13] << 8;
        bool found = false;
        for (const Resource* icon : OfType(*image, kIcon)) {
            found = found || (icon->id == id && icon->data.size() == bytesInImage);
        }
        EXPECT_TRUE(found) << "icon image " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(WindowsBuilds, SetupResources,
                         testing::Values(Build{"win32", "win32", KORVA_WIN32_SETUP_EXE, 0x014C},
                                         Build{"win64", "win64", KORVA_WIN64_SETUP_EXE, 0x8664}),
                         [](const testing::TestParamInfo<Build>& row) { return row.param.name; });

// The reader is handed whatever lies at those paths; damage must end in a refusal,
// never in a read past the bytes (the sanitizer build would see that).
TEST(PeReader, RefusesDamagedFiles) {
    EXPECT_FALSE(test::pe::ReadImage({}).has_value());
    EXPECT_FALSE(test::pe::ReadImage({'M', 'Z'}).has_value());
    std::vector<uint8_t> farHeader(0x40, 0);
    farHeader[0] = 'M';
    farHeader[1] = 'Z';
    farHeader[0x3C] = 0xF0;
    farHeader[0x3F] = 0xFF;
    EXPECT_FALSE(test::pe::ReadImage(farHeader).has_value());
    EXPECT_FALSE(test::pe::ReadVersion({0x40, 0, 0x34, 0, 0, 0}).has_value());

    auto bytes = test::pe::ReadBytes(KORVA_WIN64_SETUP_EXE);
    if (!bytes) {
        GTEST_SKIP() << "the cut-short copies need the win64 build's Setup.exe";
    }
    auto whole = test::pe::ReadImage(*bytes);
    ASSERT_TRUE(whole.has_value());
    for (size_t cut = 0; cut < bytes->size(); cut += 509) {
        std::vector<uint8_t> part(bytes->begin(),
                                  bytes->begin() + static_cast<std::ptrdiff_t>(cut));
        auto image = test::pe::ReadImage(part);
        EXPECT_TRUE(!image || image->resources.size() <= whole->resources.size());
    }
    for (const Resource& r : whole->resources) {
        if (r.type == kVersion) {
            for (size_t cut = 0; cut < r.data.size(); ++cut) {
                std::vector<uint8_t> part(r.data.begin(),
                                          r.data.begin() + static_cast<std::ptrdiff_t>(cut));
                (void)test::pe::ReadVersion(part);
            }
        }
    }
}

}  // namespace
