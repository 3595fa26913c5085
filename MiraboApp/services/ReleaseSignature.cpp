/*
 * Checks Ed25519 signatures over bytes in memory or over a file, using OpenSSL. verifyFile opens
 * and maps the file, then hands the bytes to verify, which makes the decision. No state is kept
 * between calls, and the descriptor, mapping and library objects are released on each way out.
 */
#include "services/ReleaseSignature.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace mirabo::ReleaseSignature {

Ed25519PublicKey releasePublicKey()
{
    return { 0xb9, 0xc7, 0x23, 0x43, 0x7f, 0xcf, 0x84, 0xcc, 0x9f, 0xd2, 0xc5, 0xdf, 0x10, 0x1b, 0xf1, 0x31, 0xcc, 0x54,
        0xd6, 0x78, 0x23, 0xac, 0x9d, 0xf8, 0x88, 0x6d, 0xbe, 0x98, 0x5b, 0xc2, 0x12, 0xa7 };
}

bool verify(
    const Ed25519PublicKey& publicKey, std::span<const unsigned char> message, std::span<const unsigned char> signature)
{
    if (signature.size() != signatureSize)
        return false;
    // Both owners free their object on an early return. Each may hold null after a failed
    // allocation or a rejected key, hence the test below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context)
        return false;
    // Ed25519 signs the message itself, so no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // An empty span may carry a null pointer, which the library refuses.
    static const unsigned char nothing = 0;
    const unsigned char* bytes = message.empty() ? &nothing : message.data();
    // The library answers 1 for a match, 0 for a mismatch and possibly a negative number for
    // another error, so the result must be compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes, message.size()) == 1;
}

bool verifyFile(const Ed25519PublicKey& publicKey, const std::string& path, std::span<const unsigned char> signature)
{
    // O_NOFOLLOW refuses a link as the last component only; links among the folders before it are
    // still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat status { };
    // Asking the descriptor, not the path, makes the type and size those of the very file that
    // gets mapped.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file is verified as an empty message.
    if (size == 0) {
        ::close(fd);
        return verify(publicKey, {}, signature);
    }
    // The mapping stays valid after the descriptor is closed.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    bool valid = verify(publicKey, { static_cast<const unsigned char*>(mapped), size }, signature);
    ::munmap(mapped, size);
    return valid;
}

} // namespace mirabo::ReleaseSignature
