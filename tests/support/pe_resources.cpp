#include "support/pe_resources.h"

#include <fstream>
#include <iterator>

namespace test::pe {

namespace {

class Bytes {
public:
    explicit Bytes(const std::vector<uint8_t>& b) : b_(b) {}
    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= b_.size() && size <= b_.size() - offset;
    }
    bool U16(uint64_t offset, uint16_t* out) const {
        if (!Has(offset, 2)) {
            return false;
        }
        *out = static_cast<uint16_t>(b_[offset] | b_[offset + 1] << 8);
        return true;
    }
    bool U32(uint64_t offset, uint32_t* out) const {
        uint16_t lo, hi;
        if (!U16(offset, &lo) || !U16(offset + 2, &hi)) {
            return false;
        }
        *out = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
        return true;
    }
    const std::vector<uint8_t>& all() const { return b_; }

private:
    const std::vector<uint8_t>& b_;
};

struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The file offset of `size` bytes at an address of the loaded image, when a section
// holds them in the file.
std::optional<uint64_t> FileOffset(const Bytes& b, const std::vector<Section>& sections,
                                   uint32_t rva, uint64_t size) {
    for (const Section& s : sections) {
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
            uint64_t into = rva - s.virtualAddress;
            uint64_t at = static_cast<uint64_t>(s.rawOffset) + into;
            if (size > s.rawSize - into || !b.Has(at, size)) {
                return std::nullopt;
            }
            return at;
        }
    }
    return std::nullopt;
}

// A null-terminated ASCII name at an address of the loaded image.
bool NameAt(const Bytes& b, const std::vector<Section>& sections, uint32_t rva, std::string* out) {
    out->clear();
    for (uint32_t i = 0; i < 4096; ++i) {
        auto at = FileOffset(b, sections, rva + i, 1);
        if (!at) {
            return false;
        }
        char c = static_cast<char>(b.all()[*at]);
        if (c == 0) {
            return true;
        }
        out->push_back(c);
    }
    return false;
}

// The import directory: 20-byte descriptors up to an empty one, each naming a library
// and a list of thunks (4 bytes in PE32, 8 in PE32+) up to a zero one; a thunk with its
// top bit set imports by ordinal, else it is the address of a hint and a name.
bool ReadImports(const Bytes& b, const std::vector<Section>& sections, uint32_t rva, bool pe32Plus,
                 std::map<std::string, std::vector<std::string>>* out) {
    const uint32_t thunkSize = pe32Plus ? 8 : 4;
    for (uint32_t d = 0; d < 1024; ++d) {
        auto at = FileOffset(b, sections, rva + 20 * d, 20);
        uint32_t lookup, name, first;
        if (!at || !b.U32(*at, &lookup) || !b.U32(*at + 12, &name) || !b.U32(*at + 16, &first)) {
            return false;
        }
        if (lookup == 0 && name == 0 && first == 0) {
            return true;
        }
        std::string library;
        if (!NameAt(b, sections, name, &library)) {
            return false;
        }
        std::vector<std::string>& functions = (*out)[library];
        uint32_t thunks = lookup != 0 ? lookup : first;
        for (uint32_t t = 0;; ++t) {
            if (t > 100'000) {
                return false;
            }
            auto entry = FileOffset(b, sections, thunks + thunkSize * t, thunkSize);
            uint32_t low, high = 0;
            if (!entry || !b.U32(*entry, &low) || (pe32Plus && !b.U32(*entry + 4, &high))) {
                return false;
            }
            if (low == 0 && high == 0) {
                break;
            }
            bool byOrdinal = pe32Plus ? (high & 0x80000000u) != 0 : (low & 0x80000000u) != 0;
            if (byOrdinal) {
                functions.push_back("#" + std::to_string(low & 0xFFFF));
                continue;
            }
            std::string function;
            if (!NameAt(b, sections, low + 2, &function)) {
                return false;
            }
            functions.push_back(function);
        }
    }
    return false;
}

// UTF-16 text of the resource tree and version block, as the tests compare it:
// characters outside ASCII become '?'.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

class TreeReader {
public:
    TreeReader(const Bytes& bytes, const std::vector<Section>& sections, uint64_t rootOffset,
               uint32_t rootSize)
        : bytes_(bytes), sections_(sections), root_(rootOffset), rootSize_(rootSize) {}

