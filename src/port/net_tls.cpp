// net_tls.cpp -- the TLS client of the transport: the objects set up once a
// run (entropy, the random generator, the trusted roots, the configuration),
// each connection's context over its non-blocking socket, and the secure
// random bytes room codes are made from. Certificates are always verified
// against the built-in roots and the system's bundles; nothing read at run
// time adds a root or skips the check.
#include <SDL3/SDL.h>
#include <psa/crypto.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "net_internal.h"

namespace {

const char* const kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/cert.pem",
};

mbedtls_entropy_context s_entropy;
mbedtls_ctr_drbg_context s_drbg;
mbedtls_x509_crt s_roots;
mbedtls_ssl_config s_config;
int s_tlsState; // 0 not tried, 1 ready, -1 failed for good

// The generator serves the game thread (room codes) and the network thread
// (handshakes); this lock is never held with any other.
SDL_Mutex* TlsLock()
{
    static SDL_Mutex* const lock = SDL_CreateMutex();
    return lock;
}

int Random(void* drbg, unsigned char* out, size_t size)
{
    SDL_LockMutex(TlsLock());
    const int r = mbedtls_ctr_drbg_random(drbg, out, size);
    SDL_UnlockMutex(TlsLock());
    return r;
}

bool ParseRoot(mbedtls_x509_crt* chain, const char* pem)
{
    return mbedtls_x509_crt_parse(chain, reinterpret_cast<const unsigned char*>(pem), strlen(pem) + 1) == 0;
}

// Under TlsLock.
bool SetUp()
{
    if (s_tlsState)
        return s_tlsState > 0;
    s_tlsState = -1;
    if (psa_crypto_init() != PSA_SUCCESS)
        return false;
    mbedtls_entropy_init(&s_entropy);
    mbedtls_ctr_drbg_init(&s_drbg);
    mbedtls_x509_crt_init(&s_roots);
    mbedtls_ssl_config_init(&s_config);
    static const unsigned char kPersonal[4] = {'z', 'o', 'l', 't'};
    if (mbedtls_ctr_drbg_seed(&s_drbg, mbedtls_entropy_func, &s_entropy, kPersonal, sizeof kPersonal) != 0)
        return false;
    if (!ParseRoot(&s_roots, g_netRootsPem))
        return false;
    for (const char* bundle : kBundles)
        mbedtls_x509_crt_parse_file(&s_roots, bundle);
    if (const char* pem = Net_ExtraRoot())
        ParseRoot(&s_roots, pem);
    if (mbedtls_ssl_config_defaults(&s_config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0)
        return false;
    mbedtls_ssl_conf_authmode(&s_config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&s_config, &s_roots, nullptr);
    mbedtls_ssl_conf_rng(&s_config, Random, &s_drbg);
    s_tlsState = 1;
    return true;
}

bool Ready()
{
    SDL_LockMutex(TlsLock());
    const bool ok = SetUp();
    SDL_UnlockMutex(TlsLock());
    return ok;
}

bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int Send(void* ctx, const unsigned char* buf, size_t len)
{
    Conn* c = static_cast<Conn*>(ctx);
    const ssize_t n = send(c->sock, buf, len, MSG_NOSIGNAL);
    if (n < 0)
        return WouldBlock() ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
    c->rawOut += u64(n);
    return int(n);
}

int Recv(void* ctx, unsigned char* buf, size_t len)
{
    Conn* c = static_cast<Conn*>(ctx);
    const ssize_t n = recv(c->sock, buf, len, 0);
    if (n < 0)
        return WouldBlock() ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
    c->rawIn += u64(n);
    return int(n);
}

} // namespace

// Weak: a test peer that meets a server of its own authority links its own.
__attribute__((weak)) const char* Net_ExtraRoot()
{
    return nullptr;
}

mbedtls_ssl_context* NetTls_Open(Conn* c, const char* host)
{
    if (!Ready())
        return nullptr;
    auto* ssl = static_cast<mbedtls_ssl_context*>(malloc(sizeof(mbedtls_ssl_context)));
    if (!ssl)
        return nullptr;
    mbedtls_ssl_init(ssl);
    if (mbedtls_ssl_setup(ssl, &s_config) != 0 || mbedtls_ssl_set_hostname(ssl, host) != 0) {
        mbedtls_ssl_free(ssl);
        free(ssl);
        return nullptr;
    }
    mbedtls_ssl_set_bio(ssl, c, Send, Recv, nullptr);
    c->tls = ssl;
    return ssl;
}

int NetTls_Handshake(Conn* c)
{
    const int r = mbedtls_ssl_handshake(c->tls);
    if (r == 0)
        return 1;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        c->tlsWantWrite = r == MBEDTLS_ERR_SSL_WANT_WRITE;
        return 0;
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "net: TLS handshake failed: -0x%04X, certificate check %X",
                unsigned(-r), unsigned(mbedtls_ssl_get_verify_result(c->tls)));
    return -1;
}

int NetTls_Read(Conn* c, u8* buf, u32 len)
{
    const int r = mbedtls_ssl_read(c->tls, buf, len);
    if (r > 0)
        return r;
    if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF)
        return -2;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE ||
        r == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET)
        return 0;
    return -1;
}

int NetTls_Write(Conn* c, const u8* buf, u32 len)
{
    const int r = mbedtls_ssl_write(c->tls, buf, len);
    if (r >= 0)
        return r;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE)
        return 0;
    return -1;
}

int NetTls_Pending(Conn* c)
{
    return mbedtls_ssl_get_bytes_avail(c->tls) > 0 || mbedtls_ssl_check_pending(c->tls);
}

void NetTls_Free(Conn* c)
{
    mbedtls_ssl_free(c->tls);
    free(c->tls);
    c->tls = nullptr;
}

int NetTls_Random(u8* out, u32 size)
{
    return Ready() && Random(&s_drbg, out, size) == 0;
}
