/*
 * Computes SHA-256 digests incrementally through libcrypto's EVP interface. The constructor opens
 * the digest, Add feeds it and a single Hex call closes it; the two free functions run that order
 * over a string or a file.
 */
#include "sweep/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace korvasim {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

// A throw here still destroys context_, and with it the EVP context.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available from libcrypto");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 failed in libcrypto");
    }
}

std::string Sha256::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->md, digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed in libcrypto");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 sha;
    sha.Add(bytes);
    return sha.Hex();
}

std::string FileSha256Hex(const std::string& path) {
    // A stream need not set errno, so a stale value is cleared first.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot be read (" + std::strerror(errno ? errno : EIO) +
                                 ")");
    }
    Sha256 sha;
    char buffer[1 << 16];
    // The last read falls short and sets the fail bit, yet gcount still gives its bytes, so the
    // tail is hashed before the loop ends.
    while (in) {
        in.read(buffer, sizeof buffer);
        sha.Add(std::string_view(buffer, static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) {
        throw std::runtime_error(path + ": cannot be read");
    }
    return sha.Hex();
}

}  // namespace korvasim
