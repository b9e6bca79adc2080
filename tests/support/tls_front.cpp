// tls_front.cpp -- a TLS front over mbedtls's server side.
#include "tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <psa/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "loopback.h"

namespace {

// As mbedtls's send callback, this gets the address of the client descriptor in ctx. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
// program, and EAGAIN becomes WANT_WRITE so that the loops in Serve wait and try again.
int Send(void* ctx, const unsigned char* buf, size_t len)
{
    const ssize_t n = send(*static_cast<int*>(ctx), buf, len, MSG_NOSIGNAL);
    if (n < 0)
        return errno == EAGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
    return int(n);
}

// A full drain of the non-blocking socket shows up as EAGAIN and becomes WANT_READ. The 0 of a
// peer that closed is passed on as it is, which mbedtls takes as end of stream.
int Recv(void* ctx, unsigned char* buf, size_t len)
{
    const ssize_t n = recv(*static_cast<int*>(ctx), buf, len, 0);
    if (n < 0)
        return errno == EAGAIN ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
    return int(n);
}

void NonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// True as soon as poll reports anything, an error or hang-up included, so the caller's next read
// or write finds out which. False on timeout and on a failed poll.
bool Wait(int fd, short events, int ms)
{
    pollfd p = {fd, events, 0};
    return poll(&p, 1, ms) > 0;
}

} // namespace

TlsFront::TlsFront(const TestCa::Pem& server, int target) : m_server(server), m_target(target)
{
    // Everything Run reads is in place before its thread starts: PSA is initialised, and the
    // listening socket and port are set.
    psa_crypto_init();
    m_listen = TestEnv::ListenOnLoopback(&m_port);
    m_thread = std::thread([this] { Run(); });
}

TlsFront::~TlsFront()
{
    // Run and the outer loops of Serve test this between waits of at most 20 ms. The listening
    // socket is closed only after the join, because Run polls it until then.
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

// The short wait keeps accept from blocking, so a stop request is noticed without a client having
// to connect.
void TlsFront::Run()
{
    while (!m_stop) {
        if (!Wait(m_listen, POLLIN, 20))
            continue;
        const int client = accept(m_listen, nullptr, nullptr);
        if (client < 0)
            continue;
        NonBlocking(client);
        Serve(client);
        close(client);
    }
}

// Works in three stages: set-up, handshake, relay. A failure clears ok, which skips the later
// stages but still reaches the shared clean-up at the end.
void TlsFront::Serve(int client)
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    // All contexts are initialised before the first step that can fail, so the frees at the end
    // are valid wherever the set-up stopped.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&cert);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    int target = -1;
    // The order matters: parsing the key draws on the seeded generator. PEM input must be passed
    // with its terminating null counted, hence the size plus one.
    bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
              mbedtls_x509_crt_parse(&cert, reinterpret_cast<const unsigned char*>(m_server.cert.c_str()),
                                     m_server.cert.size() + 1) == 0 &&
              mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(m_server.key.c_str()),
                                   m_server.key.size() + 1, nullptr, 0, mbedtls_ctr_drbg_random, &drbg) == 0 &&
              mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    if (ok) {
        mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
        ok = mbedtls_ssl_conf_own_cert(&conf, &cert, &key) == 0 && mbedtls_ssl_setup(&ssl, &conf) == 0;
    }
    mbedtls_ssl_set_bio(&ssl, &client, Send, Recv, nullptr);
    while (ok && !m_stop) {
        const int r = mbedtls_ssl_handshake(&ssl);
        if (r == 0)
            break;
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE)
            ok = false;
        else
            Wait(client, r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, 20);
    }
    if (ok) {
        // The target is contacted only after a finished handshake, so a client that rejects the
        // certificate never reaches it. The count goes up even if the connect below fails.
        m_handshakes++;
        target = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(u_short(m_target));
        // Connecting while the socket still blocks gives a plain yes or no; a non-blocking connect
        // could return with the attempt still in progress.
        ok = connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        NonBlocking(target);
    }
    unsigned char buf[16384];
    while (ok && !m_stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        // Bytes mbedtls has already decrypted no longer make the socket readable, so polling with
        // some left over would delay them.
        if (!mbedtls_ssl_get_bytes_avail(&ssl))
            poll(p, 2, 20);
        for (;;) {
            const int n = mbedtls_ssl_read(&ssl, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t sent = 0; ok && sent < n;) {
                    const ssize_t k = send(target, buf + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (k > 0)
                        sent += k;
                    else if (k < 0 && errno == EAGAIN)
                        Wait(target, POLLOUT, 20);
                    else
                        ok = false;
                }
                continue;
            }
            // These three results only mean that there is no application data at the moment.
            // Anything else, including 0 and the client's close notification, ends the relay.
            if (n != MBEDTLS_ERR_SSL_WANT_READ && n != MBEDTLS_ERR_SSL_WANT_WRITE &&
                n != MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET)
                ok = false;
            break;
        }
        for (;;) {
            const ssize_t n = recv(target, buf, sizeof buf, 0);
            // End of stream from the target ends the relay in both directions; there is no
            // half-closed state.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ok = false;
                break;
            }
            if (n < 0)
                break;
            for (ssize_t sent = 0; ok && sent < n;) {
                // After a WANT result mbedtls expects the same call again; sent has not moved, so
                // the next turn passes the same pointer and length.
                const int k = mbedtls_ssl_write(&ssl, buf + sent, size_t(n - sent));
                if (k > 0)
                    sent += k;
                else if (k == MBEDTLS_ERR_SSL_WANT_WRITE || k == MBEDTLS_ERR_SSL_WANT_READ)
                    Wait(client, POLLOUT, 20);
                else
                    ok = false;
            }
        }
    }
    mbedtls_ssl_close_notify(&ssl);
    if (target >= 0)
        close(target);
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&cert);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}
