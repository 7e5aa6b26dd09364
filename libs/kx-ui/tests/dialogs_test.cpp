#include "kx/ui/dialogs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx::ui {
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

}  // namespace
}  // namespace kx::ui
