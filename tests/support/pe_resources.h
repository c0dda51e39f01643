// Reads a PE file (a built KORVA.exe or Setup.exe) for the tests: the header flags, the
// functions it imports by name, the resource tree with its types, names and languages,
// and the version block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test::pe {

struct Resource {
    uint32_t type = 0;     // 0 when the type has a name
    std::string typeName;  // the name, when it has one
    uint32_t id = 0;       // 0 when the resource has a name
    std::string name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

struct Image {
    uint16_t machine = 0;  // 0x14C for 32-bit x86, 0x8664 for x86-64
    bool pe32Plus = false;
    uint16_t dllCharacteristics = 0;  // of the optional header
    // Library name as the file gives it -> the functions taken from it by name ("#n"
    // for one taken by ordinal), in the file's order.
    std::map<std::string, std::vector<std::string>> imports;
    std::vector<Resource> resources;  // in the order of the tree
};

// Null when the bytes are not a PE file whose import table and resource tree can be read
// whole; every offset is checked against the bytes, so a damaged file cannot lead the
// reader astray.
std::optional<Image> ReadImage(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path);

struct VersionInfo {
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    uint32_t fileOS = 0, fileType = 0;
    // Table ("040904B0") -> key -> value.
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::vector<uint16_t> translations;
};

// Null when the block is not a well-formed VS_VERSIONINFO.
std::optional<VersionInfo> ReadVersion(const std::vector<uint8_t>& block);

}  // namespace test::pe
