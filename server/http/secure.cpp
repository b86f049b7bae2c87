#include "server/http/secure.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/crypto/keyring.h"
#include "platform/crypto/secret.h"
#include "platform/registry/registry.h"
#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/hooks.h"
#include "server/core/process.h"
#include "server/core/trace.h"
#include "server/http/identity.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters";
constexpr size_t kMaxPassword = 255;
constexpr long kSessionTimeout = 120;  // seconds
constexpr unsigned kTraceSsl = 0x8000;
// The access option "client certificate required" (access.h, which calls
// this module).
constexpr int kClientCertOption = 0x400;

struct CertEntry {
    std::string key;   // identity key (local address or identity name)
    std::string host;  // the identity's host name
    keyring::Cert cert;
    keyring::Key pkey;
};

// An SSL_CTX and the certificates it serves, all made in one library
// context.
struct Context {
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { SSL_CTX_free(ctx); }
    SSL_CTX* ctx = nullptr;
    std::vector<CertEntry> table;
    std::optional<CertEntry> server_cert;
    // The certificate ctx already holds: a connection it serves needs no
    // certificate and key of its own, nor their check against each other.
    const CertEntry* preset = nullptr;
};

// One opening of the ring and the certificates chosen from it. Connections
// hold it through their SSL object, so a reload never pulls a key from
// under a running handshake.
struct State {
    keyring::Ring ring;
    bool identities = false;
    bool client_certs = false;  // some access entry asks for them
    uint64_t id = 0;            // unique among the states of the process
    Context base;               // in the default library context
    std::mutex lock;            // guards per_slot
    std::vector<std::unique_ptr<Context>> per_slot;
};

std::mutex g_lock;
std::atomic<uint64_t> g_state_ids{0};
std::shared_ptr<State> g_state;     // what connections use
std::shared_ptr<State> g_building;  // opened, certificates not chosen yet
std::string g_ring_path;            // fixed at the first opening
std::string g_password;             // held for reloads
KeyRingUi g_ui;

void cleanse(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Shows a message that is in the trace log already.
void notice(const std::string& text) {
    if (g_ui.notice) g_ui.notice(text);
}

// The ex_data slot of an SSL object that keeps its State alive.
void free_holder(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::shared_ptr<State>*>(ptr);
}
int state_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_holder);
    return index;
}

// The context a connection was made in; its State is held by the connection.
const Context* context_of(SSL* ssl) {
    if (!SSL_get_ex_data(ssl, state_index())) return nullptr;
    return static_cast<const Context*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// The host name of the server_name extension, "" when none.
std::string sni_name(SSL* ssl) {
    const unsigned char* p = nullptr;
    size_t len = 0;
    if (!SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) || len < 2) return {};
    size_t list = (size_t{p[0]} << 8) | p[1];
    if (list + 2 > len) return {};
    p += 2;
    while (list >= 3) {
        const unsigned type = p[0];
        const size_t n = (size_t{p[1]} << 8) | p[2];
        if (n + 3 > list) return {};
        if (type == TLSEXT_NAMETYPE_host_name) return std::string(reinterpret_cast<const char*>(p + 3), n);
        p += n + 3;
        list -= n + 3;
    }
    return {};
}

void no_certificate(const TCB* tcb) {
    trace("No certificate for \"%s\", SSL cannot proceed, connection reset.\n",
          tcb->server_name ? tcb->server_name : "");
}