    bool Read(std::vector<Resource>* out) {
        Resource partial;
        return Directory(0, 0, partial, out);
    }

private:
    // Level 0 is the type, 1 the name, 2 the language; deeper trees are not resources.
    bool Directory(uint32_t offset, int level, Resource partial, std::vector<Resource>* out) {
        uint16_t named, ids;
        if (offset > rootSize_ || !bytes_.U16(root_ + offset + 12, &named) ||
            !bytes_.U16(root_ + offset + 14, &ids)) {
            return false;
        }
        for (uint32_t i = 0; i < static_cast<uint32_t>(named) + ids; ++i) {
            // Directories may share subdirectories; a damaged tree could make that
            // endless in effect, and no executable of ours has this many entries.
            if (++entries_ > 10'000) {
                return false;
            }
            uint32_t nameField, target;
            uint64_t entry = root_ + offset + 16 + 8ull * i;
            if (!bytes_.U32(entry, &nameField) || !bytes_.U32(entry + 4, &target)) {
                return false;
            }
            Resource r = partial;
            std::string text;
            if (nameField & 0x80000000u) {
                if (!Name(nameField & 0x7FFFFFFFu, &text)) {
                    return false;
                }
            }
            uint32_t id = nameField & 0x80000000u ? 0 : nameField;
            if (level == 0) {
                r.type = id;
                r.typeName = text;
            } else if (level == 1) {
                r.id = id;
                r.name = text;
            } else {
                r.language = static_cast<uint16_t>(id);
            }
            bool subdirectory = (target & 0x80000000u) != 0;
            if (subdirectory != (level < 2)) {
                return false;
            }
            if (subdirectory ? !Directory(target & 0x7FFFFFFFu, level + 1, r, out)
                             : !Data(target, &r)) {
                return false;
            }
            if (!subdirectory) {
                out->push_back(std::move(r));
            }
        }
        return true;
    }

    bool Name(uint32_t offset, std::string* out) const {
        uint16_t length;
        if (offset > rootSize_ || !bytes_.U16(root_ + offset, &length)) {
            return false;
        }
        std::u16string s;
        for (uint32_t i = 0; i < length; ++i) {
            uint16_t c;
            if (!bytes_.U16(root_ + offset + 2 + 2ull * i, &c)) {
                return false;
            }
            s.push_back(static_cast<char16_t>(c));
        }
        *out = Narrow(s);
        return true;
    }

    bool Data(uint32_t offset, Resource* r) const {
        uint32_t rva, size;
        if (offset > rootSize_ || !bytes_.U32(root_ + offset, &rva) ||
            !bytes_.U32(root_ + offset + 4, &size)) {
            return false;
        }
        for (const Section& s : sections_) {
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
                uint64_t at = static_cast<uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
                if (size > s.rawSize - (rva - s.virtualAddress) || !bytes_.Has(at, size)) {
                    return false;
                }
                r->data.assign(bytes_.all().begin() + static_cast<std::ptrdiff_t>(at),
                               bytes_.all().begin() + static_cast<std::ptrdiff_t>(at + size));
                return true;
            }
        }
        return false;
    }

    const Bytes& bytes_;
    const std::vector<Section>& sections_;
    uint64_t root_;  // file offset of the tree
    uint32_t rootSize_;
    int entries_ = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<Image> ReadImage(const std::vector<uint8_t>& raw) {
    Bytes b(raw);
    uint16_t mz, sectionCount, optionalSize, magic;
    uint32_t peOffset, signature;
    if (!b.U16(0, &mz) || mz != 0x5A4D || !b.U32(0x3C, &peOffset) || !b.U32(peOffset, &signature) ||
        signature != 0x00004550) {
        return std::nullopt;
    }
    Image image;
    uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
    uint64_t optional = coff + 20;
    if (!b.U16(coff, &image.machine) || !b.U16(coff + 2, &sectionCount) ||
        !b.U16(coff + 16, &optionalSize) || !b.U16(optional, &magic) ||
        (magic != 0x10B && magic != 0x20B)) {
        return std::nullopt;
    }
    image.pe32Plus = magic == 0x20B;
    uint64_t directories = optional + (image.pe32Plus ? 112 : 96);
    uint32_t directoryCount, importRva, resourceRva, resourceSize;
    if (!b.U16(optional + 70, &image.dllCharacteristics) ||
        !b.U32(directories - 4, &directoryCount) || directoryCount < 3 ||
        directories + 24 > optional + optionalSize || !b.U32(directories + 8, &importRva) ||
        !b.U32(directories + 16, &resourceRva) || !b.U32(directories + 20, &resourceSize)) {
        return std::nullopt;
    }
    std::vector<Section> sections;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t at = optional + optionalSize + 40ull * i;
        Section s;
        if (!b.U32(at + 8, &s.virtualSize) || !b.U32(at + 12, &s.virtualAddress) ||
            !b.U32(at + 16, &s.rawSize) || !b.U32(at + 20, &s.rawOffset)) {
            return std::nullopt;
        }
        sections.push_back(s);
    }
    if (importRva != 0 && !ReadImports(b, sections, importRva, image.pe32Plus, &image.imports)) {
        return std::nullopt;
    }
    if (resourceRva == 0) {
        return image;
    }
    for (const Section& s : sections) {
        if (resourceRva >= s.virtualAddress && resourceRva - s.virtualAddress < s.rawSize) {
            uint64_t root = static_cast<uint64_t>(s.rawOffset) + (resourceRva - s.virtualAddress);
            uint32_t size = s.rawSize - (resourceRva - s.virtualAddress);
            if (!TreeReader(b, sections, root, size).Read(&image.resources)) {
                return std::nullopt;
            }
            return image;
        }
    }
    return std::nullopt;
}

