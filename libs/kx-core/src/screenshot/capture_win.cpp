#include "kx/core/screenshot/capture_win.h"

#include <cstddef>
#include <span>
#include <vector>

#include "kx/core/native/foreground_win.h"
#include "kx/core/scope_exit.h"
#include "kx/core/win/bitmap_info.h"
#include "kx/core/win/error.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

namespace kx::core::screenshot {

namespace {

using Microsoft::WRL::ComPtr;

constexpr int kAcquireAttempts = 5;
constexpr UINT kAcquireTimeoutMs = 80;
constexpr DWORD kAcquireRetrySleepMs = 25;

std::unexpected<std::string> failed(std::string_view call, HRESULT hr) {
    return std::unexpected(win::hresult_text(call, hr));
}

struct DuplicationDevice {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIOutputDuplication> duplication;
    CaptureRect origin;  // x, y of output 0 on the desktop
};

std::expected<DuplicationDevice, std::string> open_duplication() {
    DuplicationDevice d;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                   nullptr, 0, D3D11_SDK_VERSION, &d.device, nullptr, &d.context);
    if (FAILED(hr)) {
        return failed("D3D11CreateDevice", hr);
    }
    if (!d.device) {
        return std::unexpected(std::string("D3D11CreateDevice returned None"));
    }
    if (!d.context) {
        return std::unexpected(std::string("D3D11 context returned None"));
    }
    ComPtr<IDXGIDevice> dxgi;
    if (hr = d.device.As(&dxgi); FAILED(hr)) {
        return failed("QueryInterface IDXGIDevice", hr);
    }
    ComPtr<IDXGIAdapter> adapter;
    if (hr = dxgi->GetAdapter(&adapter); FAILED(hr)) {
        return failed("IDXGIDevice::GetAdapter", hr);
    }
    ComPtr<IDXGIOutput> output;
    if (hr = adapter->EnumOutputs(0, &output); FAILED(hr)) {
        return failed("IDXGIAdapter::EnumOutputs", hr);
    }
    DXGI_OUTPUT_DESC desc{};
    if (hr = output->GetDesc(&desc); FAILED(hr)) {
        return failed("IDXGIOutput::GetDesc", hr);
    }
    // A rotated output's frames come unrotated: the GDI road, which sees the desktop as laid out,
    // takes over.
    if (desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && desc.Rotation != DXGI_MODE_ROTATION_IDENTITY) {
        return std::unexpected(std::string("DXGI output is rotated"));
    }
    d.origin = {desc.DesktopCoordinates.left, desc.DesktopCoordinates.top, 0, 0};
    ComPtr<IDXGIOutput1> output1;
    if (hr = output.As(&output1); FAILED(hr)) {
        return failed("QueryInterface IDXGIOutput1", hr);
    }
    if (hr = output1->DuplicateOutput(d.device.Get(), &d.duplication); FAILED(hr)) {
        return failed("IDXGIOutput1::DuplicateOutput", hr);
    }
    return d;
}

// The first presented frame of at most five tries; the frame stays acquired on success.
std::expected<ComPtr<IDXGIResource>, std::string> acquire_presented_frame(IDXGIOutputDuplication& duplication) {
    for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComPtr<IDXGIResource> resource;
        if (FAILED(duplication.AcquireNextFrame(kAcquireTimeoutMs, &info, &resource))) {
            Sleep(kAcquireRetrySleepMs);
            continue;
        }
        if (info.LastPresentTime.QuadPart == 0) {
            // No desktop image has been presented yet: give the frame back and ask again at once.
            resource.Reset();
            (void)duplication.ReleaseFrame();
            continue;
        }
        return resource;
    }
    return std::unexpected(std::string("DXGI AcquireNextFrame timeout"));
}

std::expected<ComPtr<ID3D11Texture2D>, std::string> staging_copy(DuplicationDevice& d, IDXGIResource* resource) {
    if (resource == nullptr) {
        return std::unexpected(std::string("missing DXGI frame resource"));
    }
    ComPtr<ID3D11Texture2D> frame;
    if (const HRESULT hr = resource->QueryInterface(IID_PPV_ARGS(&frame)); FAILED(hr)) {
        return failed("QueryInterface ID3D11Texture2D", hr);
    }
    D3D11_TEXTURE2D_DESC desc{};
    frame->GetDesc(&desc);
    // Any other layout would be copied as if it were BGRA: the GDI road takes over instead.
    if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM) {
        return std::unexpected(std::string("DXGI frame is not B8G8R8A8"));
    }
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    if (const HRESULT hr = d.device->CreateTexture2D(&desc, nullptr, &staging); FAILED(hr)) {
        return failed("ID3D11Device::CreateTexture2D", hr);
    }
    if (!staging) {
        return std::unexpected(std::string("CreateTexture2D staging None"));
    }
    d.context->CopyResource(staging.Get(), frame.Get());
    return staging;
}