// The client's name, when it names an identity with a certificate, wins over
// the choice by local address.
int client_hello(SSL* ssl, int* alert, void*) {
    const Context* context = context_of(ssl);
    TCB* tcb = static_cast<TCB*>(SSL_get_app_data(ssl));
    if (!context || !tcb) return SSL_CLIENT_HELLO_ERROR;
    const CertEntry* chosen = static_cast<const CertEntry*>(tcb->ssl_key);
    const std::string sni = sni_name(ssl);
    if (!sni.empty()) {
        for (const CertEntry& e : context->table) {
            if (ascii::compareNoCase(e.host.c_str(), sni.c_str()) == 0) {
                chosen = &e;
                break;
            }
        }
    }
    if (!chosen) {
        no_certificate(tcb);
        *alert = SSL_AD_UNRECOGNIZED_NAME;
        return SSL_CLIENT_HELLO_ERROR;
    }
    tcb->ssl_key = const_cast<CertEntry*>(chosen);
    if (chosen != context->preset && (SSL_use_certificate(ssl, chosen->cert.get()) != 1 ||
                                      SSL_use_PrivateKey(ssl, chosen->pkey.get()) != 1)) {
        if (tracing(kTraceSsl))
            trace("SSL failed [set_default_encryption_key] - %s\n", ssl_error_text(ssl, 0).c_str());
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

// The client's certificate is asked for, never required at the handshake:
// its verdict is read where an access entry wants it.
int keep_verdict(int, X509_STORE_CTX*) { return 1; }

bool wants_client_certificates() {
    for (const access_entry& e : g_config.access_entries)
        if (!e.publishing && (e.options & kClientCertOption)) return true;
    return false;
}

// TLS 1.2 and 1.3 only, forward-secret AEAD suites in the server's order, at
// security level 2; set after the machine's configuration, so it cannot
// lower them.
SSL_CTX* make_context(const State& state, OSSL_LIB_CTX* lib, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new_ex(lib, nullptr, TLS_server_method());
    bool ok = ctx != nullptr;
    if (ok) {
        SSL_CTX_set_security_level(ctx, 2);
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
             SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL") == 1 &&
             SSL_CTX_set_ciphersuites(ctx,
                                      "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                                      "TLS_AES_128_GCM_SHA256") == 1;
    }
    if (ok) {
        SSL_CTX_set_options(
            ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
        SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
        SSL_CTX_set_timeout(ctx, kSessionTimeout);
        // A record's header and body in one read, and whatever follows with
        // them: the network layer asks SSL_has_pending before it waits.
        SSL_CTX_set_read_ahead(ctx, 1);
        static const unsigned char kSessionContext[] = "quendor";
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
        SSL_CTX_set_client_hello_cb(ctx, client_hello, nullptr);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
        for (const keyring::Cert& root : state.ring.roots) {
            X509_STORE_add_cert(store, root.get());
            if (names) sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(root.get())));
        }
        SSL_CTX_set_client_CA_list(ctx, names);
        if (state.client_certs) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, keep_verdict);
    }
    if (!ok) {
        error = ssl_error_text(nullptr, 0);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

std::string ring_path_setting(const winreg::Key& key) {
    std::vector<winreg::BYTE> data;
    winreg::DWORD type = 0;
    std::string path;
    if (key.query("KeyDatabase", data, &type) == winreg::ERROR_SUCCESS && type == winreg::REG_SZ)
        path.assign(data.begin(), data.end());
    while (!path.empty() && path.back() == '\0') path.pop_back();
    if (path.size() < 2) path = "Talvern.Key";
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path[0] != '/' && path[1] != ':') path = g_config.server_root + "/" + path;
    return path;
}

std::string saved_password(const winreg::Key& key) {
    std::vector<winreg::BYTE> data;
    winreg::DWORD type = 0;
    if (key.query("KeyPassword", data, &type) != winreg::ERROR_SUCCESS || type != winreg::REG_SZ) return {};
    std::string stored(data.begin(), data.end());
    OPENSSL_cleanse(data.data(), data.size());
    while (!stored.empty() && stored.back() == '\0') stored.pop_back();
    std::string plain = talvern::RevealSecret(stored);
    cleanse(stored);
    if (plain.size() > kMaxPassword) cleanse(plain);
    return plain;
}

void delete_saved_password() {
    winreg::Key key;
    if (key.open(winreg::HKEY_LOCAL_MACHINE, kSettingsKey, winreg::KEY_ALL_ACCESS) == winreg::ERROR_SUCCESS)
        winreg::RegDeleteValue(key.get(), "KeyPassword");
}

void save_password(const std::string& password) {
    const std::string sealed = talvern::ProtectSecret(password);
    winreg::Key key;
    if (sealed.empty() ||
        key.open(winreg::HKEY_LOCAL_MACHINE, kSettingsKey, winreg::KEY_ALL_ACCESS) != winreg::ERROR_SUCCESS ||
        key.setString("KeyPassword", sealed) != winreg::ERROR_SUCCESS)
        trace("Could not save the key ring password.\n");
}

// The checks a certificate must pass to serve: its key pair and the
// security level. Refusals go to the trace log with the key's size.
bool usable(SSL_CTX* ctx, const keyring::KeyPair& pair) {
    SSL* probe = SSL_new(ctx);
    bool ok = probe && SSL_use_certificate(probe, pair.cert.get()) == 1 &&
              SSL_use_PrivateKey(probe, pair.key.get()) == 1;
    if (!ok)
        trace("Certificate \"%s\" not used: its %d-bit key is refused (%s).\n",
              keyring::common_name(pair.cert.get()).c_str(), EVP_PKEY_get_bits(pair.key.get()),
              ssl_error_text(nullptr, 0).c_str());
    SSL_free(probe);
    ERR_clear_error();
    return ok;
}

const keyring::KeyPair* find_certificate(const State& s, const std::string& host) {
    for (const keyring::KeyPair& pair : s.ring.pairs)
        if (pair.cert &&
            ascii::compareNoCase(keyring::common_name(pair.cert.get()).c_str(), host.c_str()) == 0 &&
            usable(s.base.ctx, pair))
            return &pair;
    return nullptr;
}

void publish(std::shared_ptr<State> next) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_state = std::move(next);
}

// Each worker thread makes its handshakes in a library context of its own:
// in a shared one, the method stores' locks and the reference counts every
// handshake takes kept the threads waiting on one another. A context
// outlives its thread, as the SSL_CTXs made in it may still serve
// connections, so it goes back to a list for the next thread.
std::mutex g_slot_lock;
std::vector<OSSL_LIB_CTX*> g_libs;  // by slot, never freed
std::vector<size_t> g_free_slots;

constexpr size_t kNoSlot = static_cast<size_t>(-1);

struct ThreadSlot {
    size_t slot = kNoSlot;
    OSSL_LIB_CTX* lib = nullptr;  // g_libs[slot]
    // The context this thread last used, known by its state's id.
    uint64_t state_id = 0;
    Context* context = nullptr;
    ~ThreadSlot() {
        if (slot == kNoSlot) return;
        std::lock_guard<std::mutex> lock(g_slot_lock);
        g_free_slots.push_back(slot);
    }
};
thread_local ThreadSlot t_slot;

size_t thread_slot() {
    if (t_slot.slot != kNoSlot) return t_slot.slot;
    std::lock_guard<std::mutex> lock(g_slot_lock);
    if (!g_free_slots.empty()) {
        t_slot.slot = g_free_slots.back();
        g_free_slots.pop_back();
        t_slot.lib = g_libs[t_slot.slot];
    } else if (OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new()) {
        t_slot.slot = g_libs.size();
        t_slot.lib = lib;
        g_libs.push_back(lib);
    }
    return t_slot.slot;
}

// `from`, made again in `lib` (through its DER form, wiped after).
keyring::Key key_in(const keyring::Key& from, OSSL_LIB_CTX* lib) {
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(from.get(), &der);
    if (len <= 0) return nullptr;
    const unsigned char* p = der;
    keyring::Key key = keyring::own(d2i_AutoPrivateKey_ex(nullptr, &p, len, lib, nullptr));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    return key;
}

keyring::Cert cert_in(const keyring::Cert& from, OSSL_LIB_CTX* lib) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(from.get(), &der);
    if (len <= 0) return nullptr;
    X509* cert = X509_new_ex(lib, nullptr);
    const unsigned char* p = der;
    if (cert && !d2i_X509(&cert, &p, len)) cert = nullptr;  // d2i freed it
    OPENSSL_free(der);
    return keyring::own(cert);
}