namespace {

// One node of a version block: length, value length, type, key, value and children,
// each aligned to four bytes from the start of the block.
struct VersionNode {
    std::string key;
    uint16_t type = 0;
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
};

uint64_t Align4(uint64_t x) {
    return (x + 3) & ~uint64_t{3};
}

bool ReadNode(const Bytes& b, uint64_t offset, uint64_t limit, int depth, VersionNode* node) {
    uint16_t length, valueLength;
    if (depth > 4 || !b.U16(offset, &length) || !b.U16(offset + 2, &valueLength) ||
        !b.U16(offset + 4, &node->type) || length < 6 || offset + length > limit) {
        return false;
    }
    uint64_t end = offset + length;
    uint64_t at = offset + 6;
    std::u16string key;
    for (;; at += 2) {
        uint16_t c;
        if (at + 2 > end || !b.U16(at, &c)) {
            return false;
        }
        if (c == 0) {
            at += 2;
            break;
        }
        key.push_back(static_cast<char16_t>(c));
    }
    node->key = Narrow(key);
    at = Align4(at);
    // Text values count characters, binary values bytes.
    uint64_t valueBytes = node->type == 1 ? 2ull * valueLength : valueLength;
    if (at + valueBytes > end) {
        return false;
    }
    node->value.assign(b.all().begin() + static_cast<std::ptrdiff_t>(at),
                       b.all().begin() + static_cast<std::ptrdiff_t>(at + valueBytes));
    for (at = Align4(at + valueBytes); at < end; at = Align4(at)) {
        VersionNode child;
        uint16_t childLength;
        if (!b.U16(at, &childLength) || !ReadNode(b, at, end, depth + 1, &child)) {
            return false;
        }
        node->children.push_back(std::move(child));
        at += childLength;
    }
    return true;
}

std::string Text(const std::vector<uint8_t>& value) {
    std::u16string s;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
        if (c == 0) {
            break;
        }
        s.push_back(c);
    }
    return Narrow(s);
}

}  // namespace

std::optional<VersionInfo> ReadVersion(const std::vector<uint8_t>& block) {
    Bytes b(block);
    VersionNode root;
    if (!ReadNode(b, 0, block.size(), 0, &root) || root.key != "VS_VERSION_INFO" ||
        root.value.size() != 52) {
        return std::nullopt;
    }
    Bytes fixed(root.value);
    uint32_t signature;
    VersionInfo info;
    if (!fixed.U32(0, &signature) || signature != 0xFEEF04BDu ||
        !fixed.U32(8, &info.fileVersionMS) || !fixed.U32(12, &info.fileVersionLS) ||
        !fixed.U32(16, &info.productVersionMS) || !fixed.U32(20, &info.productVersionLS) ||
        !fixed.U32(32, &info.fileOS) || !fixed.U32(36, &info.fileType)) {
        return std::nullopt;
    }
    for (const VersionNode& group : root.children) {
        for (const VersionNode& table : group.children) {
            if (group.key == "StringFileInfo") {
                for (const VersionNode& entry : table.children) {
                    info.strings[table.key][entry.key] = Text(entry.value);
                }
            } else if (group.key == "VarFileInfo" && table.key == "Translation") {
                for (size_t i = 0; i + 1 < table.value.size(); i += 2) {
                    info.translations.push_back(
                        static_cast<uint16_t>(table.value[i] | table.value[i + 1] << 8));
                }
            }
        }
    }
    return info;
}

}  // namespace test::pe
