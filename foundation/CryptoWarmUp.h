#pragma once
// OpenSSL sets itself up the first time a digest or a cipher is asked for (it reads its configuration,
// loads its default provider and builds its method tables), which takes a few milliseconds. A
// program that needs a digest early in its start (the language file is keyed by digests) makes one
// of these first: the set-up then runs on a thread of its own while the start goes on, and the first
// digest waits only for what is left of it. The thread is joined when the object goes.

#include <thread>

class CryptoWarmUp
{
public:
    CryptoWarmUp();
    ~CryptoWarmUp();
    CryptoWarmUp(const CryptoWarmUp &) = delete;
    CryptoWarmUp &operator=(const CryptoWarmUp &) = delete;

private:
    std::thread m_thread;
};