bool copy_entry(const CertEntry& from, OSSL_LIB_CTX* lib, CertEntry& to) {
    to.key = from.key;
    to.host = from.host;
    to.cert = cert_in(from.cert, lib);
    to.pkey = key_in(from.pkey, lib);
    return to.cert && to.pkey;
}

std::unique_ptr<Context> make_copy(const State& state, OSSL_LIB_CTX* lib) {
    auto copy = std::make_unique<Context>();
    std::string error;
    copy->ctx = make_context(state, lib, error);
    if (!copy->ctx) return nullptr;
    // The same ticket keys, or a client resuming on another thread would
    // need a full handshake.
    unsigned char keys[80];
    const bool same_keys = SSL_CTX_get_tlsext_ticket_keys(state.base.ctx, keys, sizeof keys) == 1 &&
                           SSL_CTX_set_tlsext_ticket_keys(copy->ctx, keys, sizeof keys) == 1;
    OPENSSL_cleanse(keys, sizeof keys);
    if (!same_keys) return nullptr;
    SSL_CTX_set_app_data(copy->ctx, copy.get());
    for (const CertEntry& e : state.base.table) {
        copy->table.emplace_back();
        if (!copy_entry(e, lib, copy->table.back())) return nullptr;
    }
    if (state.base.server_cert && !copy_entry(*state.base.server_cert, lib, copy->server_cert.emplace()))
        return nullptr;
    if (copy->server_cert && SSL_CTX_use_certificate(copy->ctx, copy->server_cert->cert.get()) == 1 &&
        SSL_CTX_use_PrivateKey(copy->ctx, copy->server_cert->pkey.get()) == 1)
        copy->preset = &*copy->server_cert;
    return copy;
}

