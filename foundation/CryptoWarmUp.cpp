#include "foundation/CryptoWarmUp.h"

#include "foundation/MD5.h"

#include <openssl/evp.h>

#include <system_error>

CryptoWarmUp::CryptoWarmUp()
{
    try {
        m_thread = std::thread([] {
            // A failure here is met again, and reported, where the program asks for the method itself.
            try {
                MD5OfAnsiString(QByteArray());
            } catch (...) {
            }
            EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr));
        });
    } catch (const std::system_error &) {
        // No thread to spare: the set-up runs where it is first needed, as without this object.
    }
}

CryptoWarmUp::~CryptoWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
