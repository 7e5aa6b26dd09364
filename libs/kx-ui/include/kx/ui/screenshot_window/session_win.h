#pragma once

// Windows-only: the region screenshot session's window `QuorrelScreenshotWnd`, its modal loop, and
// the OCR tip dialog `QuorrelOcrTipDlg`.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx/ui/screenshot_window/session.h"
#include "kx/ui/win/dib_surface.h"

#include <windows.h>

namespace kx::ui::screenshot_window {

inline constexpr wchar_t kScreenshotWindowClass[] = L"QuorrelScreenshotWnd";
inline constexpr wchar_t kOcrTipDialogClass[] = L"QuorrelOcrTipDlg";
inline constexpr int kOcrTipCheckId = 102;

// The real services: capture, the clipboard writers, the save dialog, file writes and saves,
// message boxes, the OCR tip dialog, the Ctrl key state, the language settings and the Direct2D
// drawing of the marks. The text box's EDIT is bound by the session to its window. The recogniser
// stays empty while the program has no OCR engine.
[[nodiscard]] SessionServices default_session_services();

using SurfaceMaker = std::function<std::expected<win::DibSurface, std::string>(int width, int height)>;

// The Direct2D path of the annotated crop: a surface from `make_surface` (freed before the return)
// with `pixels` and every mark but mosaics drawn on it, read back unpremultiplied with every alpha
// 255. None, logged, when the surface cannot be made, begun or read. Takes the drawing lock
// through the surface; call it outside any open frame.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> draw_shapes_direct2d(std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            std::span<const std::uint8_t> pixels,
                                                                            std::span<const Annotation> annotations,
                                                                            PointF offset,
                                                                            const SurfaceMaker& make_surface);

// Captures the screen and runs the session on the calling (UI) thread until it ends. None when the
// capture fails or the window cannot be made; otherwise the outcome, also after a cancel.
[[nodiscard]] std::optional<ScreenshotSessionOutcome> run_screenshot_session(const config::ScreenshotCfg& settings,
                                                                             const SessionServices& services);

LRESULT CALLBACK screenshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// Shows "识字完成" until it is closed; true when "下次不再提醒" was ticked.
[[nodiscard]] bool run_ocr_tip_dialog();

LRESULT CALLBACK ocr_tip_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

}  // namespace kx::ui::screenshot_window