// This thread's copy of the state's context, made at its first use; the
// shared one when a copy cannot be made.
Context& thread_context(State& state) {
    if (t_slot.state_id == state.id && t_slot.context) return *t_slot.context;
    Context* chosen = &state.base;
    const size_t slot = thread_slot();
    if (slot != kNoSlot) {
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.per_slot.size() <= slot) state.per_slot.resize(slot + 1);
        if (!state.per_slot[slot]) state.per_slot[slot] = make_copy(state, t_slot.lib);
        if (state.per_slot[slot]) chosen = state.per_slot[slot].get();
        ERR_clear_error();
    }
    t_slot.state_id = state.id;
    t_slot.context = chosen;
    return *chosen;
}

// A message of the ring's opening: once to the trace log, and shown unless
// the server runs hidden.
void report(const char* message) {
    trace("%s\n", message);
    if (!g_process.quiet) notice(message);
}

// Ends the loop of open_key_ring with its message.
void give_up(const char* message) {
    delete_saved_password();
    report(message);
}

void report_unreadable_ring() {
    char message[1400];
    std::snprintf(message, sizeof message,
                  "Can't find or open key/cert database:\n%s\nSecure transfers are disabled.",
                  g_ring_path.c_str());
    report(message);
}

}  // namespace

void set_key_ring_ui(KeyRingUi ui) { g_ui = std::move(ui); }

void open_key_ring(bool first) {
    g_building.reset();
    winreg::Key key;
    const bool settings = key.open(winreg::HKEY_LOCAL_MACHINE, kSettingsKey) == winreg::ERROR_SUCCESS;
    if (first || g_ring_path.empty())
        g_ring_path = settings ? ring_path_setting(key) : g_config.server_root + "/Talvern.Key";
    if (settings) {
        std::string saved = saved_password(key);
        if (!saved.empty()) g_password.swap(saved);
        cleanse(saved);
    }
    key.close();

    FILE* probe = settings ? std::fopen(g_ring_path.c_str(), "rb") : nullptr;
    if (!probe) {
        report_unreadable_ring();
        return;
    }
    std::fclose(probe);

    for (;;) {
        bool save = false;
        if (g_password.empty()) {
            if (g_process.quiet) {
                give_up(
                    "Talvern key/cert database password is not set/saved. Users attempting secure "
                    "connections will be rejected.");
                return;
            }
            std::string typed;
            if (!g_ui.ask_password || !g_ui.ask_password(typed, save) || typed.empty()) {
                cleanse(typed);
                give_up(
                    "Activation of Talvern security support canceled. Users attempting secure connections "
                    "will be rejected.");
                return;
            }
            if (typed.size() > kMaxPassword) typed.resize(kMaxPassword);
            g_password.swap(typed);
            cleanse(typed);
        }
        auto state = std::make_shared<State>();
        std::string error;
        const keyring::Status status = keyring::read_ring(g_ring_path, g_password, state->ring, &error);
        if (status == keyring::Status::kOk) {
            state->client_certs = wants_client_certificates();
            state->base.ctx = make_context(*state, nullptr, error);
            if (!state->base.ctx) {
                prompt("Talvern Security", "Failed to initialize crypto support: " + error);
                return;
            }
            SSL_CTX_set_app_data(state->base.ctx, &state->base);
            state->id = ++g_state_ids;
            if (save) save_password(g_password);
            g_building = std::move(state);
            return;
        }
        if (status != keyring::Status::kBadPassword) {
            report_unreadable_ring();
            return;
        }
        delete_saved_password();
        cleanse(g_password);
        prompt("Talvern Security", "Invalid password");
    }
}

void close_key_ring(bool forget_password) {
    g_building.reset();
    publish(nullptr);
    if (forget_password) cleanse(g_password);
}

bool key_ring_open() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_state != nullptr;
}

