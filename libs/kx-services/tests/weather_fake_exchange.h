#pragma once

// A fake HTTP exchange for the weather tests: answers by URL and records what it was asked.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kx/services/net/http_agent.h"
#include "kx/services/weather/weather.h"

namespace kx::weather::testing {

struct FakeWeb {
    struct Asked {
        std::string url;
        std::vector<net::HttpHeader> headers;
        std::size_t max_body_bytes = 0;
    };
    // By full URL; a URL without an answer fails as a connection error.
    std::map<std::string, net::HttpResult> answers;
    std::vector<Asked> asked;
    std::vector<net::AgentTimeouts> agents;

    void answer(const std::string& url, std::string body, int status = 200) {
        answers[url] =
            net::HttpResponse{.status = status, .reason = "", .headers = {}, .body = std::move(body), .url = url};
    }

    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(FakeWeb& web) : web_(web) {}
        net::HttpResult exchange(const net::HttpRequest& request, net::SteadyTime) override {
            web_.asked.push_back({request.url, request.headers, request.max_body_bytes});
            const auto it = web_.answers.find(request.url);
            if (it == web_.answers.end()) {
                return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Connect, .text = "no route"});
            }
            // As the platform's client does: a longer body fails the request.
            if (it->second && it->second->body.size() > request.max_body_bytes) {
                return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::TooLarge, .text = "body too large"});
            }
            return it->second;
        }

    private:
        FakeWeb& web_;
    };

    WeatherAgentFactory factory() {
        return [this](std::chrono::seconds connect, std::chrono::seconds request) {
            agents.push_back({connect, request});
            return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
        };
    }
};

}  // namespace kx::weather::testing
