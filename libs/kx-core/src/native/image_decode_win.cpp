#include "kx/core/native/image_decode_win.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "kx/core/win/com.h"
#include "kx/core/win/error.h"

#include <windows.h>

#include <wincodec.h>
#include <wrl/client.h>

namespace kx::core::native {
namespace {

using Microsoft::WRL::ComPtr;

std::unexpected<std::string> failed(std::string_view call, HRESULT hr) {
    return std::unexpected(win::hresult_text(call, hr));
}

std::expected<ComPtr<IWICBitmapFrameDecode>, std::string> first_frame(IWICImagingFactory& factory,
                                                                      std::span<const std::uint8_t> bytes) {
    ComPtr<IWICStream> stream;
    if (const HRESULT hr = factory.CreateStream(&stream); FAILED(hr)) {
        return failed("IWICImagingFactory::CreateStream", hr);
    }
    // WIC only reads the buffer.
    if (const HRESULT hr =
            stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        FAILED(hr)) {
        return failed("IWICStream::InitializeFromMemory", hr);
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (const HRESULT hr =
            factory.CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
        FAILED(hr)) {
        return failed("IWICImagingFactory::CreateDecoderFromStream", hr);
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (const HRESULT hr = decoder->GetFrame(0, &frame); FAILED(hr)) {
        return failed("IWICBitmapDecoder::GetFrame", hr);
    }
    return frame;
}

std::expected<ComPtr<IWICBitmapSource>, std::string> first_frame_as_bgra(IWICImagingFactory& factory,
                                                                         std::span<const std::uint8_t> bytes) {
    std::expected<ComPtr<IWICBitmapFrameDecode>, std::string> frame = first_frame(factory, bytes);
    if (!frame) {
        return std::unexpected(frame.error());
    }
    ComPtr<IWICFormatConverter> converter;
    if (const HRESULT hr = factory.CreateFormatConverter(&converter); FAILED(hr)) {
        return failed("IWICImagingFactory::CreateFormatConverter", hr);
    }
    if (const HRESULT hr = converter->Initialize(frame->Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
        FAILED(hr)) {
        return failed("IWICFormatConverter::Initialize", hr);
    }
    return ComPtr<IWICBitmapSource>(converter);
}

// The source scaled to fit the box, or itself when it fits.
std::expected<ComPtr<IWICBitmapSource>, std::string> fitted(IWICImagingFactory& factory,
                                                            ComPtr<IWICBitmapSource> source,
                                                            std::uint32_t max_width,
                                                            std::uint32_t max_height) {
    UINT width = 0;
    UINT height = 0;
    if (const HRESULT hr = source->GetSize(&width, &height); FAILED(hr)) {
        return failed("IWICBitmapSource::GetSize", hr);
    }
    const double box_w = std::max<std::uint32_t>(max_width, 1);
    const double box_h = std::max<std::uint32_t>(max_height, 1);
    if (width == 0 || height == 0 || (width <= box_w && height <= box_h)) {
        return source;
    }
    const double r = std::min(box_w / width, box_h / height);
    const auto out_w = static_cast<UINT>(std::max(std::lround(width * r), 1L));
    const auto out_h = static_cast<UINT>(std::max(std::lround(height * r), 1L));
    ComPtr<IWICBitmapScaler> scaler;
    if (const HRESULT hr = factory.CreateBitmapScaler(&scaler); FAILED(hr)) {
        return failed("IWICImagingFactory::CreateBitmapScaler", hr);
    }
    if (const HRESULT hr = scaler->Initialize(source.Get(), out_w, out_h, WICBitmapInterpolationModeFant); FAILED(hr)) {
        return failed("IWICBitmapScaler::Initialize", hr);
    }
    return ComPtr<IWICBitmapSource>(scaler);
}

// The source scaled to exactly the size.
std::expected<ComPtr<IWICBitmapSource>, std::string> scaled(IWICImagingFactory& factory,
                                                            ComPtr<IWICBitmapSource> source,
                                                            std::uint32_t width,
                                                            std::uint32_t height) {
    ComPtr<IWICBitmapScaler> scaler;
    if (const HRESULT hr = factory.CreateBitmapScaler(&scaler); FAILED(hr)) {
        return failed("IWICImagingFactory::CreateBitmapScaler", hr);
    }
    if (const HRESULT hr = scaler->Initialize(source.Get(), std::max<std::uint32_t>(width, 1),
                                              std::max<std::uint32_t>(height, 1), WICBitmapInterpolationModeFant);
        FAILED(hr)) {
        return failed("IWICBitmapScaler::Initialize", hr);
    }
    return ComPtr<IWICBitmapSource>(scaler);
}

std::expected<ComPtr<IWICImagingFactory>, std::string> imaging_factory(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) {
        return std::unexpected(std::string("decode_image_bgra: no image of a size WIC reads"));
    }
    ComPtr<IWICImagingFactory> factory;
    if (const HRESULT hr =
            CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
        FAILED(hr)) {
        return failed("CoCreateInstance(CLSID_WICImagingFactory)", hr);
    }
    return factory;
}

enum class Sizing : std::uint8_t { Natural, Fit, Exact };

std::expected<BgraImage, std::string> decode(std::span<const std::uint8_t> bytes,
                                             Sizing sizing,
                                             std::pair<std::uint32_t, std::uint32_t> box) {
    const win::ScopedComApartment com;
    const std::expected<ComPtr<IWICImagingFactory>, std::string> factory = imaging_factory(bytes);
    if (!factory) {
        return std::unexpected(factory.error());
    }
    std::expected<ComPtr<IWICBitmapSource>, std::string> source = first_frame_as_bgra(*factory->Get(), bytes);
    if (source && sizing == Sizing::Fit) {
        source = fitted(*factory->Get(), std::move(*source), box.first, box.second);
    } else if (source && sizing == Sizing::Exact) {
        source = scaled(*factory->Get(), std::move(*source), box.first, box.second);
    }
    if (!source) {
        return std::unexpected(source.error());
    }
    UINT width = 0;
    UINT height = 0;
    if (const HRESULT hr = (*source)->GetSize(&width, &height); FAILED(hr)) {
        return failed("IWICBitmapSource::GetSize", hr);
    }
    const std::uint64_t stride = std::uint64_t{width} * 4;
    const std::uint64_t size = stride * height;
    // CopyPixels counts the buffer in 32 bits.
    if (width == 0 || height == 0 || size > std::numeric_limits<UINT>::max()) {
        return std::unexpected(std::string("decode_image_bgra: the picture is empty or too large"));
    }
    BgraImage image{.width = width, .height = height, .pixels = std::vector<std::uint8_t>(size)};
    if (const HRESULT hr =
            (*source)->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(size), image.pixels.data());
        FAILED(hr)) {
        return failed("IWICBitmapSource::CopyPixels", hr);
    }
    return image;
}

}  // namespace

std::expected<BgraImage, std::string> decode_image_bgra(std::span<const std::uint8_t> bytes) {
    return decode(bytes, Sizing::Natural, {0, 0});
}

std::expected<ImageExtent, std::string> read_image_extent(std::span<const std::uint8_t> bytes) {
    const win::ScopedComApartment com;
    const std::expected<ComPtr<IWICImagingFactory>, std::string> factory = imaging_factory(bytes);
    if (!factory) {
        return std::unexpected(factory.error());
    }
    const std::expected<ComPtr<IWICBitmapFrameDecode>, std::string> frame = first_frame(*factory->Get(), bytes);
    if (!frame) {
        return std::unexpected(frame.error());
    }
    UINT width = 0;
    UINT height = 0;
    if (const HRESULT hr = (*frame)->GetSize(&width, &height); FAILED(hr)) {
        return failed("IWICBitmapFrameDecode::GetSize", hr);
    }
    return ImageExtent{width, height};
}

std::expected<BgraImage, std::string> decode_image_bgra_scaled(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t width,
                                                               std::uint32_t height) {
    return decode(bytes, Sizing::Exact, {width, height});
}

std::expected<BgraImage, std::string> decode_image_bgra_fitted(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t max_width,
                                                               std::uint32_t max_height) {
    return decode(bytes, Sizing::Fit, {max_width, max_height});
}

}  // namespace kx::core::native
