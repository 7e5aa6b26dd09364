#include "kx/services/updater/download.h"

namespace kx::updater {
namespace {

// No Authenticode here: every file is refused, so nothing downloaded would ever be started.
class RefusingFileCheck final : public UpdateFileCheck {
public:
    std::expected<std::unique_ptr<HeldFile>, std::string> hold(const std::filesystem::path&) override {
        return std::make_unique<HeldFile>();
    }
    std::expected<std::string, std::string> sha256_hex(HeldFile&) override { return std::string(); }
    SignatureFacts signature(HeldFile&) override { return {.trusted = false, .error = "no signature check here"}; }
    SignatureFacts running_signature() override { return {}; }
};

}  // namespace

std::unique_ptr<UpdateFileCheck> make_update_file_check() {
    return std::make_unique<RefusingFileCheck>();
}

}  // namespace kx::updater
