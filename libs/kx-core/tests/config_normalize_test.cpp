#include "kx/core/config/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::BoxSpec;

std::vector<std::string> ids_of(const std::vector<BoxSpec>& boxes) {
    std::vector<std::string> ids;
    for (const BoxSpec& box : boxes) {
        ids.push_back(box.id);
    }
    return ids;
}

std::vector<BoxSpec> boxes_with_ids(std::initializer_list<std::string_view> ids) {
    std::vector<BoxSpec> boxes;
    for (std::string_view id : ids) {
        BoxSpec box;
        box.id = id;
        boxes.push_back(box);
    }
    return boxes;
}

TEST(MoveBoxAfterTest, MovesTheFirstMatchBehindItsAnchorOrToTheEnd) {
    struct Case {
        const char* label;
        std::initializer_list<std::string_view> before;
        std::string_view id;
        std::string_view after;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"forward", {"a", "b", "c", "d"}, "a", "c", {"b", "c", "a", "d"}},
        {"backward", {"a", "b", "c", "d"}, "d", "a", {"a", "d", "b", "c"}},
        {"no anchor goes to the end", {"a", "b", "c"}, "a", "zz", {"b", "c", "a"}},
        {"unknown id changes nothing", {"a", "b"}, "zz", "a", {"a", "b"}},
        {"only the first of two", {"x", "a", "x"}, "x", "a", {"a", "x", "x"}},
        {"after itself goes to the end", {"a", "b", "c"}, "b", "b", {"a", "c", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<BoxSpec> boxes = boxes_with_ids(c.before);
        kx::config::move_box_after(boxes, c.id, c.after);
        EXPECT_EQ(ids_of(boxes), c.expected);
    }
}

}  // namespace
