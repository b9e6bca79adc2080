// test_ca.cpp -- a test certificate authority, written with mbedtls.
#include "test_ca.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include "test_env.h"

namespace TestCa {

namespace {

// mbedtls answers 0 for success and a negative code for failure. The code is negated for printing,
// so -0x2180 shows as "-0x2180" and not as a large unsigned number.
void Must(int r, const char* what)
{
    if (r != 0) {
        fprintf(stderr, "test CA: %s failed: -0x%04X\n", what, unsigned(-r));
        abort();
    }
}

// Holds the random source and the serial counter that one run of Make() shares among its keys and
// certificates.
struct Maker {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int serial = 1;

    Maker()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        // The generator keeps a pointer to the entropy context for later reseeding, so entropy is
        // set up before it and freed after it.
        Must(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), "seeding");
    }
    ~Maker()
    {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    // Initialises the context itself: pass one that holds no key, and free it with mbedtls_pk_free
    // afterwards.
    void NewKey(mbedtls_pk_context* pk)
    {
        mbedtls_pk_init(pk);
        Must(mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "key set-up");
        // The set-up above allocates the EC key pair that mbedtls_pk_ec reaches, so it has to come
        // first.
        Must(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*pk), mbedtls_ctr_drbg_random, &drbg),
             "key");
    }

    static std::string KeyPem(mbedtls_pk_context* pk)
    {
        // The PEM writer ends its text with a null, so the buffer reads as a C string; a buffer
        // too small makes it fail, and Must aborts.
        unsigned char buf[2048];
        Must(mbedtls_pk_write_key_pem(pk, buf, sizeof buf), "key PEM");
        return reinterpret_cast<const char*>(buf);
    }

    // A certificate for `subject` (with `dns` as its name unless empty),
    // signed by `issuerKey` in the name `issuer`.
    std::string Cert(mbedtls_pk_context* key, const char* subject, const char* dns, mbedtls_pk_context* issuerKey,
                     const char* issuer, bool ca, const char* from, const char* to)
    {
        mbedtls_x509write_cert w;
        mbedtls_x509write_crt_init(&w);
        mbedtls_x509write_crt_set_version(&w, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&w, MBEDTLS_MD_SHA256);
        // The writer keeps pointers to both keys, so they must live until the PEM is written. The
        // subject key is the one certified, the issuer key the one that signs.
        mbedtls_x509write_crt_set_subject_key(&w, key);
        mbedtls_x509write_crt_set_issuer_key(&w, issuerKey);
        // Two bytes, 0x10 and then the counter: the first certificate gets 0x1001, the second
        // 0x1002. The fixed first byte keeps the number positive and free of a leading zero.
        const unsigned char sn[2] = {0x10, u8Serial()};
        Must(mbedtls_x509write_crt_set_serial_raw(&w, const_cast<unsigned char*>(sn), sizeof sn), "serial");
        Must(mbedtls_x509write_crt_set_subject_name(&w, subject), "subject");
        Must(mbedtls_x509write_crt_set_issuer_name(&w, issuer), "issuer");
        Must(mbedtls_x509write_crt_set_validity(&w, from, to), "validity");
        // A path length of 0 lets the CA sign end certificates but no further CA; -1 writes no
        // limit for the others.
        Must(mbedtls_x509write_crt_set_basic_constraints(&w, ca ? 1 : 0, ca ? 0 : -1), "constraints");
        Must(mbedtls_x509write_crt_set_key_usage(&w, ca ? MBEDTLS_X509_KU_KEY_CERT_SIGN
                                                         : MBEDTLS_X509_KU_DIGITAL_SIGNATURE),
             "key usage");
        // Zeroed, so its next pointer is null and the list has one entry. The root passes a null
        // `dns` and gets no such extension.
        mbedtls_x509_san_list san = {};
        if (dns && *dns) {
            san.node.type = MBEDTLS_X509_SAN_DNS_NAME;
            san.node.san.unstructured_name.p = reinterpret_cast<unsigned char*>(const_cast<char*>(dns));
            san.node.san.unstructured_name.len = strlen(dns);
            Must(mbedtls_x509write_crt_set_subject_alternative_name(&w, &san), "names");
        }
        unsigned char buf[4096];
        Must(mbedtls_x509write_crt_pem(&w, buf, sizeof buf, mbedtls_ctr_drbg_random, &drbg), "certificate PEM");
        mbedtls_x509write_crt_free(&w);
        return reinterpret_cast<const char*>(buf);
    }

    unsigned char u8Serial() { return static_cast<unsigned char>(serial++); }
};

// The root key comes first because it signs the next three certificates, each naming caName as
// issuer so that the chain matches the root's subject. The last is signed by its own key under its
// own name, so no chain leads from it to the root.
Set Make()
{
    Maker m;
    Set s;
    mbedtls_pk_context ca, good, expired, other, self;
    const char* caName = "CN=Test Root,O=Test Authority";
    m.NewKey(&ca);
    s.ca = {m.Cert(&ca, caName, nullptr, &ca, caName, true, "20200101000000", "20991231235959"), Maker::KeyPem(&ca)};
    m.NewKey(&good);
    s.good = {m.Cert(&good, "CN=localhost", "localhost", &ca, caName, false, "20200101000000", "20991231235959"),
              Maker::KeyPem(&good)};
    m.NewKey(&expired);
    s.expired = {m.Cert(&expired, "CN=localhost", "localhost", &ca, caName, false, "20200101000000",
                        "20201231235959"),
                 Maker::KeyPem(&expired)};
    m.NewKey(&other);
    s.otherName = {m.Cert(&other, "CN=elsewhere.test", "elsewhere.test", &ca, caName, false, "20200101000000",
                          "20991231235959"),
                   Maker::KeyPem(&other)};
    m.NewKey(&self);
    s.selfSigned = {m.Cert(&self, "CN=localhost", "localhost", &self, "CN=localhost", false, "20200101000000",
                           "20991231235959"),
                    Maker::KeyPem(&self)};
    // The Set holds PEM text copied out of the contexts, so the keys can go before it is returned.
    for (mbedtls_pk_context* k : {&ca, &good, &expired, &other, &self})
        mbedtls_pk_free(k);
    return s;
}

} // namespace

const Set& Made()
{
    // Made on the first call and shared afterwards, so tests in one process see the same keys,
    // while another process makes different ones.
    static const Set set = Make();
    return set;
}

// Each call makes a new folder, so using the same name twice does not overwrite the earlier file.
std::string WriteTemp(const std::string& text, const char* name)
{
    const std::string path = TestEnv::MakeTempDir("ca") + "/" + name;
    TestEnv::WriteFile(path, text.data(), text.size());
    return path;
}

} // namespace TestCa
