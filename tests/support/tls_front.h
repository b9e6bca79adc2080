// tls_front.h -- a TLS server on 127.0.0.1 in front of a plain TCP port, the
// way a tunnel stands in front of a host: it presents a certificate, and
// once a client's handshake is done it passes the bytes both ways. One
// connection at a time, on a thread of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "test_ca.h"

class TlsFront {
public:
    /** Listens on a free port and forwards to 127.0.0.1:`target`. */
    TlsFront(const TestCa::Pem& server, int target);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int Port() const { return m_port; }
    /** Handshakes that finished. */
    int Handshakes() const { return m_handshakes; }

private:
    void Run();
    void Serve(int client);

    TestCa::Pem m_server;
    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_handshakes{0};
    std::thread m_thread;
};
