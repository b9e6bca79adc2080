// test_ca.h -- a certificate authority made at test time, and the server
// certificates the TLS tests present: one it signed for "localhost", one that
// has expired, one for another name, and one for "localhost" that signs
// itself. EC P-256 keys; everything is PEM text, made once per process.
#pragma once

#include <string>

namespace TestCa {

struct Pem {
    std::string cert; ///< the certificate, PEM
    std::string key;  ///< its private key, PEM
};

struct Set {
    Pem ca;
    Pem good;       ///< "localhost", signed by the CA, valid now
    Pem expired;    ///< "localhost", signed by the CA, valid only in 2020
    Pem otherName;  ///< "elsewhere.test", signed by the CA
    Pem selfSigned; ///< "localhost", signed by its own key
};

/** The set of this process; aborts the test program when mbedtls fails. */
const Set& Made();

/** Writes `pem` into a new file in a temporary folder and answers its path. */
std::string WriteTemp(const std::string& text, const char* name);

} // namespace TestCa
