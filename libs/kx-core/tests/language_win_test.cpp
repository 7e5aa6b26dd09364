#include "kx/core/language.h"

#include <gtest/gtest.h>

namespace kx::language {
namespace {

TEST(LanguageWinTest, SystemUiLanguageIsARealLanguage) {
    // A LANGID whose primary language (low 10 bits) is LANG_NEUTRAL would mean the call failed.
    EXPECT_NE(system_ui_language() & 0x3FF, 0);
}

}  // namespace
}  // namespace kx::language
