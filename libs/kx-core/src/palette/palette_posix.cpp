#include "kx/core/palette.h"

namespace kx::palette {

AppMode system_app_mode() {
    return AppMode::Light;
}

}  // namespace kx::palette