void load_certificates(bool first) {
    std::shared_ptr<State> state = std::move(g_building);
    if (!state) {
        publish(nullptr);
        return;
    }
    auto say = [first](const char* message) {
        trace("%s\n", message);
        if (first) notice(message);
    };
    try {
        const auto& hosts = g_config.identities.host_names;
        state->identities = has_identities() != 0;
        if (state->identities) {
            bool missing = false;
            for (const ConfigPair& h : hosts) {
                if (const keyring::KeyPair* pair = find_certificate(*state, h.name)) {
                    state->base.table.push_back({h.value, h.name, pair->cert, pair->key});
                } else if (ascii::compareNoCase(h.name.c_str(), "localhost") != 0 &&
                           ascii::compareNoCase(h.name.c_str(), "127.0.0.1") != 0) {
                    missing = true;
                }
            }
            if (state->base.table.empty())
                say("No certificates were found for any of the server's identities, therefore secure mode is "
                    "completely disabled.");
            else if (missing)
                say("Some of the server's identities have no certificate and will not respond to secure "
                    "requests.");
        } else if (g_config.server_name.empty()) {
            say("No host name has been set for the server, therefore URL fixups will fail and secure mode is "
                "disabled.");
        } else if (const keyring::KeyPair* pair = find_certificate(*state, g_config.server_name)) {
            state->base.server_cert = CertEntry{"", g_config.server_name, pair->cert, pair->key};
        } else {
            char message[600];
            std::snprintf(
                message, sizeof message,
                "Failed to find certificate for configured server name \"%s\", therefore secure mode is "
                "disabled",
                g_config.server_name.c_str());
            say(message);
        }
    } catch (const std::exception&) {
        trace("Exception while initializing certificates. Cannot proceed.\n");
        raise_fatal();
    }
    publish(std::move(state));
}

void free_certificates() { publish(nullptr); }

void select_certificate(TCB* tcb) {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        state = g_state;
    }
    Context* context = state ? &thread_context(*state) : nullptr;
    const CertEntry* chosen = nullptr;
    if (state && state->identities) {
        for (const CertEntry& e : context->table) {
            if (ascii::compareNoCase(e.key.c_str(), tcb->local_ip_text) == 0) {
                chosen = &e;
                break;
            }
        }
    } else if (context && context->server_cert) {
        chosen = &*context->server_cert;
    }
    // Without a choice by address the client's name may still find one.
    if (!state || (!chosen && context->table.empty())) {
        no_certificate(tcb);
        tcb->keep_alive = 0;
        end_transaction();
    }
    SSL* ssl = SSL_new(context->ctx);
    if (!ssl) ssl_failed("copy_crypt_ctx", ssl_error_text(nullptr, 0).c_str(), tcb);
    tcb->ssl_connection = ssl;
    SSL_set_ex_data(ssl, state_index(), new std::shared_ptr<State>(state));
    SSL_set_app_data(ssl, tcb);
    tcb->ssl_key = const_cast<CertEntry*>(chosen);
}

bool ssl_accept(TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    if (!ssl) ssl_failed("copy_crypt_ctx", "no SSL connection", tcb);
    // The listener accepted its socket non-blocking.
    if (SSL_get_fd(ssl) < 0 && !ssl_bind(tcb))
        ssl_failed("bind_crypt_ctx", ssl_error_text(ssl, 0).c_str(), tcb);
    for (;;) {
        const int r = SSL_accept(ssl);
        if (r == 1) break;
        const int kind = SSL_get_error(ssl, r);
        if (kind == SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return false;
        }
        if (kind != SSL_ERROR_WANT_WRITE || !ssl_wait(tcb, kind))
            ssl_failed("handshake", ssl_error_text(ssl, r).c_str(), tcb);
    }
    tcb->ssl_active = 1;
    if (tracing(kTraceSsl))
        trace("SSL: %s %s with \"%s\"\n", SSL_get_version(ssl), SSL_get_cipher_name(ssl),
              tcb->ssl_key ? static_cast<const CertEntry*>(tcb->ssl_key)->host.c_str() : "");
    return true;
}

void ssl_client_auth(TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    if (!ssl || !tcb->ssl_active) ssl_failed("client auth", "no SSL connection", tcb);
    if (!SSL_get0_peer_certificate(ssl)) ssl_failed("client auth", "no client certificate", tcb);
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) ssl_failed("client auth", X509_verify_cert_error_string(verdict), tcb);
}
