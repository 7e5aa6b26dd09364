// One PDF page through the system's renderer (Windows.Data.Pdf), reached through kx-core's
// Windows Runtime layer. MinGW has no projections of Windows.Data.Pdf, Windows.Storage or
// Windows.Storage.Streams, so the interfaces are declared here; slots this file never calls keep
// their place with plain argument types.
#include "kx/search/preview.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kx/core/native/image_decode_win.h"
#include "kx/core/native/winrt_iid.h"
#include "kx/core/win/winrt.h"

#include <windows.h>

#include <activation.h>
#include <inspectable.h>

namespace kx::search {
namespace {

namespace rt = core::win::winrt;
using Clock = std::chrono::steady_clock;

// Runtime class names for the factory lookup; Factories pairs each with the interface its factory
// is asked for.
constexpr wchar_t kStorageFileClass[] = L"Windows.Storage.StorageFile";
constexpr wchar_t kPdfDocumentClass[] = L"Windows.Data.Pdf.PdfDocument";
constexpr wchar_t kPdfRenderOptionsClass[] = L"Windows.Data.Pdf.PdfPageRenderOptions";
constexpr wchar_t kMemoryStreamClass[] = L"Windows.Storage.Streams.InMemoryRandomAccessStream";
constexpr wchar_t kDataReaderClass[] = L"Windows.Storage.Streams.DataReader";

// The general activation interface, for classes made with their default constructor, as the render
// options and the memory stream are here. The other classes are reached through interfaces of
// their own.
constexpr GUID kActivationFactoryIid = {0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kStorageFileStaticsIid = {0x5984C710, 0xDAF2, 0x43C8, {0x8B, 0xB4, 0xA4, 0xD3, 0xEA, 0xCF, 0xD0, 0x3F}};
constexpr GUID kPdfDocumentStaticsIid = {0x433A0B5F, 0xC007, 0x4788, {0x90, 0xF2, 0x08, 0x14, 0x3D, 0x92, 0x25, 0x99}};
// This id and the next are asked of instances, by QueryInterface in activate_instance, and not of
// factories.
constexpr GUID kPdfPageRenderOptionsIid = {0x3C98056F, 0xB7CF, 0x4C29, {0x9A, 0x04, 0x52, 0xD9, 0x02, 0x67, 0xF4, 0x25}};
constexpr GUID kRandomAccessStreamIid = {0x905A0FE1, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
constexpr GUID kDataReaderFactoryIid = {0xD7527847, 0x57DA, 0x4E15, {0x91, 0x4C, 0x06, 0x80, 0x66, 0x99, 0xA0, 0x98}};

// The type signatures of the operations' results, for their parameterised handler ids.
constexpr std::string_view kStorageFileSignature =
    "rc(Windows.Storage.StorageFile;{fa3f6186-4214-428c-a64c-14c9ac7315ea})";
// The form is rc(class name;{id of its default interface}). The text is hashed into the handler
// id, so a change to a single character, spacing included, yields the id of a different interface.
constexpr std::string_view kPdfDocumentSignature =
    "rc(Windows.Data.Pdf.PdfDocument;{ac7ebedd-80fa-4089-846e-81b77ff5a86c})";
// The signature of a plain UInt32 result, a basic type that needs no class name or id.
constexpr std::string_view kUInt32Signature = "u4";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Filled in by the system through a pointer, so the order and types of the fields must match
// Windows.Foundation.Size.
struct WinrtSize {
    FLOAT width;
    FLOAT height;
};
// This struct and WinrtColor only complete the signatures of slots that are not called here.
struct WinrtRect {
    FLOAT x;
    FLOAT y;
    FLOAT width;
    FLOAT height;
};
struct WinrtColor {
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

// Windows.Storage.IStorageFile {fa3f6186-4214-428c-a64c-14c9ac7315ea}: only passed on.
struct IStorageFile : IInspectable {};

// Windows.Storage.IStorageFileStatics {5984c710-daf2-43c8-8bb4-a4d3eacfd03f}
struct IStorageFileStatics : IInspectable {
    // The order of methods in these interfaces is the binary contract: a call goes to a slot
    // number in the vtable, so adding, removing or moving a method redirects the calls after it.
    // IInspectable, with IUnknown inside it, takes slots 0 to 5, which makes this one slot 6.
    virtual HRESULT STDMETHODCALLTYPE GetFileFromPathAsync(HSTRING path,
                                                           rt::IAsyncOperation<IStorageFile*>** operation) = 0;
};

// Windows.Storage.Streams.IInputStream {905a0fe2-bc53-11df-8c49-001e4fc686da}: only passed on.
struct IInputStream : IInspectable {};

// Windows.Storage.Streams.IRandomAccessStream {905a0fe1-bc53-11df-8c49-001e4fc686da}
struct IRandomAccessStream : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Size(UINT64 value) = 0;
    // Slot 8, behind the two size methods.
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamAt(UINT64 position, IInputStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64 position, IInspectable** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Position(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(UINT64 position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloneStream(IRandomAccessStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) = 0;
};

// Windows.Storage.Streams.IDataReader {e2b50029-b4c1-4314-a4b8-fb813a2f275e}
struct IDataReader : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadByte(BYTE* value) = 0;
    // Slot 14. It copies out bytes that LoadAsync has already brought into the reader.
    virtual HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 length, BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadBuffer(UINT32 length, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadBoolean(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadGuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt16(INT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt32(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt16(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt32(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt64(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadSingle(FLOAT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadDouble(DOUBLE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadString(UINT32 code_unit_count, HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadDateTime(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadTimeSpan(INT64* value) = 0;
    // Slot 29: six from IInspectable and the 23 reader methods above. Most of those are declared
    // just to keep this count right.
    virtual HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, rt::IAsyncOperation<UINT32>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachBuffer(IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachStream(IInputStream** stream) = 0;
};

// Windows.Storage.Streams.IDataReaderFactory {d7527847-57da-4e15-914c-06806699a098}
struct IDataReaderFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateDataReader(IInputStream* input, IDataReader** reader) = 0;
};

// Windows.Data.Pdf.IPdfPageRenderOptions {3c98056f-b7cf-4c29-9a04-52d90267f425}
struct IPdfPageRenderOptions : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_SourceRect(WinrtRect* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceRect(WinrtRect value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationWidth(UINT32* value) = 0;
    // Slot 9, with put_DestinationHeight at 11. These are the two setters render_png uses; source
    // rectangle, background and encoder keep the system's defaults.
    virtual HRESULT STDMETHODCALLTYPE put_DestinationWidth(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationHeight(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationHeight(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundColor(WinrtColor* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BackgroundColor(WinrtColor value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsIgnoringHighContrast(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsIgnoringHighContrast(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitmapEncoderId(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BitmapEncoderId(GUID value) = 0;
};

// Windows.Data.Pdf.IPdfPage {9db4b0c8-5320-4cfc-ad76-493fdad0e594}
struct IPdfPage : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RenderToStreamAsync(IRandomAccessStream* output, rt::IAsyncAction** action) = 0;
    // The variant render_png calls, since the plain one has no way to pass a target size.
    virtual HRESULT STDMETHODCALLTYPE RenderWithOptionsToStreamAsync(IRandomAccessStream* output,
                                                                     IPdfPageRenderOptions* options,
                                                                     rt::IAsyncAction** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE PreparePageAsync(rt::IAsyncAction** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Index(UINT32* value) = 0;
    // Slot 10. The size is in floats and only its proportions matter to pdf_render_size.
    virtual HRESULT STDMETHODCALLTYPE get_Size(WinrtSize* value) = 0;
};

// Windows.Data.Pdf.IPdfDocument {ac7ebedd-80fa-4089-846e-81b77ff5a86c}
struct IPdfDocument : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetPage(UINT32 index, IPdfPage** page) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PageCount(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordProtected(boolean* value) = 0;
};

// Windows.Data.Pdf.IPdfDocumentStatics {433a0b5f-c007-4788-90f2-08143d922599}
struct IPdfDocumentStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadFromFileAsync(IStorageFile* file,
                                                        rt::IAsyncOperation<IPdfDocument*>** operation) = 0;
};

#pragma GCC diagnostic pop

// The factories, fetched at first use and kept for the process.
struct Factories {
    // Each id must belong to the interface that the matching get_as call names. options and
    // streams ask for the activation factory because activate_instance calls ActivateInstance on
    // them.
    rt::KeptFactory files{kStorageFileClass, kStorageFileStaticsIid};
    rt::KeptFactory documents{kPdfDocumentClass, kPdfDocumentStaticsIid};
    rt::KeptFactory options{kPdfRenderOptionsClass, kActivationFactoryIid};
    rt::KeptFactory streams{kMemoryStreamClass, kActivationFactoryIid};
    rt::KeptFactory readers{kDataReaderClass, kDataReaderFactoryIid};
};

// C++ initialises the static pointer once even when threads race to it, so renders that start
// together share one set of factories.
Factories& factories() {
    // Never destroyed: the factories outlive every thread that may still render at exit.
    static Factories* const kept = new Factories();
    return *kept;
}

// A generic Windows Runtime interface has no fixed id; its id is computed from a signature that
// includes the result type. The completion handler has to answer to exactly that id, so
// result_signature must describe the result of the operation being awaited.
GUID handler_iid(std::string_view result_signature) {
    return rt::to_guid(core::native::parameterized_interface_id(
        core::native::async_operation_handler_signature(result_signature)));
}

// The text made here travels up as the error of each std::expected and ends in
// pdf_failure_message.
std::string failure(std::string_view call, HRESULT hr) { return rt::winrt_error(call, hr).text; }

// A timeout gets a short text of its own; other errors keep the text they came with.
std::string wait_failure(const rt::WinrtError& error) {
    return rt::timed_out(error) ? std::string("timed out") : error.text;
}

// Waits of one render share one deadline.
class Deadline {
public:
    // The end is fixed once, on the steady clock, so a change of the system time does not move it.
    // If loading uses a third of the limit, two thirds remain for all that follows.
    Deadline() : end_(Clock::now() + kPdfRenderWaitLimit) {}
    [[nodiscard]] std::chrono::milliseconds left() const {
        // The cast drops fractions, so 0.4 ms left counts as 0. A deadline already past gives 0
        // too, never a negative wait.
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
        return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
    }

private:
    Clock::time_point end_;
};

// Waits for an operation whose result is an object and returns it as an owning pointer. T is the
// interface pointer, such as IPdfDocument*, and result_signature must belong to the same class, as
// the compiler cannot check that the two agree. The caller keeps the operation alive during the
// wait.
template <typename T>
std::expected<rt::ComPtr<std::remove_pointer_t<T>>, std::string> await_object(rt::IAsyncOperation<T>* operation,
                                                                               std::string_view result_signature,
                                                                               const Deadline& deadline) {
    rt::WinrtResult<T> result = rt::await_operation_within(operation, handler_iid(result_signature), deadline.left());
    if (!result) {
        return std::unexpected(wait_failure(result.error()));
    }
    rt::ComPtr<std::remove_pointer_t<T>> object;
    // The result already carries a reference, which Attach takes over without adding one. An
    // ordinary assignment would add a second, and the object would never be freed.
    object.Attach(*result);
    // An operation may succeed and still deliver null. Turning that into an error here spares
    // callers a pointer test of their own.
    if (!object) {
        return std::unexpected(std::string("empty result"));
    }
    return object;
}

// Creates an object through its class's default constructor and asks it for interface I. iid must
// be the id of I, because the cast to void** hides a mismatch from the compiler. name is used only
// in error texts.
template <typename I>
std::expected<rt::ComPtr<I>, std::string> activate_instance(rt::KeptFactory& factory, const GUID& iid,
                                                            std::string_view name) {
    rt::WinrtResult<IActivationFactory*> activator = factory.get_as<IActivationFactory>();
    if (!activator) {
        return std::unexpected(activator.error().text);
    }
    rt::ComPtr<IInspectable> object;
    if (const HRESULT hr = (*activator)->ActivateInstance(object.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure(name, hr));
    }
    rt::ComPtr<I> typed;
    // typed gets a reference of its own here, which keeps the object alive when the untyped one is
    // released on return.
    if (const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(typed.GetAddressOf())); FAILED(hr)) {
        return std::unexpected(failure(name, hr));
    }
    return typed;
}

// Two waits in a row draw on the same deadline: from path to StorageFile, then from that file to
// the document. The loader takes a file object, so the first step cannot be left out.
std::expected<rt::ComPtr<IPdfDocument>, std::string> load_document(const std::filesystem::path& path,
                                                                   const Deadline& deadline) {
    std::wstring native = path.native();
    // GetFileFromPathAsync wants backslashes, while a std::filesystem path may hold forward
    // slashes: C:/docs/a.pdf becomes C:\docs\a.pdf. The change is made on a copy, so the caller's
    // path stays as it was.
    std::replace(native.begin(), native.end(), L'/', L'\\');
    rt::WinrtResult<IStorageFileStatics*> files = factories().files.get_as<IStorageFileStatics>();
    if (!files) {
        return std::unexpected(files.error().text);
    }
    rt::WinrtResult<rt::HString> name = rt::HString::make(native);
    if (!name) {
        return std::unexpected(name.error().text);
    }
    // Held in a ComPtr across the wait, because await_object receives only the raw pointer.
    rt::ComPtr<rt::IAsyncOperation<IStorageFile*>> getting;
    if (const HRESULT hr = (*files)->GetFileFromPathAsync(name->get(), getting.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure("StorageFile.GetFileFromPathAsync", hr));
    }
    auto file = await_object(getting.Get(), kStorageFileSignature, deadline);
    if (!file) {
        return std::unexpected(file.error());
    }
    rt::WinrtResult<IPdfDocumentStatics*> documents = factories().documents.get_as<IPdfDocumentStatics>();
    if (!documents) {
        return std::unexpected(documents.error().text);
    }
    rt::ComPtr<rt::IAsyncOperation<IPdfDocument*>> loading;
    if (const HRESULT hr = (*documents)->LoadFromFileAsync(file->Get(), loading.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure("PdfDocument.LoadFromFileAsync", hr));
    }
    return await_object(loading.Get(), kPdfDocumentSignature, deadline);
}

// Renders `page` as a PNG into a new in-memory stream.
std::expected<rt::ComPtr<IRandomAccessStream>, std::string> render_png(IPdfPage* page, const Deadline& deadline) {
    // Stream and options are made anew for each render, so neither old bytes nor an earlier page's
    // size can carry over.
    auto stream = activate_instance<IRandomAccessStream>(factories().streams, kRandomAccessStreamIid,
                                                         "InMemoryRandomAccessStream");
    if (!stream) {
        return std::unexpected(stream.error());
    }
    auto options = activate_instance<IPdfPageRenderOptions>(factories().options, kPdfPageRenderOptionsIid,
                                                            "PdfPageRenderOptions");
    if (!options) {
        return std::unexpected(options.error());
    }
    // A failed get_Size does not end the render: the default PdfRenderSize is used, the same one
    // pdf_render_size returns for a page that needs no height limit.
    WinrtSize size{};
    const PdfRenderSize target =
        SUCCEEDED(page->get_Size(&size)) ? pdf_render_size(size.width, size.height) : PdfRenderSize{};
    if (const HRESULT hr = (*options)->put_DestinationWidth(target.width); FAILED(hr)) {
        return std::unexpected(failure("PdfPageRenderOptions.DestinationWidth", hr));
    }
    // Zero means that no height was chosen, and the renderer then derives it from the width and
    // the page's proportions. A very tall page gets both values, which pdf_render_size has already
    // fitted to its shape.
    if (target.height != 0) {
        if (const HRESULT hr = (*options)->put_DestinationHeight(target.height); FAILED(hr)) {
            return std::unexpected(failure("PdfPageRenderOptions.DestinationHeight", hr));
        }
    }
    // The call only starts the work. The stream is complete once the wait below succeeds, so
    // returning earlier could hand read_stream a partial image.
    rt::ComPtr<rt::IAsyncAction> rendering;
    if (const HRESULT hr = page->RenderWithOptionsToStreamAsync(stream->Get(), options->Get(), rendering.GetAddressOf());
        FAILED(hr)) {
        return std::unexpected(failure("PdfPage.RenderToStreamAsync", hr));
    }
    if (rt::WinrtResult<void> done = rt::await_action_within(rendering.Get(), deadline.left()); !done) {
        return std::unexpected(wait_failure(done.error()));
    }
    return stream;
}

// Copies the whole stream into memory. The size is asked for first, as it serves both as the count
// for LoadAsync and as the upper bound of the result.
std::expected<std::vector<std::uint8_t>, std::string> read_stream(IRandomAccessStream* stream, const Deadline& deadline) {
    UINT64 size = 0;
    if (const HRESULT hr = stream->get_Size(&size); FAILED(hr)) {
        return std::unexpected(failure("IRandomAccessStream.Size", hr));
    }
    // LoadAsync takes a 32-bit count, so the upper test keeps the later cast from wrapping:
    // 4294967297 bytes would turn into 1. With zero bytes there is nothing to decode.
    if (size == 0 || size > UINT32_MAX) {
        return std::unexpected(std::string("rendered image of ") + std::to_string(size) + " bytes");
    }
    rt::ComPtr<IInputStream> input;
    // Reads from byte 0, wherever rendering left the stream's own position.
    if (const HRESULT hr = stream->GetInputStreamAt(0, input.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure("IRandomAccessStream.GetInputStreamAt", hr));
    }
    rt::WinrtResult<IDataReaderFactory*> readers = factories().readers.get_as<IDataReaderFactory>();
    if (!readers) {
        return std::unexpected(readers.error().text);
    }
    rt::ComPtr<IDataReader> reader;
    if (const HRESULT hr = (*readers)->CreateDataReader(input.Get(), reader.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure("DataReader", hr));
    }
    rt::ComPtr<rt::IAsyncOperation<UINT32>> loading;
    // Fills the reader's internal buffer. ReadBytes can take only what is already there, so the
    // wait between the two calls is required.
    if (const HRESULT hr = reader->LoadAsync(static_cast<UINT32>(size), loading.GetAddressOf()); FAILED(hr)) {
        return std::unexpected(failure("DataReader.LoadAsync", hr));
    }
    rt::WinrtResult<UINT32> loaded =
        rt::await_operation_within(loading.Get(), handler_iid(kUInt32Signature), deadline.left());
    if (!loaded) {
        return std::unexpected(wait_failure(loaded.error()));
    }
    // The load may deliver less than was asked for, and reading beyond it would fail. If 900 of
    // 1000 bytes arrive, the vector holds 900 and ReadBytes asks for just those.
    std::vector<std::uint8_t> bytes(std::min<UINT64>(*loaded, size));
    if (const HRESULT hr = reader->ReadBytes(static_cast<UINT32>(bytes.size()), bytes.data()); FAILED(hr)) {
        return std::unexpected(failure("DataReader.ReadBytes", hr));
    }
    return bytes;
}

// Runs the chain for one page: load, count, choose, render to PNG, read back, decode. no_pages is
// set only for a document without pages, which has a message of its own. The caller must pass it
// in as false and look at it before the error text.
std::expected<PreviewPdfPage, std::string> render(const std::filesystem::path& path, std::uint32_t page_index,
                                                  bool& no_pages) {
    // Started before loading, so the four waits of the chain (open the file, load the document,
    // render, read the stream) share its time. Decoding takes no deadline.
    const Deadline deadline;
    auto document = load_document(path, deadline);
    if (!document) {
        return std::unexpected(document.error());
    }
    UINT32 count = 0;
    if (const HRESULT hr = (*document)->get_PageCount(&count); FAILED(hr)) {
        return std::unexpected(failure("PdfDocument.PageCount", hr));
    }
    if (count == 0) {
        no_pages = true;
        return std::unexpected(std::string());
    }
    // count is at least 1 here, so count - 1 cannot wrap. A request past the end shows the last
    // page: index 7 in a document of 5 pages becomes 4.
    const std::uint32_t shown = std::min(page_index, count - 1);
    rt::ComPtr<IPdfPage> page;
    // A success code without a page is treated as a failure too. E_POINTER then stands in, since
    // the success code would give no useful error text.
    if (const HRESULT hr = (*document)->GetPage(shown, page.GetAddressOf()); FAILED(hr) || !page) {
        return std::unexpected(failure("PdfDocument.GetPage", FAILED(hr) ? hr : E_POINTER));
    }
    auto stream = render_png(page.Get(), deadline);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    auto png = read_stream(stream->Get(), deadline);
    if (!png) {
        return std::unexpected(png.error());
    }
    // The PNG only carries the image out of the renderer; the preview holds raw pixels of four
    // bytes each, in the order blue, green, red, alpha.
    std::expected<core::native::BgraImage, std::string> image = core::native::decode_image_bgra(*png);
    if (!image) {
        return std::unexpected(image.error());
    }
    // Starts at the alpha byte of the first pixel and steps one pixel at a time (3, 7, 11 and so
    // on), which makes the page opaque and leaves the colours as they are.
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
        image->pixels[i] = 255;
    }
    // Reports the page really shown, which after clamping may differ from the one asked for. The
    // pixels are moved, not copied.
    return PreviewPdfPage{.page_index = shown,
                          .page_count = count,
                          .width = image->width,
                          .height = image->height,
                          .pixels = std::move(image->pixels)};
}

}  // namespace

// Exceptions derived from std::exception, such as a failed allocation, end here and become the
// same kind of message as a failed call.
PreviewContent render_pdf_page(const std::filesystem::path& path, std::uint32_t page) {
    try {
        bool no_pages = false;
        std::expected<PreviewPdfPage, std::string> rendered = render(path, page, no_pages);
        // Tested first, because the error text is empty in this case and would give a failure
        // message without a reason.
        if (no_pages) {
            return PreviewMessage{"PDF 没有页面"};
        }
        if (!rendered) {
            return pdf_failure_message(rendered.error());
        }
        return std::move(*rendered);
    } catch (const std::exception& e) {
        return pdf_failure_message(e.what());
    }
}

}  // namespace kx::search
