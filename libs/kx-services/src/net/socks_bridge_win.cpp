#include "kx/services/net/socks_bridge_win.h"

#include "socket_stream_win.h"

#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "kx/core/text.h"
#include "kx/core/win/handle.h"
#include "kx/services/net/bridge_request.h"
#include "kx/services/net/socks.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace kx::net::win {
namespace {

constexpr std::string_view kBridgeUser = "velloran";
// A request head must arrive this soon after the connection opens.
constexpr std::chrono::seconds kHeadTimeout{30};
// Connections served at once; more are closed at once.
constexpr std::size_t kMaxConnections = 16;

std::expected<std::string, std::string> random_token() {
    std::array<unsigned char, 24> bytes{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::unexpected("BCryptGenRandom failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string_view scheme_name(ProxyScheme scheme) {
    switch (scheme) {
        case ProxyScheme::Socks4:
            return "SOCKS4";
        case ProxyScheme::Socks4a:
            return "SOCKS4a";
        case ProxyScheme::Socks5:
            return "SOCKS5";
        case ProxyScheme::Http:
            break;
    }
    return "HTTP";
}

// Sends the bridge's own response and closes without a reset, so the client reads it even when
// it sent more than the bridge read.
void answer_and_close(SocketStream& client, const std::string& response) {
    if (!client.write_all(response)) {
        return;
    }
    client.shutdown_send();
    client.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    std::array<char, 4096> sink{};
    for (;;) {
        const std::expected<std::size_t, std::string> got = client.read_some(sink);
        if (!got || *got == 0) {
            return;
        }
    }
}

struct Worker {
    // Set to end this connection's waits; declared first, so it outlives the thread.
    core::win::UniqueKernelHandle cancel{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

struct SocksBridge::State {
    ProxyUrl socks;
    std::chrono::milliseconds connect_timeout{};
    std::string token;
    std::string expected_authorization;
    std::uint16_t port = 0;
    HANDLE stop = nullptr;
    std::optional<SocketStream> listener;
    std::thread acceptor;

    std::mutex mutex;
    std::list<Worker> workers;         // guarded by `mutex`
    std::optional<HttpError> failure;  // guarded by `mutex`

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (stop != nullptr) {
            SetEvent(stop);
        }
        if (acceptor.joinable()) {
            acceptor.join();
        }
        std::list<Worker> left;
        {
            std::lock_guard lock(mutex);
            left.swap(workers);
        }
        for (Worker& w : left) {
            SetEvent(w.cancel.get());
            w.thread.join();
        }
        listener.reset();
        if (stop != nullptr) {
            CloseHandle(stop);
        }
    }

    void record_failure(HttpError error) {
        std::lock_guard lock(mutex);
        failure = std::move(error);
    }

    void accept_loop() noexcept;
    void spawn(SOCKET client);
    void serve(SocketStream client, HANDLE cancel) noexcept;
    // The SOCKS tunnel to `host`:`port`, or the failure (recorded for the agent).
    std::optional<SocketStream> open_tunnel(const std::string& host, std::uint16_t target_port, HANDLE cancel);
};

void SocksBridge::State::accept_loop() noexcept {
    for (;;) {
        const std::array<HANDLE, 2> handles = {stop, listener->event()};
        const DWORD r = WSAWaitForMultipleEvents(2, handles.data(), FALSE, WSA_INFINITE, FALSE);
        if (r != WSA_WAIT_EVENT_0 + 1) {
            return;
        }
        listener->reset_event();
        for (;;) {
            const SOCKET client = accept(listener->native(), nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                break;
            }
            spawn(client);
        }
    }
}

void SocksBridge::State::spawn(SOCKET client) {
    std::lock_guard lock(mutex);
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    if (workers.size() >= kMaxConnections) {
        closesocket(client);
        return;
    }
    Worker& w = workers.emplace_back();
    if (!w.cancel) {
        workers.pop_back();
        closesocket(client);
        return;
    }
    w.thread = std::thread([this, client, cancel = w.cancel.get(), done = w.done] {
        serve(SocketStream(client, cancel), cancel);
        done->store(true);
    });
}

std::optional<SocketStream> SocksBridge::State::open_tunnel(const std::string& host,
                                                            std::uint16_t target_port,
                                                            HANDLE cancel) {
    const std::string_view name = scheme_name(socks.scheme);
    const SteadyTime deadline = std::chrono::steady_clock::now() + connect_timeout;
    std::expected<SocketStream, HttpError> upstream = SocketStream::connect(socks.host, socks.port, deadline, cancel);
    if (!upstream) {
        HttpError e = upstream.error();
        e.text = core::fill_template(e.kind == HttpErrorKind::Timeout ? "connecting to the {} proxy at {} timed out"
                                                                      : "could not connect to the {} proxy at {}: {}",
                                     {name, host_port_text(socks.host, socks.port), e.text});
        if (e.kind != HttpErrorKind::Timeout) {
            e.kind = HttpErrorKind::Proxy;
        }
        record_failure(std::move(e));
        return std::nullopt;
    }
    const auto resolve = [deadline, cancel](std::string_view target) { return resolve_host(target, deadline, cancel); };
    const std::expected<void, std::string> handshake = socks_connect(*upstream, socks, host, target_port, resolve);
    if (!handshake) {
        if (upstream->timed_out()) {
            record_failure(HttpError{.kind = HttpErrorKind::Timeout,
                                     .text = core::fill_template("the {} handshake with {} timed out",
                                                                 {name, host_port_text(socks.host, socks.port)})});
        } else {
            record_failure(HttpError{.kind = HttpErrorKind::Proxy, .text = handshake.error()});
        }
        return std::nullopt;
    }
    return std::move(*upstream);
}

void SocksBridge::State::serve(SocketStream client, HANDLE cancel) noexcept {
    try {
        client.set_deadline(std::chrono::steady_clock::now() + kHeadTimeout);
        std::string received;
        std::size_t head_end = std::string::npos;
        std::array<char, 4096> buffer{};
        while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
            if (received.size() > kMaxRequestHeadBytes) {
                answer_and_close(client, bridge_response(431, "Request Header Fields Too Large"));
                return;
            }
            const std::expected<std::size_t, std::string> got = client.read_some(buffer);
            if (!got || *got == 0) {
                return;
            }
            received.append(buffer.data(), *got);
        }
        const std::expected<RequestHead, std::string> head =
            parse_request_head(std::string_view(received).substr(0, head_end));
        if (!head) {
            answer_and_close(client, bridge_response(400, "Bad Request"));
            return;
        }
        if (!proxy_authorization_matches(*head, expected_authorization)) {
            answer_and_close(client, bridge_response(407, "Proxy Authentication Required",
                                                     "Proxy-Authenticate: Basic realm=\"velloran\"\r\n"));
            return;
        }
        const std::expected<BridgePlan, BridgeRefusal> plan = plan_bridge_request(*head);
        if (!plan) {
            answer_and_close(client, bridge_response(plan.error().status, "Bad Request"));
            return;
        }
        std::optional<SocketStream> upstream = open_tunnel(plan->host, plan->port, cancel);
        if (!upstream) {
            answer_and_close(client, bridge_response(502, "Bad Gateway"));
            return;
        }
        const std::string_view rest = std::string_view(received).substr(head_end + 4);
        if (plan->route == BridgeRoute::Tunnel) {
            if (!client.write_all("HTTP/1.1 200 Connection established\r\n\r\n") || !upstream->write_all(rest)) {
                return;
            }
        } else if (!upstream->write_all(plan->forward_head) || !upstream->write_all(rest)) {
            return;
        }
        relay(client, *upstream, cancel);
    } catch (...) {
        // A thread of the bridge: nothing may escape it.
    }
}

SocksBridge::SocksBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}

SocksBridge::~SocksBridge() = default;

std::expected<std::unique_ptr<SocksBridge>, std::string> SocksBridge::start(const ProxyUrl& socks,
                                                                            std::chrono::milliseconds connect_timeout) {
    if (std::expected<void, std::string> ok = ensure_winsock(); !ok) {
        return std::unexpected(ok.error());
    }
    std::expected<std::string, std::string> token = random_token();
    if (!token) {
        return std::unexpected(token.error());
    }
    auto state = std::make_unique<State>();
    state->socks = socks;
    state->connect_timeout = connect_timeout;
    state->token = std::move(*token);
    state->expected_authorization = basic_proxy_authorization(kBridgeUser, state->token);
    state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->stop == nullptr) {
        return std::unexpected("CreateEvent failed for the SOCKS bridge");
    }
    state->listener.emplace(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), state->stop);
    if (!state->listener->valid()) {
        return std::unexpected(
            core::fill_template("the SOCKS bridge has no socket (error {})", {std::to_string(WSAGetLastError())}));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    const SOCKET s = state->listener->native();
    // No other socket may bind the bridge's port and take its connections.
    const BOOL exclusive = TRUE;
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive)) !=
        0) {
        return std::unexpected(core::fill_template("the SOCKS bridge cannot claim its port alone (error {})",
                                                   {std::to_string(WSAGetLastError())}));
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(core::fill_template("the SOCKS bridge cannot listen on 127.0.0.1 (error {})",
                                                   {std::to_string(WSAGetLastError())}));
    }
    // The listener only waits for connections.
    WSAEventSelect(s, state->listener->event(), FD_ACCEPT);
    state->port = ntohs(address.sin_port);
    State* raw = state.get();
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<SocksBridge>(new SocksBridge(std::move(state)));
}

std::uint16_t SocksBridge::port() const {
    return state_->port;
}

const std::string& SocksBridge::user() const {
    static const std::string user(kBridgeUser);
    return user;
}

const std::string& SocksBridge::token() const {
    return state_->token;
}

void SocksBridge::clear_failure() {
    std::lock_guard lock(state_->mutex);
    state_->failure.reset();
}

void SocksBridge::cut_connections() {
    std::lock_guard lock(state_->mutex);
    for (Worker& w : state_->workers) {
        SetEvent(w.cancel.get());
    }
}

std::optional<HttpError> SocksBridge::take_failure() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->failure, std::nullopt);
}

}  // namespace kx::net::win
