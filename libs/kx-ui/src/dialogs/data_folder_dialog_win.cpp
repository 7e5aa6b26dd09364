#include "kx/ui/win/dialogs.h"

#include <string>

#include "dialog_window_win.h"
#include "kx/core/language.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/paths.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/menu.h"

#include <windows.h>

namespace kx::ui::win {

namespace {

constexpr std::string_view kCaption = "选择配置与数据保存位置";
constexpr std::string_view kBrowseTitle = "选择配置数据目录";

struct DataFolderState {
    config::ConfigChoice choice;
    HWND path = nullptr;
    HWND copy_data_box = nullptr;
    HWND ask_every_start_box = nullptr;
    bool accepted = false;
    bool done = false;
    bool copy_data = true;
};

DataFolderState* attached_state(HWND hwnd) {
    return reinterpret_cast<DataFolderState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool is_ticked(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_ticked(HWND box, bool ticked) {
    SendMessageW(box, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void select_mode(DataFolderState& state, FolderMode mode) {
    state.choice.mode = std::string(folder_mode_text(mode));
    EnableWindow(state.path, mode == FolderMode::Custom ? TRUE : FALSE);
}

void browse(HWND dialog, DataFolderState& state) {
    const std::optional<std::filesystem::path> folder = pick_folder(find_dialog_owner(), kBrowseTitle);
    if (!folder) {
        return;
    }
    set_window_text(state.path, core::path_to_utf8(*folder));
    CheckRadioButton(dialog, kPortableRadioId, kCustomRadioId, kCustomRadioId);
    select_mode(state, FolderMode::Custom);
}

void accept_if_writable(DataFolderState& state) {
    DataFolderAnswer answer = data_folder_answer(state.choice, get_window_text(state.path),
                                                 is_ticked(state.ask_every_start_box), is_ticked(state.copy_data_box));
    state.choice = std::move(answer.choice);
    state.copy_data = answer.copy_data;
    const std::expected<void, std::string> probe = config::probe_writable(config::data_dir_for_choice(state.choice));
    if (!probe) {
        show_warning_box(language::EnglishUi.load() ? "Directory Not Writable" : "目录不可写", probe.error());
        return;
    }
    state.accepted = true;
    state.done = true;
}

void on_command(HWND dialog, DataFolderState& state, int id) {
    switch (id) {
        case IDCANCEL:
            state.done = true;
            break;
        case kPortableRadioId:
            select_mode(state, FolderMode::Portable);
            break;
        case kUserRadioId:
            select_mode(state, FolderMode::User);
            break;
        case kCustomRadioId:
            select_mode(state, FolderMode::Custom);
            break;
        case kBrowseButtonId:
            browse(dialog, state);
            break;
        case IDOK:
            accept_if_writable(state);
            break;
        default:
            break;
    }
}

LRESULT CALLBACK data_folder_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    DataFolderState* state = attached_state(hwnd);
    if (state == nullptr) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (msg == WM_CLOSE) {
        // The caller destroys the window once its loop ends.
        state->done = true;
        return 0;
    }
    if (msg == WM_COMMAND) {
        on_command(hwnd, *state, LOWORD(wp));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void add_data_folder_controls(HWND dialog, const DataFolderLayout& layout, HFONT font, DataFolderState& state) {
    constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
    constexpr DWORD kBox = BS_AUTOCHECKBOX | WS_TABSTOP;
    const std::string portable = "程序运行目录（便携）：" + core::path_to_utf8(config::portable_data_dir());
    const std::string user = "用户目录（默认）：" + core::path_to_utf8(config::default_data_dir());
    (void)add_control(dialog, L"BUTTON", kPortableRadioId, portable, layout.portable, kRadio | WS_GROUP, font);
    (void)add_control(dialog, L"BUTTON", kUserRadioId, user, layout.user, kRadio, font);
    (void)add_control(dialog, L"BUTTON", kCustomRadioId, "指定目录：", layout.custom, kRadio, font);
    state.path = add_control(dialog, L"EDIT", kFolderPathEditId, state.choice.path, layout.path,
                             WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, font);
    (void)add_control(dialog, L"BUTTON", kBrowseButtonId, "浏览…", layout.browse, WS_TABSTOP, font);
    state.copy_data_box =
        add_control(dialog, L"BUTTON", kCopyDataBoxId, "把当前配置与便条复制到新位置", layout.copy_data, kBox, font);
    state.ask_every_start_box =
        add_control(dialog, L"BUTTON", kAskEveryStartBoxId, "每次启动都问一次", layout.ask_every_start, kBox, font);
    (void)add_control(dialog, L"BUTTON", IDOK, ok_caption(), layout.ok, WS_TABSTOP | BS_DEFPUSHBUTTON, font);
    (void)add_control(dialog, L"BUTTON", IDCANCEL, cancel_caption(), layout.cancel, WS_TABSTOP, font);
    set_ticked(state.copy_data_box, true);
    set_ticked(state.ask_every_start_box, state.choice.ask_every_start);
}

void show_initial_mode(HWND dialog, DataFolderState& state) {
    const FolderMode mode = folder_mode_of(state.choice.mode);
    const int radio = mode == FolderMode::Custom     ? kCustomRadioId
                      : mode == FolderMode::Portable ? kPortableRadioId
                                                     : kUserRadioId;
    CheckRadioButton(dialog, kPortableRadioId, kCustomRadioId, radio);
    // The stored mode text stays as it is until a radio button is chosen.
    EnableWindow(state.path, mode == FolderMode::Custom ? TRUE : FALSE);
}

}  // namespace

std::optional<DataFolderAnswer> data_folder_dialog(const config::ConfigChoice& current) {
    register_dialog_class(kDataFolderDialogClass, &data_folder_proc);
    const DataFolderLayout layout =
        data_folder_layout(UiScale.load(), system_dpi(), core::native::primary_screen_size());
    DataFolderState state{.choice = current};
    const UniqueFont font = create_ui_font(layout.font_height, FontWeight::Normal);
    const DialogWindow dialog(create_dialog_window(kDataFolderDialogClass, kCaption, layout.window));
    if (dialog.get() == nullptr) {
        return std::nullopt;
    }
    SetWindowLongPtrW(dialog.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    add_data_folder_controls(dialog.get(), layout, font.get(), state);
    show_initial_mode(dialog.get(), state);
    ShowWindow(dialog.get(), SW_SHOW);
    core::native::bring_to_foreground(dialog.get());
    while (!state.done) {
        MSG msg{};
        if (!next_dialog_message(msg)) {
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!state.accepted) {
        return std::nullopt;
    }
    return DataFolderAnswer{.choice = std::move(state.choice), .copy_data = state.copy_data};
}

}  // namespace kx::ui::win
