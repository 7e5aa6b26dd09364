#include "kx/ui/dialogs.h"

#include <ostream>
#include <string>
#include <vector>

#include "kx/core/config/data_dir.h"
#include "kx/core/native/screen.h"

#include <gtest/gtest.h>

namespace kx::ui {

// Failure messages show boxes as numbers.
void PrintTo(const ControlBox& box, std::ostream* out) {
    *out << "{" << box.x << ", " << box.y << ", " << box.width << " x " << box.height << "}";
}

namespace {

// The picker's buffer as the dialog leaves it: parts ended by 0, the list by an empty part,
// then whatever the rest of the 0-filled buffer holds.
std::u16string picker_buffer(std::initializer_list<std::u16string_view> parts) {
    std::u16string buffer;
    for (std::u16string_view part : parts) {
        buffer += part;
        buffer += u'\0';
    }
    buffer += u'\0';
    buffer.resize(64, u'\0');
    return buffer;
}

TEST(MultiselectBufferTest, SplitsIntoFullPaths) {
    struct Case {
        const char* name;
        std::u16string buffer;
        std::vector<std::u16string> paths;
    };
    const Case cases[] = {
        {"one file is its full path", picker_buffer({u"C:\\Users\\me\\a b.txt"}), {u"C:\\Users\\me\\a b.txt"}},
        {"a folder plus names joins each name in order",
         picker_buffer({u"C:\\Users\\me", u"b.txt", u"a.txt", u"笔记.md"}),
         {u"C:\\Users\\me\\b.txt", u"C:\\Users\\me\\a.txt", u"C:\\Users\\me\\笔记.md"}},
        {"a drive root keeps its one separator",
         picker_buffer({u"D:\\", u"x.txt", u"y.txt"}),
         {u"D:\\x.txt", u"D:\\y.txt"}},
        {"nothing after the empty part counts", picker_buffer({u"C:\\f", u"a"}) + u"stale\0C:\\old", {u"C:\\f\\a"}},
        {"an empty buffer gives no paths", std::u16string(16, u'\0'), {}},
        {"a full buffer without a final zero still splits",
         std::u16string(u"C:\\f\0a\0b", 8),
         {u"C:\\f\\a", u"C:\\f\\b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths_from_multiselect(c.buffer), c.paths);
    }
}

constexpr core::native::ScreenSize kFullHd{1920, 1080};

TEST(DialogScaleTest, ClampsTheUiScaleAndTakesDpiZeroAs96) {
    struct Case {
        double ui_scale;
        std::uint32_t dpi;
        double scale;
    };
    const Case cases[] = {
        {1.0, 96, 1.0}, {1.0, 144, 1.5}, {1.0, 0, 1.0}, {3.0, 96, 2.0}, {0.5, 96, 0.8}, {1.25, 192, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ui_scale << " at " << c.dpi);
        EXPECT_DOUBLE_EQ(dialog_scale(c.ui_scale, c.dpi), c.scale);
    }
    // Halves go away from zero.
    EXPECT_EQ(scaled_length(1.5, 15), 23);
    EXPECT_EQ(scaled_length(1.5, 17), 26);
    EXPECT_EQ(scaled_length(0.8, 156), 125);
}

TEST(PromptLayoutTest, WindowIsSizedByTheScaleAndCentredOnTheScreen) {
    struct Case {
        const char* name;
        double ui_scale;
        std::uint32_t dpi;
        core::native::ScreenSize screen;
        ControlBox window;
    };
    const Case cases[] = {
        {"scale 1 on a full-HD screen", 1.0, 96, kFullHd, {760, 462, 400, 156}},
        {"144 DPI", 1.0, 144, kFullHd, {660, 423, 600, 234}},
        {"a DPI of 0 counts as 96", 1.0, 0, kFullHd, {760, 462, 400, 156}},
        {"UiScale 3 counts as 2", 3.0, 96, kFullHd, {560, 384, 800, 312}},
        {"a narrow screen counts as 800 x 600", 1.0, 96, {420, 300}, {200, 222, 400, 156}},
        {"a dialog larger than the screen is clipped to it less 32", 2.0, 192, {1280, 800}, {16, 88, 1248, 624}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prompt_layout(c.ui_scale, c.dpi, c.screen).window, c.window);
    }
}

TEST(PromptLayoutTest, ControlsFollowTheScaleAndTheWindowWidth) {
    const PromptLayout at_144 = prompt_layout(1.0, 144, kFullHd);
    EXPECT_EQ(at_144.font_height, 23);
    EXPECT_EQ(at_144.message, (ControlBox{24, 21, 546, 33}));
    EXPECT_EQ(at_144.input, (ControlBox{24, 60, 540, 42}));
    EXPECT_EQ(at_144.ok, (ControlBox{330, 120, 111, 45}));
    EXPECT_EQ(at_144.cancel, (ControlBox{456, 120, 111, 45}));

    // A clipped window moves the buttons and narrows the edit box with it.
    const PromptLayout clipped = prompt_layout(2.0, 192, {1280, 800});
    EXPECT_EQ(clipped.input, (ControlBox{64, 160, 1248 - 160, 112}));
    EXPECT_EQ(clipped.ok, (ControlBox{1248 - 720, 320, 296, 120}));
    EXPECT_EQ(clipped.cancel.x, 1248 - 384);
}

TEST(DataFolderLayoutTest, WindowAndControlsFollowTheScale) {
    const DataFolderLayout plain = data_folder_layout(1.0, 96, kFullHd);
    EXPECT_EQ(plain.window, (ControlBox{680, 380, 560, 320}));
    EXPECT_EQ(plain.font_height, 15);
    EXPECT_EQ(plain.portable, (ControlBox{18, 18, 512, 26}));
    EXPECT_EQ(plain.user, (ControlBox{18, 52, 512, 26}));
    EXPECT_EQ(plain.custom, (ControlBox{18, 86, 110, 26}));
    EXPECT_EQ(plain.path, (ControlBox{36, 118, 420, 28}));
    EXPECT_EQ(plain.browse, (ControlBox{464, 117, 72, 30}));
    EXPECT_EQ(plain.copy_data, (ControlBox{18, 164, 512, 24}));
    EXPECT_EQ(plain.ask_every_start, (ControlBox{18, 194, 512, 24}));
    EXPECT_EQ(plain.ok, (ControlBox{370, 240, 78, 32}));
    EXPECT_EQ(plain.cancel, (ControlBox{458, 240, 78, 32}));

    const DataFolderLayout at_144 = data_folder_layout(1.0, 144, kFullHd);
    EXPECT_EQ(at_144.window, (ControlBox{540, 300, 840, 480}));
    EXPECT_EQ(at_144.font_height, 23);
    EXPECT_EQ(at_144.path, (ControlBox{54, 177, 630, 42}));
    EXPECT_EQ(at_144.browse, (ControlBox{696, 176, 108, 45}));

    // 1120 x 640 at scale 2 does not fit 800 x 600 less 32.
    const DataFolderLayout small = data_folder_layout(2.0, 96, {800, 600});
    EXPECT_EQ(small.window, (ControlBox{16, 16, 768, 568}));
    EXPECT_EQ(small.ok, (ControlBox{768 - 380, 480, 156, 64}));
}

TEST(FolderModeTest, OnlyTheExactWordsPickPortableOrCustom) {
    struct Case {
        const char* mode;
        FolderMode expected;
    };
    const Case cases[] = {
        {"custom", FolderMode::Custom}, {"portable", FolderMode::Portable}, {"user", FolderMode::User},
        {"Custom", FolderMode::User},   {" portable", FolderMode::User},    {"", FolderMode::User},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(folder_mode_of(c.mode), c.expected);
    }
    for (FolderMode mode : {FolderMode::Portable, FolderMode::User, FolderMode::Custom}) {
        EXPECT_EQ(folder_mode_of(folder_mode_text(mode)), mode);
    }
}

TEST(DataFolderAnswerTest, TrimsThePathAndKeepsModeAndChosenAt) {
    const config::ConfigChoice custom{.mode = "custom", .path = "old", .ask_every_start = false, .chosen_at = "t0"};
    const DataFolderAnswer answer = data_folder_answer(custom, " \t D:\\数据 \r\n", true, false);
    EXPECT_EQ(answer.choice,
              (config::ConfigChoice{.mode = "custom", .path = "D:\\数据", .ask_every_start = true, .chosen_at = "t0"}));
    EXPECT_FALSE(answer.copy_data);

    // A typed path stays in the portable choice, which still resolves beside the executable.
    const config::ConfigChoice portable{.mode = "portable"};
    const DataFolderAnswer kept = data_folder_answer(portable, "D:\\typed", false, true);
    EXPECT_EQ(kept.choice.path, "D:\\typed");
    EXPECT_TRUE(kept.copy_data);
    EXPECT_EQ(config::data_dir_for_choice(kept.choice), config::portable_data_dir());

    // "custom" with only blanks resolves to the default folder and keeps an empty path.
    const DataFolderAnswer blank = data_folder_answer(custom, "   ", false, true);
    EXPECT_EQ(blank.choice.path, "");
    EXPECT_EQ(config::data_dir_for_choice(blank.choice), config::default_data_dir());
}

}  // namespace
}  // namespace kx::ui
