/*
 * Checks a downloaded file on Windows with its SHA-256 and its Authenticode signature. hold opens
 * the file and returns a WinHeldFile, which sha256_hex and signature then take, so both work on
 * one open handle. check_signature does the WinVerifyTrust work for that file and also for the
 * running program, which gives the caller two signer certificates to compare. Other failures come
 * back as error text, while a bad signature is reported inside SignatureFacts.
 */
#include "kx/services/updater/download.h"

#include <cstdio>
#include <vector>

#include "kx/core/crypto.h"
#include "kx/core/env.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"

#include <windows.h>
// Load bearing: wintrust.h needs the declarations of windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace kx::updater {
namespace {

namespace fs = std::filesystem;

// Owns the open handle, and destroying the object closes it and ends the hold. The path is kept
// beside it because WinVerifyTrust takes a path even when it is given a handle.
class WinHeldFile final : public HeldFile {
public:
    WinHeldFile(core::win::UniqueKernelHandle handle, std::wstring path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    [[nodiscard]] HANDLE get() const { return handle_.get(); }
    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    core::win::UniqueKernelHandle handle_;
    std::wstring path_;
};

// Chain faults that no valid Authenticode signature has, whatever its time stamp.
constexpr DWORD kChainFailures = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                 CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                                 CERT_TRUST_IS_EXPLICIT_DISTRUST | CERT_TRUST_IS_CYCLIC;

// Always includes the code, so a status without a text of its own can still be looked up.
// TRUST_E_NOSIGNATURE gives "not signed (0x800B0100)".
std::string trust_error_text(LONG status) {
    // The text takes 11 bytes: "0x", eight digits and the closing NUL.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    const char* what = nullptr;
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
            what = "not signed";
            break;
        case TRUST_E_BAD_DIGEST:
            what = "the file does not match its signature";
            break;
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            what = "the signer's certificate does not lead to a trusted root";
            break;
        case TRUST_E_EXPLICIT_DISTRUST:
            what = "the signer is distrusted";
            break;
        case CERT_E_EXPIRED:
            what = "the signer's certificate has expired";
            break;
        default:
            break;
    }
    return what != nullptr ? std::string(what) + " (" + code + ")" : std::string(code);
}

// WinVerifyTrust on the file (through `handle` when given), and the first signer's certificate.
SignatureFacts check_signature(const std::wstring& path, HANDLE handle) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    // With a null handle, WinVerifyTrust opens the file by its path.
    file.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No network: revocation lists are not fetched.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Asks WinVerifyTrust to keep its state, which the signer is read from below. That state stays
    // allocated until the second call with WTD_STATEACTION_CLOSE.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Addresses named in certificates are looked up in the local cache alone, so the check does
    // not wait on the network.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that no user is there to be asked.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    SignatureFacts facts;
    facts.trusted = status == ERROR_SUCCESS;
    if (!facts.trusted) {
        facts.error = trust_error_text(status);
    }
    if (data.hWVTStateData != nullptr) {
        if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
            // Index 0 with FALSE picks the first signer itself, not a countersigner such as the
            // time stamp.
            CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
            if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain != nullptr &&
                signer->pasCertChain[0].pCert != nullptr) {
                // Entry 0 of the chain is the signer's own certificate; its issuers follow.
                const CERT_CONTEXT* cert = signer->pasCertChain[0].pCert;
                // Copied now, because the certificate belongs to the state that the CLOSE call
                // frees.
                facts.signer_der.assign(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
            }
            // Wine's policy passes a chain to an untrusted root; Windows refuses it already.
            if (facts.trusted && signer != nullptr && signer->pChainContext != nullptr &&
                (signer->pChainContext->TrustStatus.dwErrorStatus & kChainFailures) != 0) {
                // An expired certificate is not among the tested faults, since a time-stamped
                // signature may outlive its certificate.
                facts.trusted = false;
                facts.error = trust_error_text(CERT_E_UNTRUSTEDROOT);
            }
        }
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        (void)WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    // The caller compares signers by certificate, so a signature without one cannot count as
    // trusted.
    if (facts.trusted && facts.signer_der.empty()) {
        facts.trusted = false;
        facts.error = "no signer certificate";
    }
    return facts;
}

class WinUpdateFileCheck final : public UpdateFileCheck {
public:
    // The file must already exist. The hold lasts as long as the returned object, and the caller
    // decides when to drop it.
    std::expected<std::unique_ptr<HeldFile>, std::string> hold(const fs::path& file) override {
        // Read sharing only: nobody writes, renames or deletes it while it is held.
        core::win::UniqueKernelHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) {
            // The error has to be read at once, before another system call replaces it.
            return std::unexpected(core::win::last_error_text("CreateFileW"));
        }
        return std::make_unique<WinHeldFile>(std::move(handle), file.wstring());
    }

    // Reads the whole file into memory and hashes it. The cast relies on `held` coming from this
    // class's own hold.
    std::expected<std::string, std::string> sha256_hex(HeldFile& held) override {
        const HANDLE h = static_cast<WinHeldFile&>(held).get();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h, &size)) {
            return std::unexpected(core::win::last_error_text("GetFileSizeEx"));
        }
        // Checked before the buffer is allocated, so an oversized file costs no memory. The limit
        // is the one that the download itself had.
        if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > kMaxDownloadBytes) {
            return std::unexpected("the file is larger than a download can be");
        }
        LARGE_INTEGER start{};
        // The handle keeps its read position between calls, so it is set back to the start;
        // otherwise a second hash would begin at the end.
        if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
            return std::unexpected(core::win::last_error_text("SetFilePointerEx"));
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
        std::size_t have = 0;
        while (have < bytes.size()) {
            DWORD got = 0;
            // Each read asks for at most 1 MiB, which fits a DWORD. A file of 2.5 MiB takes reads
            // of 1, 1 and 0.5 MiB if each is filled; shorter reads just add rounds.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 20));
            if (!ReadFile(h, bytes.data() + have, want, &got, nullptr)) {
                return std::unexpected(core::win::last_error_text("ReadFile"));
            }
            if (got == 0) {
                // ReadFile reports the end of the file as success with 0 bytes, so without this
                // test the loop would never finish.
                return std::unexpected("the file ended early");
            }
            have += got;
        }
        std::expected<crypto::Sha256Digest, std::string> digest = crypto::sha256(bytes);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        return crypto::to_hex(*digest);
    }

    SignatureFacts signature(HeldFile& held) override {
        const auto& file = static_cast<WinHeldFile&>(held);
        return check_signature(file.path(), file.get());
    }

    // No handle is held for the running program, so it is opened by its path.
    SignatureFacts running_signature() override { return check_signature(core::current_exe_path().wstring(), nullptr); }
};

}  // namespace

std::unique_ptr<UpdateFileCheck> make_update_file_check() {
    return std::make_unique<WinUpdateFileCheck>();
}

}  // namespace kx::updater