std::expected<CapturedImage, std::string> read_staging(DuplicationDevice& d, ID3D11Texture2D* staging) {
    D3D11_TEXTURE2D_DESC desc{};
    staging->GetDesc(&desc);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (const HRESULT hr = d.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
        return failed("ID3D11DeviceContext::Map", hr);
    }
    const auto unmap = scope_exit([&] { d.context->Unmap(staging, 0); });
    if (desc.Width == 0 || desc.Height == 0 || mapped.pData == nullptr) {
        return std::unexpected(std::string("DXGI frame is empty"));
    }
    const std::size_t length = std::size_t{desc.Height - 1} * mapped.RowPitch + std::size_t{desc.Width} * 4;
    CapturedImage image;
    image.pixels = copy_pitched_rows(std::span(static_cast<const std::uint8_t*>(mapped.pData), length), mapped.RowPitch,
                                     desc.Width, desc.Height);
    if (image.pixels.empty()) {
        return std::unexpected(std::string("DXGI row pitch is shorter than a row"));
    }
    image.width = desc.Width;
    image.height = desc.Height;
    image.rect = {d.origin.x, d.origin.y, static_cast<std::int32_t>(desc.Width),
                  static_cast<std::int32_t>(desc.Height)};
    return image;
}

std::expected<CapturedImage, std::string> capture_by_duplication() {
    std::expected<DuplicationDevice, std::string> d = open_duplication();
    if (!d) {
        return std::unexpected(std::move(d.error()));
    }
    std::expected<ComPtr<IDXGIResource>, std::string> resource = acquire_presented_frame(*d->duplication.Get());
    if (!resource) {
        return std::unexpected(std::move(resource.error()));
    }
    std::expected<ComPtr<ID3D11Texture2D>, std::string> staging = staging_copy(*d, resource->Get());
    resource->Reset();
    (void)d->duplication->ReleaseFrame();
    if (!staging) {
        return std::unexpected(std::move(staging.error()));
    }
    return read_staging(*d, staging->Get());
}

void paint_cursor(HDC target, const CaptureRect& area) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr) {
        return;
    }
    const std::int64_t x = std::int64_t{info.ptScreenPos.x} - area.x;
    const std::int64_t y = std::int64_t{info.ptScreenPos.y} - area.y;
    if (!cursor_near_capture(x, y, area.w, area.h)) {
        return;
    }
    // The hot spot is not subtracted: the icon's corner sits at the cursor position.
    (void)DrawIconEx(target, static_cast<int>(x), static_cast<int>(y), info.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

// The real GDI steps; whatever was made is released when it goes.
class WinScreenCopy final : public GdiScreenCopy {
public:
    WinScreenCopy() = default;
    WinScreenCopy(const WinScreenCopy&) = delete;
    WinScreenCopy& operator=(const WinScreenCopy&) = delete;
    ~WinScreenCopy() override {
        if (selected_) {
            SelectObject(memory_, previous_);
        }
        if (bitmap_ != nullptr) {
            DeleteObject(bitmap_);
        }
        if (memory_ != nullptr) {
            DeleteDC(memory_);
        }
        if (screen_ != nullptr) {
            ReleaseDC(nullptr, screen_);
        }
    }

    bool get_screen_dc() override { return (screen_ = GetDC(nullptr)) != nullptr; }
    bool create_memory_dc() override { return (memory_ = CreateCompatibleDC(screen_)) != nullptr; }
    bool create_bitmap(std::int32_t w, std::int32_t h) override {
        return (bitmap_ = CreateCompatibleBitmap(screen_, w, h)) != nullptr;
    }
    bool select_bitmap() override {
        previous_ = SelectObject(memory_, bitmap_);
        selected_ = previous_ != nullptr && previous_ != HGDI_ERROR;
        return selected_;
    }
    void copy_screen(const CaptureRect& area) override {
        (void)BitBlt(memory_, 0, 0, area.w, area.h, screen_, area.x, area.y, SRCCOPY);
    }
    void paint_cursor(const CaptureRect& area) override { screenshot::paint_cursor(memory_, area); }
    void deselect_bitmap() override {
        SelectObject(memory_, previous_);
        selected_ = false;
    }
    std::int32_t read_rows(std::span<std::uint8_t> out, std::int32_t w, std::int32_t h) override {
        BITMAPINFO info = win::top_down_bgra_info(w, h);
        return GetDIBits(memory_, bitmap_, 0, static_cast<UINT>(h), out.data(), &info, DIB_RGB_COLORS);
    }

private:
    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    bool selected_ = false;
};

std::expected<CapturedImage, std::string> capture_by_gdi(bool include_cursor) {
    WinScreenCopy gdi;
    return copy_screen_with(gdi, virtual_screen_rect(), include_cursor);
}

}  // namespace

CaptureRect virtual_screen_rect() {
    const CaptureRect reported{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return capture_rect_from_metrics(reported, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

std::expected<CapturedImage, std::string> capture_screen(bool include_cursor) {
    if (native::is_foreground_fullscreen()) {
        // Any failure of this road is silent: the screen copy below runs as if it had not been tried.
        if (std::expected<CapturedImage, std::string> image = capture_by_duplication()) {
            return image;
        }
    }
    return capture_by_gdi(include_cursor);
}

std::expected<CapturedImage, std::string> capture_by_duplication_for_testing() {
    return capture_by_duplication();
}

}  // namespace kx::core::screenshot
