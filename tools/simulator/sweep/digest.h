// SHA-256 digests, by OpenSSL's libcrypto: what names a sweep's recordings, its build and
// its pieces' contents.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvasim {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(std::string_view bytes);
    // The digest of every byte added, as 64 lowercase hexadecimal digits; ends the digest.
    std::string Hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string Sha256Hex(std::string_view bytes);
// The digest of a file's contents; throws std::runtime_error with the system's reason.
std::string FileSha256Hex(const std::string& path);

}  // namespace korvasim
